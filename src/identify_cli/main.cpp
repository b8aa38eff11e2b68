#include <cstdio>
#include <new>
#include <string>

#include "identify_cli/identify_cli.h"
#include "platform/parameters.h"
#include "platform/platform.h"

// Set by the build: the package installed under share/polderix/, and the one built on the
// machine (empty where there is none).
#ifndef POLDERIX_INSTALLED_PACKAGE
#define POLDERIX_INSTALLED_PACKAGE ""
#endif
#ifndef POLDERIX_SYSTEM_PACKAGE
#define POLDERIX_SYSTEM_PACKAGE ""
#endif

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  polderix::UseBinaryStandardStreams();
  polderix::IdentifyOutput output;
  output.Out = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  output.Err = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  try {
    const polderix::PackagePlaces places{polderix::EnvironmentValue("POLDERIX_PACKAGE"),
                                         polderix::ExecutablePath(), POLDERIX_SYSTEM_PACKAGE,
                                         POLDERIX_INSTALLED_PACKAGE};
    const int status =
        polderix::RunIdentify(polderix::ProgramParameters(argc, argv), places, output);
    std::fflush(stdout);
    return status;
  } catch (const std::bad_alloc&) {
    // Where the program could not make a result of it.
    std::fflush(stdout);
    std::fputs("polderix-identify: out of memory\n", stderr);
    return 2;
  }
}
