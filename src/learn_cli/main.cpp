#include "learn_cli/learn_cli.h"
#include "shell/output.h"

int main(int argc, char** argv) {
  return polderix::RunProgram(polderix::LearnProgram, argc, argv, polderix::RunLearn);
}
