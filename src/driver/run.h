// One whole run of the tool in the current directory; returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace polderix {

class Console;

// Everything it shows goes to console. workers: how many threads read and encode the
// definitions; 1 is the plain sequential run, 0 chooses from the processors the process may use.
int RunPolderix(Console& console, const std::vector<std::string>& parameters, int workers = 0);

}  // namespace polderix
