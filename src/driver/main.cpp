#include <new>

#include "driver/console.h"
#include "driver/run.h"
#include "platform/parameters.h"

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  // Memory that runs out where the run cannot make a result of it ends the run here, after
  // the package file's replacement has been abandoned: the earlier package stays as it was.
  polderix::Console console;
  try {
    return polderix::RunPolderix(console, polderix::ProgramParameters(argc, argv));
  } catch (const std::bad_alloc&) {
    console.ShowOutOfMemory();
    return 1;
  }
}
