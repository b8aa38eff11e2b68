// One whole run of the tool in the current directory; returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace polderix {

int RunPolderix(const std::vector<std::string>& parameters);

}  // namespace polderix
