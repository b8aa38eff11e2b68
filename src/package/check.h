// Structural check of package bytes: every chunk and record walked by its lengths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/error.h"

namespace polderix {

// Not Ok: Kind Invalid, Offset the byte offset of the first fault, Message what was expected
// there.
struct CheckResult : Result {};

// A whole package file.
CheckResult CheckPackage(std::string_view package);
// One DEF chunk, exactly (its bytes and nothing after them).
CheckResult CheckDefChunk(std::string_view chunk);

}  // namespace polderix
