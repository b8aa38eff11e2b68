// polderix-identify: the command line, the files it names, the threads that read and match
// them, and what it prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/package_file.h"
#include "shell/output.h"

namespace polderix {

inline constexpr std::string_view IdentifyProgram = "polderix-identify";

// Where the program's text goes: standard output and standard error, in the order written.
// Broken, when given, says that standard output failed: the run then stops reading files (the
// caller reports the failure).
using IdentifyOutput = ProgramOutput;

// The whole program, with the places a package is looked for when -p names none: exit status 0 when
// every file could be read, 1 when some could not, 2 for bad usage or a package that cannot be read
// or is invalid.
int RunIdentify(const std::vector<std::string>& parameters, const PackagePlaces& places,
                const IdentifyOutput& output);

}  // namespace polderix
