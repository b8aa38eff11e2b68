#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
  // A write or flush of standard output that fails (a full disk, a closed terminal) is an
  // error of the run: the first one's reason is kept and reported once, at the end.
  static int outError = 0;
  static std::atomic<bool> outBroken{false};
  auto failed = [](bool bad) {
    if (bad && !outBroken.load()) {
      outError = errno;
      outBroken = true;
    }
  };
  polderix::IdentifyOutput output;
  output.Out = [failed](std::string_view text) {
    if (outBroken) return;
    failed(std::fwrite(text.data(), 1, text.size(), stdout) != text.size());
  };
  output.Err = [failed](std::string_view text) {
    if (!outBroken) failed(std::fflush(stdout) != 0);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  output.Broken = [] { return outBroken.load(); };
  int status = 2;
  try {
    const polderix::PackagePlaces places{polderix::EnvironmentValue("POLDERIX_PACKAGE"),
                                         polderix::ExecutablePath(), POLDERIX_SYSTEM_PACKAGE,
                                         POLDERIX_INSTALLED_PACKAGE};
    status = polderix::RunIdentify(polderix::ProgramParameters(argc, argv), places, output);
  } catch (const std::bad_alloc&) {
    // Where the program could not make a result of it.
    std::fflush(stdout);
    std::fputs("polderix-identify: out of memory\n", stderr);
  }
  if (!outBroken) failed(std::fflush(stdout) != 0 || std::ferror(stdout) != 0);
  if (!outBroken) failed(std::fclose(stdout) != 0);
  if (outBroken) {
    std::fprintf(stderr, "polderix-identify: write error: %s\n",
                 outError != 0 ? std::strerror(outError) : "unknown error");
    return 2;
  }
  return status;
}
