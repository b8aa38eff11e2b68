// The index that Identify works with: the package's patterns filed by position and leading
// bytes, its strings in one automaton, so that the work for one file hardly grows with the
// number of definitions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identify/automaton.h"
#include "identify/identify.h"
#include "package/loader.h"

namespace polderix {

// An index is built by BuildIndex; until then (and when its build failed) Package is null and
// it identifies nothing.
struct IdentifyIndex {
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
  // The same strings (by id, IdText) searched together where the library is built in (null
  // elsewhere): a scan that wants more than FewStrings::kMost of them takes it.
  std::shared_ptr<StringSearch> Search;

  // Every definition that can be a candidate is filed exactly once: by one of its patterns
  // (a key: its position and up to four leading bytes), else by one of its strings, else (only
  // empty patterns and strings) in Always.
  struct KeyGroup {
    int32_t Position = 0;
    int32_t Length = 0;        // 1 to 4 leading bytes
    uint32_t Mask = 0;         // those bytes of four read little-endian
    uint32_t PrefixBegin = 0;  // its leading bytes: the sorted run [PrefixBegin, PrefixEnd)
    uint32_t PrefixEnd = 0;    //   of Prefixes
    // A bit for each of them (by a hash) in the run of FilterWords that starts at FilterBegin:
    // 64 bits for a few leading bytes, eight bits or more for each of them in a larger group,
    // so that most files pass by here. A prefix's bit is (prefix * 0x9E3779B1) >> FilterShift.
    uint32_t FilterBegin = 0;
    uint32_t FilterShift = 26;
  };
  // Those of more than one leading byte string first, then those of one ([OneBegin, end));
  // each part by Position + Length, smallest first.
  std::vector<KeyGroup> Groups;
  size_t OneBegin = 0;
  // Per group of one leading byte string, in the same order: its place and its bytes, so that
  // a file's bytes are compared with them instead of passing a filter.
  struct OneKey {
    int32_t Position = 0;
    uint32_t Mask = 0;
    uint32_t Prefix = 0;
  };
  std::vector<OneKey> OneKeys;
  std::vector<uint64_t> FilterWords;
  std::vector<uint32_t> Prefixes;  // little-endian leading bytes
  // Per prefix, its slots [Runs[i].Slot, Runs[i + 1].Slot) and where the first one's checks
  // start in Checks (one more at the end, for the end of the last).
  struct Run {
    uint32_t Slot = 0;
    uint32_t Check = 0;
  };
  std::vector<Run> Runs;
  // The prefixes of the groups that have more than 16, by group and prefix, found with one
  // look instead of a search through the group's run: Key 0 an empty place, otherwise
  // (group + 1) << 32 | prefix; Slot the prefix's place in Prefixes. Linear probing from the
  // key's hash; a power of two in size, at most half full.
  struct PrefixEntry {
    uint64_t Key = 0;
    uint32_t Slot = 0;
  };
  std::vector<PrefixEntry> PrefixTable;
  // Per definition filed by a key, in the order of the keys (a place among them: a slot): the
  // definition, the run [StringBegin, the next slot's StringBegin) of SlotStrings that holds
  // its strings (automaton ids, the empty string left out), read in the order the slots match
  // instead of by definition, and the length of the longest of them. One more at the end, for
  // the end of the last run.
  struct KeySlot {
    int32_t Def = 0;
    uint32_t StringBegin = 0;
    uint32_t Longest = 0;
  };
  std::vector<KeySlot> Slots;
  std::vector<int32_t> SlotStrings;
  // Per slot, in the same order, what its definition's patterns ask of a file beyond
  // its key: a run of checks of eight bytes each, the first (which also holds the length the
  // file needs) the likeliest to fail, so that a definition is decided here without a look at
  // the package. A check fails when the file is shorter than End, or when any byte that Mask has
  // (bit i: the byte at Position + i) is not that of Bytes (read little-endian). More: how many
  // checks of the same definition follow.
  struct FrontCheck {
    uint64_t Bytes = 0;
    uint16_t Position = 0;
    uint16_t End = 0;
    uint16_t More = 0;
    uint8_t Mask = 0;
  };
  std::vector<FrontCheck> Checks;
  std::vector<uint32_t> ByStringBegin;  // per string id: [ByStringBegin[i], ByStringBegin[i+1])
  std::vector<int32_t> ByStringDefs;
  // Every string of the definitions filed by a string, in an automaton of their own that every
  // file is scanned with (KeyedIds: its ids as ids of Strings); the strings of the definitions
  // filed by a pattern are looked for only when such a definition's patterns match.
  StringAutomaton KeyedStrings;
  std::vector<int32_t> KeyedIds;
  std::vector<int32_t> KeyedList;  // the ids of Strings that KeyedStrings holds, each once
  // Per id of Strings: the text and the place of its rarest-looking byte, for looking for a few
  // strings one by one (FindFoldedPair) instead of running an automaton over the whole text.
  std::vector<std::string_view> IdText;
  std::vector<uint32_t> IdAnchor;
  std::vector<uint32_t> IdSecond;        // the place of its next rarest-looking byte
  std::vector<FewStrings::Item> IdItem;  // how FewStrings looks for it
  std::vector<int32_t> Always;           // by MinSize, smallest first
  bool AnyStrings = false;               // some definition has a string that is not empty
};

// The index of a loaded package into index; the package must outlive it unchanged. The result
// fails only when there was not enough memory for the index (Kind OutOfMemory, Message says
// so), and index is then left as a default one.
Result BuildIndex(const LoadedPackage& package, IdentifyIndex& index);

// What a file's first bytes (front: its first 2048, or the whole file when it is shorter) decide:
// the definitions whose patterns match, and how many leading bytes the file needs: 2048 when no
// definition that can still be a candidate has a string, otherwise HeadBytesNeeded. A reader
// takes the first 2048 bytes, asks, reads on only when told to, and then identifies the head
// with the same front.
struct FrontMatch {
  std::vector<int32_t> Hits;  // 0-based, each once
  int64_t Needed = 2048;
};
FrontMatch MatchFront(const IdentifyIndex& index, std::string_view front, int64_t scanLimit);
int64_t HeadBytesNeededFor(const IdentifyIndex& index, std::string_view front, int64_t scanLimit);
// Identify for a head whose first bytes gave front (its Hits are taken as they are). The
// piece-by-piece scan of identify.h (FileScan) serves a reader that reads on only as told.
std::vector<Candidate> IdentifyWithFront(const IdentifyIndex& index, const FrontMatch& front,
                                         std::string_view head, int64_t scanLimit);

}  // namespace polderix
