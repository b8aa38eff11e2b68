// The runs of a text made of the bytes of a small set only, packed into one text: a string made
// of such bytes alone occurs in the text exactly where it occurs within one of its runs, so a
// search of many such strings needs to look at the runs only (on binary files, a fraction of
// the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

// A set of bytes: byte b is bit b % 64 of Words[b / 64].
struct ByteSet {
  uint64_t Words[4] = {0, 0, 0, 0};
  void Add(unsigned char b) { Words[b >> 6] |= uint64_t{1} << (b & 63); }
  bool Has(unsigned char b) const { return ((Words[b >> 6] >> (b & 63)) & 1) != 0; }
  void Join(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) Words[i] |= other.Words[i];
  }
};

// The room of PackRuns, kept from one text to the next.
struct RunRoom {
  std::vector<uint64_t> Marks;  // bit i: byte i of the text is of the set
  std::vector<uint64_t> Kept;   // bit i: bytes i on to the least run's length all are
  std::vector<uint32_t> Turns;  // where runs start and end
  std::string Packed;           // its size is the room; PackRuns says how much is used
};

// Which way PackRuns goes: the processor's widest vectors (AVX-512 with its byte compress, else
// AVX2), AVX2 at most, or one byte at a time (for tests: the results are the same).
enum class RunPath : uint8_t { Best, Avx2, Plain };

// Whether the vectors of PackRuns serve on this processor (AVX2 with BMI2 at least; otherwise
// marking the bytes one at a time costs more than the search it would spare).
bool RunsFast();

// Every maximal run of text's bytes that belong to set and are least (1 to 64) or more in a
// row, in order, each followed by gap (a byte not in set), into room.Packed; returns how many
// of its bytes that takes, or most + 1 (and nothing packed) when that would be more than most.
size_t PackRuns(std::string_view text, const ByteSet& set, size_t least, unsigned char gap,
                RunRoom& room, RunPath path = RunPath::Best, size_t most = SIZE_MAX);

}  // namespace polderix
