// Many strings looked for in one pass over a text: a trie of the strings with failure links,
// the letters a to z folded to A to Z on both sides, every other byte (the zero byte
// included) matching only itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

inline unsigned char FoldAscii(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

struct StringAutomaton {
  // Node 0 is the root. A node's children are the sorted run [EdgeBegin[n], EdgeBegin[n + 1])
  // of EdgeByte / EdgeTarget.
  std::vector<uint32_t> EdgeBegin;
  std::vector<unsigned char> EdgeByte;
  std::vector<uint32_t> EdgeTarget;
  std::vector<uint32_t> Fail;
  std::vector<int32_t> Output;     // the id of the string that ends at this node, or -1
  std::vector<uint32_t> DictLink;  // the nearest node on the failure chain with an output; 0 none
  std::vector<uint32_t> Depth;
  // Whole transition table, node * 256 + byte, when it fits the budget; empty otherwise.
  std::vector<uint32_t> Next;
  std::vector<int32_t> Ids;  // per string given to BuildAutomaton, its id (equal strings share)
  int32_t IdCount = 0;
};

// The automaton of the strings (each folded); an empty string gets id -1 and is never
// reported (it occurs everywhere). denseLimit bounds the whole table's entries.
StringAutomaton BuildAutomaton(const std::vector<std::string_view>& strings,
                               uint64_t denseLimit = uint64_t{1} << 22);

inline uint32_t Step(const StringAutomaton& a, uint32_t node, unsigned char b) {
  if (!a.Next.empty()) return a.Next[static_cast<size_t>(node) * 256 + b];
  for (;;) {
    uint32_t lo = a.EdgeBegin[node];
    uint32_t hi = a.EdgeBegin[node + 1];
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (a.EdgeByte[mid] < b) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < a.EdgeBegin[node + 1] && a.EdgeByte[lo] == b) return a.EdgeTarget[lo];
    if (node == 0) return 0;
    node = a.Fail[node];
  }
}

// Calls found(id, offset) for occurrences in text, offset being where the occurrence starts.
// found returns false when that id was seen before: then the shorter strings that end at the
// same place were reported with it already and are passed over. So with a found that keeps a
// set, every id is reported once, at its first occurrence (the one that ends first).
template <typename Found>
void ScanText(const StringAutomaton& a, std::string_view text, Found&& found) {
  if (a.IdCount == 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint32_t node = 0;
  auto report = [&](size_t i) {
    uint32_t out = a.Output[node] >= 0 ? node : a.DictLink[node];
    while (out != 0) {
      if (!found(a.Output[out], static_cast<int64_t>(i + 1) - a.Depth[out])) break;
      out = a.DictLink[out];
    }
  };
  if (!a.Next.empty()) {
    // The table's rows hold the lower-case letters' steps as well: no folding here.
    const uint32_t* next = a.Next.data();
    for (size_t i = 0; i < n; ++i) {
      node = next[static_cast<size_t>(node) * 256 + p[i]];
      if (a.Output[node] >= 0 || a.DictLink[node] != 0) report(i);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    node = Step(a, node, FoldAscii(p[i]));
    if (a.Output[node] >= 0 || a.DictLink[node] != 0) report(i);
  }
}

}  // namespace polderix
