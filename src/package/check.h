// Structural check of package bytes: every chunk and record walked by its lengths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace polderix {

struct CheckResult {
  bool Ok = false;
  int64_t Offset = 0;   // byte offset of the first fault
  std::string Problem;  // what was expected there; empty when Ok
};

// A whole package file.
CheckResult CheckPackage(std::string_view package);
// One DEF chunk, exactly (its bytes and nothing after them).
CheckResult CheckDefChunk(std::string_view chunk);

}  // namespace polderix
