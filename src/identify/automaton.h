// Many strings looked for in one pass over a text: a trie of the strings with failure links,
// the letters a to z folded to A to Z on both sides, every other byte (the zero byte
// included) matching only itself.
#pragma once

#include <cstdint>
#include <cstring>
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
  // Whole transition table when it fits the budget, empty otherwise: bytes that every node
  // treats alike share a class (Classes[byte]; a lower-case letter its capital's), and the row
  // of node n starts at n * ClassCount. An entry holds the start of the next node's row, with
  // kReports set when that node has an output or a dictionary link.
  std::vector<uint32_t> Next;
  uint16_t Classes[256] = {};
  uint32_t ClassCount = 0;
  static constexpr uint32_t kReports = 0x80000000u;
  // The bytes (both letter cases) that leave the root, when there are at most four of them:
  // the scan then skips ahead to the next of them whenever it is back at the root.
  std::vector<unsigned char> FirstBytes;
  std::vector<int32_t> Ids;  // per string given to BuildAutomaton, its id (equal strings share)
  int32_t IdCount = 0;
};

// The automaton of the strings (each folded); an empty string gets id -1 and is never
// reported (it occurs everywhere). denseLimit bounds the whole table's entries.
StringAutomaton BuildAutomaton(const std::vector<std::string_view>& strings,
                               uint64_t denseLimit = uint64_t{1} << 22);

