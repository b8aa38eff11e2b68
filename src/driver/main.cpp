#include <new>

#include "driver/console.h"
#include "driver/run.h"
#include "platform/parameters.h"

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  // Memory that runs out where the run cannot make a result of it ends the run here, after
  // the package file's replacement has been abandoned: the earlier package stays as it was.
  try {
    return polderix::RunPolderix(polderix::ProgramParameters(argc, argv));
  } catch (const std::bad_alloc&) {
    polderix::ShowOutOfMemory();
    return 1;
  }
}
