// polderix-learn: the command line, the samples it names, the definition it writes and the
// report of what it learned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/output.h"

namespace polderix {

inline constexpr std::string_view LearnProgram = "polderix-learn";

// Where the program's text goes: standard output and standard error, in the order written.
using LearnOutput = ProgramOutput;

// The whole program: exit status 0 when the definition was written, 1 when nothing could be
// learned, 2 for bad usage, an unreadable sample or a definition that cannot be written.
int RunLearn(const std::vector<std::string>& parameters, const LearnOutput& output);

}  // namespace polderix
