// The string walk: which String elements of a definition become its strings, in what order,
// up to what count, and the bytes each is packed as. The encoder packs what it finds; the lint
// checks each string and reports where the count passes what a package holds.
#pragma once

#include <cstdint>

#include "package/format.h"
#include "reader/element_table.h"

namespace polderix {

// One string of the walk.
struct StringPlace {
  int32_t At = 0;          // 1-based entry of the String
  bool OverLimit = false;  // the first string beyond Field16Max: the definition is packed empty
};

struct StringWalkEnd {
  int32_t Count = 0;        // the strings walked
  int32_t OverLimitAt = 0;  // the entry of the first string beyond Field16Max; 0 when none
};

// Every String of the n entries, wherever it stands (before, between or after the patterns,
// also after the pattern walk has stopped), in document order, none skipped:
// onString(const StringPlace&) for each.
template <typename OnString>
StringWalkEnd WalkStrings(const ElementTable& table, int32_t n, OnString&& onString) {
  StringWalkEnd end;
  int32_t start = 1;
  while (start <= n) {
    const int32_t r = FindPath(table, start, StringPath);
    if (r == 0) break;
    StringPlace place;
    place.At = start + r - 1;
    if (++end.Count == Field16Max + 1) {
      place.OverLimit = true;
      end.OverLimitAt = place.At;
    }
    onString(place);
    start = place.At + 1;
  }
  return end;
}

// A byte of a string as it is packed: a to z upper-cased, an apostrophe a zero byte, every
// other byte as it stands. A packed string is as long as its text.
constexpr char PackedStringByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c == '\'' ? '\0' : c;
}

}  // namespace polderix
