// Structural check of package bytes: every chunk and record walked by its lengths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/error.h"

namespace polderix {

// A failed check: Kind Invalid, Offset the byte offset of the first fault, Message what was
// expected there.

// A whole package file.
Result CheckPackage(std::string_view package);
// One DEF chunk, exactly (its bytes and nothing after them).
Result CheckDefChunk(std::string_view chunk);

}  // namespace polderix
