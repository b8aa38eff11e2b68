// polderix-import: the command line, the MIME-info files it reads, the folder it writes and
// the report it prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/output.h"

namespace polderix {

inline constexpr std::string_view ImportProgram = "polderix-import";

// Where the program's text goes: standard output and standard error, in the order written.
using ImportOutput = ProgramOutput;

// The whole program: exit status 0 when the folder was written, 1 when no type could be
// converted or the folder could not be written, 2 for bad usage, an XML file that cannot be
// read or is not a well-formed MIME-info document, or a folder that is not to be written.
int RunImport(const std::vector<std::string>& parameters, const ImportOutput& output);

}  // namespace polderix
