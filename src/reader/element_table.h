// The content of one definition file as (path, text) pairs in document order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

// Paths and Values always have the same length N; entry i (1-based) is
// (Paths[i - 1], Values[i - 1]).
struct ElementTable {
  std::vector<std::string> Paths;
  std::vector<std::string> Values;
};

// (Defined here, so that the encoder's many lookups need no calls.)
inline int32_t EntryCount(const ElementTable& table) {
  return static_cast<int32_t>(table.Paths.size());
}
// 1-based access; i must lie in 1..EntryCount(table).
inline const std::string& PathAt(const ElementTable& table, int32_t i) {
  return table.Paths[static_cast<size_t>(i) - 1];
}
inline const std::string& ValueAt(const ElementTable& table, int32_t i) {
  return table.Values[static_cast<size_t>(i) - 1];
}

// Whether a and b hold the same bytes; paths are short, so they are compared eight bytes at a
// time in place rather than by a library call.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (b.size() != n) return false;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  auto load = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  // The last eight bytes first: paths that differ at all mostly differ there.
  if (load(a.data() + n - 8) != load(b.data() + n - 8)) return false;
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (load(a.data() + i) != load(b.data() + i)) return false;
  }
  return true;
}

// k = i - start + 1 for the smallest i >= start whose path equals path exactly; 0 when none
// (also when start > N). A start below 1 is treated as 1.
inline int32_t FindPath(const ElementTable& table, int32_t start, std::string_view path) {
  if (start < 1) start = 1;
  const int32_t n = EntryCount(table);
  const size_t size = path.size();
  for (int32_t i = start; i <= n; ++i) {
    const std::string& p = table.Paths[static_cast<size_t>(i) - 1];
    if (p.size() == size && SameBytes(p, path)) return i - start + 1;
  }
  return 0;
}

}  // namespace polderix
