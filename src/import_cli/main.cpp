#include <cstdio>
#include <new>
#include <string>

#include "import_cli/import_cli.h"
#include "platform/parameters.h"

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  polderix::ImportOutput output;
  output.Out = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  output.Err = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  try {
    const int status = polderix::RunImport(polderix::ProgramParameters(argc, argv), output);
    if (std::fflush(stdout) != 0) {
      std::fputs("polderix-import: cannot write the report\n", stderr);
      return status == 0 ? 1 : status;
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("polderix-import: out of memory\n", stderr);
    return 1;
  }
}
