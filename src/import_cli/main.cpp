#include "import_cli/import_cli.h"
#include "shell/output.h"

int main(int argc, char** argv) {
  // Memory that runs out is a folder that could not be written: status 1.
  return polderix::RunProgram(polderix::ImportProgram, argc, argv, polderix::RunImport, 1);
}
