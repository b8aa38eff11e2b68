#include "reader/element_table.h"

#include <cstring>

namespace polderix {

int32_t EntryCount(const ElementTable& table) {
  return static_cast<int32_t>(table.Paths.size());
}

const std::string& PathAt(const ElementTable& table, int32_t i) {
  return table.Paths[i - 1];
}

const std::string& ValueAt(const ElementTable& table, int32_t i) {
  return table.Values[i - 1];
}

int32_t FindPath(const ElementTable& table, int32_t start, std::string_view path) {
  if (start < 1) start = 1;
  const int32_t n = EntryCount(table);
  const size_t size = path.size();
  for (int32_t i = start; i <= n; ++i) {
    const std::string& p = table.Paths[i - 1];
    if (p.size() == size && SameBytes(p, path)) return i - start + 1;
  }
  return 0;
}

}  // namespace polderix
