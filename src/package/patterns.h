// The pattern walk: which Bytes and Pos elements of a definition become its patterns. The
// encoder packs what it finds; the lint reports where it stops and why.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package/format.h"
#include "reader/element_table.h"
#include "text/text.h"

namespace polderix {

// The value of each byte as a hexadecimal digit (0 to 9, a to f, A to F); -1 for every other.
inline constexpr auto HexDigitValues = [] {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1);
  }
  return values;
}();

// The first character of a Bytes text that is not a hexadecimal digit, npos when there is
// none: the text is then packed as written, two digits a byte (an odd last digit left out).
// The pairs read up to a character that is not a digit, so "FF D8 FF" is packed as FF 00 08 FF.
inline size_t NotHexDigitAt(std::string_view text) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (HexDigitValues[static_cast<unsigned char>(text[k])] < 0) return k;
  }
  return std::string_view::npos;
}

// One pattern of the walk: the entries of its Bytes and of the Pos that places it.
struct PatternPlace {
  int32_t BytesAt = 0;     // 1-based entry of the Bytes
  int32_t PosAt = 0;       // 1-based entry of the first Pos after it; 0 when there is none
  int32_t Position = 0;    // the number read from the Pos
  int32_t Size = 0;        // bytes packed: half the Bytes text's length, rounded down
  bool OverLimit = false;  // the first pattern beyond Field16Max: the definition is packed empty
};

// What ended the walk.
enum class PatternEnd : uint8_t {
  NoMoreBytes,       // no Bytes is left with at least one entry after it
  NoPos,             // a Bytes without a Pos after it (the packer waits for a key)
  NegativePosition,  // a pattern placed before the file
  BeyondFrontBlock,  // a pattern that ends beyond FrontBlockLimit
};

struct PatternWalkEnd {
  PatternEnd End = PatternEnd::NoMoreBytes;
  PatternPlace Last;        // the pattern that ended the walk (not packed); for NoMoreBytes none
  int32_t Next = 1;         // the first entry the walk did not look at
  int32_t Count = 0;        // the patterns packed
  int32_t OverLimitAt = 0;  // the Bytes entry of the first pattern beyond Field16Max; 0 when none
};

// Every Bytes with the first Pos after it, while at least two of the n entries are left, up
// to the first pattern without a Pos, with a negative position or ending beyond the front
// block: onPattern(const PatternPlace&) for each pattern packed, in order.
template <typename OnPattern>
PatternWalkEnd WalkPatterns(const ElementTable& table, int32_t n, OnPattern&& onPattern) {
  PatternWalkEnd end;
  int32_t start = 1;
  while (start < n) {
    int32_t r = FindPath(table, start, BytesPath);
    if (r == 0) break;
    PatternPlace place;
    place.BytesAt = start + r - 1;
    start += r;
    r = FindPath(table, start, PosPath);
    if (r == 0) {
      end.End = PatternEnd::NoPos;
      end.Last = place;
      end.Next = start;
      return end;
    }
    place.PosAt = start + r - 1;
    start += r;
    const double read = ParseNumber(ValueAt(table, place.PosAt));
    place.Position = RoundToInt(read);
    place.Size = Length(ValueAt(table, place.BytesAt)) / 2;
    // A negative position would be stored as its low 16 bits far beyond the front block. (One
    // too large for 32 bits reads as the most negative number, but it lies beyond the block.)
    if (place.Position < 0 || int64_t{place.Position} + place.Size > FrontBlockLimit) {
      end.End = place.Position < 0 && read < 0 ? PatternEnd::NegativePosition
                                               : PatternEnd::BeyondFrontBlock;
      end.Last = place;
      end.Next = start;
      return end;
    }
    if (++end.Count == Field16Max + 1) {
      place.OverLimit = true;
      end.OverLimitAt = place.BytesAt;
    }
    onPattern(place);
  }
  end.Next = start;
  return end;
}

}  // namespace polderix
