// The program's parameters as the process receives them.
#pragma once

#include <string>
#include <vector>

namespace polderix {

// The program's parameters (not its own name) as byte strings, in order: on every system the
// bytes the program receives.
std::vector<std::string> ProgramParameters(int argc, char** argv);

}  // namespace polderix