inline uint32_t Step(const StringAutomaton& a, uint32_t node, unsigned char b) {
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

// What the caller of ScanText says to an occurrence.
enum class ScanReply {
  Seen,  // this id was found before: the shorter strings ending here were reported with it
  New,   // a first occurrence: go on with the shorter strings that end here
  Stop,  // enough: end the scan
};

// Calls found(id, offset) for occurrences in text, offset being where the occurrence starts.
// With a found that keeps a set (Seen for an id it holds, New otherwise), every id is reported
// once, at its first occurrence (the one that ends first).
//
// The scan goes on from node, the place that the text before this one left the automaton in
// (0 at the start), and returns the place it leaves it in, or kStopped when found said Stop:
// a text given in pieces, each with the place the one before returned, gives the occurrences
// of the whole, those that span two pieces included (their offset is then negative: where the
// occurrence starts, counted from the start of this piece).
inline constexpr uint32_t kStopped = 0xFFFFFFFFu;
template <typename Found>
uint32_t ScanTextFrom(const StringAutomaton& a, uint32_t node, std::string_view text,
                      Found&& found) {
  if (a.IdCount == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // The outputs at node for an occurrence ending at byte i; false when the scan is to end.
  auto report = [&a, &found](uint32_t at, size_t i) {
    uint32_t out = a.Output[at] >= 0 ? at : a.DictLink[at];
    while (out != 0) {
      const ScanReply reply =
          found(a.Output[out], static_cast<int64_t>(i + 1) - static_cast<int64_t>(a.Depth[out]));
      if (reply == ScanReply::Stop) return false;
      if (reply == ScanReply::Seen) break;
      out = a.DictLink[out];
    }
    return true;
  };
  if (a.Next.empty()) {
    for (size_t i = 0; i < n; ++i) {
      node = Step(a, node, FoldAscii(p[i]));
      if ((a.Output[node] >= 0 || a.DictLink[node] != 0) && !report(node, i)) return kStopped;
    }
    return node;
  }
  const uint32_t* next = a.Next.data();
  const uint16_t* classes = a.Classes;
  const uint32_t width = a.ClassCount;
  constexpr uint32_t kMask = ~StringAutomaton::kReports;
  uint32_t row = node * width;
  if (a.FirstBytes.empty()) {
    // The plain run: one table step per byte until a step that reports.
    size_t i = 0;
    while (i < n) {
      uint32_t v = next[row + classes[p[i]]];
      while ((v & StringAutomaton::kReports) == 0 && ++i < n) v = next[v + classes[p[i]]];
      row = v & kMask;
      if (i == n) return row / width;
      if (!report(row / width, i)) return kStopped;
      ++i;
    }
    return row / width;
  }
  const size_t skips = a.FirstBytes.size();
  size_t ahead[4] = {0, 0, 0, 0};  // per first byte: where it next stands (n: nowhere)
  bool aheadKnown[4] = {false, false, false, false};
  for (size_t i = 0; i < n; ++i) {
    if (row == 0) {
      // Back at the root: on to the nearest byte that can begin a string.
      size_t to = n;
      for (size_t k = 0; k < skips; ++k) {
        if (!aheadKnown[k] || ahead[k] < i) {
          const void* at = std::memchr(p + i, a.FirstBytes[k], n - i);
          ahead[k] =
              at == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(at) - p);
          aheadKnown[k] = true;
        }
        to = ahead[k] < to ? ahead[k] : to;
      }
      if (to == n) return 0;
      i = to;
    }
    const uint32_t v = next[row + classes[p[i]]];
    row = v & kMask;
    if ((v & StringAutomaton::kReports) != 0 && !report(row / width, i)) return kStopped;
  }
  return row / width;
}

template <typename Found>
void ScanText(const StringAutomaton& a, std::string_view text, Found&& found) {
  ScanTextFrom(a, 0, text, found);
}

// Up to 64 strings looked for together in one pass over a text (letters folded as above): a
// filter of three bytes of each string in a row (the rarest-looking three), tested for sixteen
// places at once where the processor has the instructions for it, and each place it lets pass
// compared with the strings it may hold. Three strings or fewer left to find are looked for
// one by one (FindFoldedPair), which costs less for so few. The strings are referred to, not
// copied.
struct FewStrings {
  static constexpr size_t kMost = 64;
  struct Item {
    std::string_view Text;  // not empty
    uint32_t Offset = 0;    // where the filter's bytes start in it
    uint32_t Anchor = 0;    // its rarest-looking byte and the next (AnchorOf, SecondAnchorOf),
    uint32_t Second = 0;    //   for looking for it alone
  };
  std::vector<Item> Items;  // item i is bit i of the found mask
  uint32_t Longest = 0;
};
// The strings (at most kMost, none empty).
FewStrings BuildFewStrings(const std::vector<std::string_view>& strings);
// The item of one string (not empty), as BuildFewStrings makes it.
FewStrings::Item FewItemOf(std::string_view s);

// What ScanFew ended with.
enum class FewReply {
  Done,   // the text is searched
  All,    // every string is found
  Spent,  // the budget ran out first: the strings not yet marked may still be in the text
};
// Marks in found (bit i: item i) each string that occurs in text starting before startBefore
// (entirely within text); the strings marked already are not looked for. Each comparison takes
// the string's length from budget. portable: without the processor's vector instructions (for
// tests; the results are the same).
FewReply ScanFew(const FewStrings& few, std::string_view text, size_t startBefore, uint64_t& found,
                 int64_t& budget, bool portable = false);

// One string looked for on its own: the offset of its first occurrence in text (letters a to z
// folded as above), -1 when there is none. The scan jumps between the occurrences of the
// string's rarest-looking byte, anchor (from AnchorOf), with memchr. Each comparison at such a
// place takes the string's length from budget; -2 when the budget runs out first.
int64_t FindFolded(std::string_view text, std::string_view s, size_t anchor, int64_t& budget);
// The place in s of the byte that common files hold least often: not a letter (which would
// have to be looked for in both cases), not a blank, a zero byte or 0xFF.
size_t AnchorOf(std::string_view s);

// As FindFolded, looking at two bytes of s at every place at once: its anchor and second (from
// SecondAnchorOf), sixteen places of text in one step where the processor has the instructions
// for it (elsewhere FindFolded itself). Each comparison at a place where both bytes stand takes
// the string's length from budget; -2 when the budget runs out first.
int64_t FindFoldedPair(std::string_view text, std::string_view s, size_t anchor, size_t second,
                       int64_t& budget);
// The place in s, other than anchor, of its next rarest-looking byte; anchor for one byte.
size_t SecondAnchorOf(std::string_view s, size_t anchor);

}  // namespace polderix
