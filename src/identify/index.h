// The index that Identify works with: the package's patterns filed by position and leading
// bytes, its strings in one automaton, so that the work for one file hardly grows with the
// number of definitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/automaton.h"
#include "identify/identify.h"
#include "package/loader.h"

namespace polderix {

struct IdentifyIndex {
  bool Ok = false;      // false only when the room for the index could not be had
  std::string Message;  // why not, when not Ok
  const LoadedPackage* Package = nullptr;
  uint64_t Serial = 0;  // tells indexes apart for the per-thread marks of found strings

  // Per definition (0-based): its strings' automaton ids as the run [StringBegin[d],
  // StringBegin[d + 1]) of StringIds (-1 for an empty string, which always matches), the
  // length the file needs for its patterns, and its evidence.
  std::vector<uint32_t> StringBegin;
  std::vector<int32_t> StringIds;
  std::vector<int32_t> MinSize;
  std::vector<int64_t> Evidence;
  StringAutomaton Strings;

  // Every definition that can be a candidate is filed exactly once: by one of its patterns
  // (a key: its position and up to four leading bytes), else by one of its strings, else (only
  // empty patterns and strings) in Always.
  struct KeyGroup {
    int32_t Position = 0;
    int32_t Length = 0;   // 1 to 4 leading bytes
    bool Single = false;  // one set of leading bytes only: Prefix, [Begin, End) of KeyDefs
    uint32_t Prefix = 0;  // little-endian
    uint32_t Begin = 0;
    uint32_t End = 0;
  };
  std::vector<KeyGroup> Groups;  // by Position + Length, smallest first
  struct Slot {
    uint64_t Key = ~uint64_t{0};  // group << 32 | prefix; all ones: free
    uint32_t Begin = 0;
    uint32_t End = 0;
  };
  std::vector<Slot> Table;  // open addressing, a power of two in size
  std::vector<int32_t> KeyDefs;
  std::vector<uint32_t> ByStringBegin;  // per string id: [ByStringBegin[i], ByStringBegin[i+1])
  std::vector<int32_t> ByStringDefs;
  // Every string of the definitions filed by a string, in an automaton of their own that every
  // file is scanned with (KeyedIds: its ids as ids of Strings); the strings of the definitions
  // filed by a pattern are looked for only when such a definition's patterns match.
  StringAutomaton KeyedStrings;
  std::vector<int32_t> KeyedIds;
  std::vector<int32_t> KeyedList;  // the ids of Strings that KeyedStrings holds, each once
  // Per id of Strings: the text and the place of its rarest-looking byte, for looking for a few
  // strings one by one (FindFolded) instead of running an automaton over the whole text.
  std::vector<std::string_view> IdText;
  std::vector<uint32_t> IdAnchor;
  std::vector<int32_t> Always;  // by MinSize, smallest first
  bool AnyStrings = false;      // some definition has a string that is not empty
};

// The index of a loaded package (Ok), which must outlive it unchanged.
IdentifyIndex BuildIndex(const LoadedPackage& package);

// How many leading bytes this file needs, judged by its first bytes (front: the first 2048, or
// the whole file when it is shorter): 2048 when no definition that can still be a candidate has
// a string, otherwise HeadBytesNeeded. A reader takes the first 2048 bytes, asks, and reads on
// only when told to.
int64_t HeadBytesNeededFor(const IdentifyIndex& index, std::string_view front, int64_t scanLimit);

}  // namespace polderix
