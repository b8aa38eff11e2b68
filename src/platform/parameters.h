// The program's parameters as the process receives them.
#pragma once

#include <string>
#include <vector>

namespace polderix {

// The program's parameters (not its own name) as byte strings, in order: on every system the
// bytes the program receives.
std::vector<std::string> ProgramParameters(int argc, char** argv);

// The value of the environment variable name; empty when it is not set.
std::string EnvironmentValue(const char* name);

}  // namespace polderix
