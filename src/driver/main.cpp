#include "driver/command_line.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  return polderix::RunPolderix(polderix::ProgramParameters(argc, argv));
}
