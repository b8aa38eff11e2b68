// What every command-line program of Polderix words alike: its version (the project's, set by
// the build) and the lines of --version and of a usage error.
#pragma once

#include <string>
#include <string_view>

#ifndef POLDERIX_VERSION_TEXT
#error "POLDERIX_VERSION_TEXT must name the project's version"
#endif

namespace polderix {

inline constexpr std::string_view Version = POLDERIX_VERSION_TEXT;

// "PROGRAM (Polderix) VERSION" and who wrote it, each on a line of its own.
inline std::string VersionText(std::string_view program) {
  return std::string(program) + " (Polderix) " + std::string(Version) +
         "\nWritten by the Polderix developers.\n";
}

// The two lines of standard error that go with exit status 2.
inline std::string UsageErrorText(std::string_view program, std::string_view problem) {
  const std::string p(program);
  return p + ": " + std::string(problem) + "\nTry '" + p + " --help' for more information.\n";
}

}  // namespace polderix
