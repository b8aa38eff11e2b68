// The content of one definition file as (path, text) pairs in document order.
#pragma once

#include <cstdint>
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

int32_t EntryCount(const ElementTable& table);
// 1-based access; i must lie in 1..EntryCount(table).
const std::string& PathAt(const ElementTable& table, int32_t i);
const std::string& ValueAt(const ElementTable& table, int32_t i);

// k = i - start + 1 for the smallest i >= start whose path equals path exactly; 0 when none
// (also when start > N). A start below 1 is treated as 1.
int32_t FindPath(const ElementTable& table, int32_t start, std::string_view path);

}  // namespace polderix
