// Shared by the fuzz targets: a fault report that stops the fuzzer with the input saved.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace polderix {

[[noreturn]] inline void FuzzFault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz fault: %s", what);
  if (!detail.empty()) {
    std::fprintf(stderr, ": ");
    for (char c : detail.substr(0, 200)) {
      unsigned char b = static_cast<unsigned char>(c);
      if (b >= 32 && b < 127) {
        std::fputc(b, stderr);
      } else {
        std::fprintf(stderr, "\\x%02X", b);
      }
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

inline void FuzzExpect(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) FuzzFault(what, detail);
}

}  // namespace polderix
