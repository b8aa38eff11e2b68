#include <string>
#include <vector>

#include "identify_cli/identify_cli.h"
#include "platform/parameters.h"
#include "platform/platform.h"
#include "shell/output.h"

// Set by the build: the package installed under share/polderix/, and the one built on the
// machine (empty where there is none).
#ifndef POLDERIX_INSTALLED_PACKAGE
#define POLDERIX_INSTALLED_PACKAGE ""
#endif
#ifndef POLDERIX_SYSTEM_PACKAGE
#define POLDERIX_SYSTEM_PACKAGE ""
#endif

int main(int argc, char** argv) {
  return polderix::RunProgram(
      polderix::IdentifyProgram, argc, argv,
      [](const std::vector<std::string>& parameters, const polderix::ProgramOutput& output) {
        std::string home = polderix::EnvironmentValue("HOME");
#if defined(_WIN32)
        if (home.empty()) home = polderix::EnvironmentValue("USERPROFILE");
#endif
        const polderix::PackagePlaces places{
            polderix::EnvironmentValue("POLDERIX_PACKAGE"),
            polderix::UserPackagePath(polderix::EnvironmentValue("XDG_DATA_HOME"), home),
            polderix::ExecutablePath(), POLDERIX_SYSTEM_PACKAGE, POLDERIX_INSTALLED_PACKAGE};
        return polderix::RunIdentify(parameters, places, output);
      });
}
