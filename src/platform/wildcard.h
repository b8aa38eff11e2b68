// The file-name pattern rule of directory listings, the same on every system.
#pragma once

#include <string_view>

namespace polderix {

// "*" matches any run of bytes (also none), "?" exactly one byte; every other byte matches
// itself, letters without regard to ASCII case. Linear backtracking on the last "*" only, so
// no pattern takes exponential time.
bool MatchesPattern(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view pattern);

}  // namespace polderix
