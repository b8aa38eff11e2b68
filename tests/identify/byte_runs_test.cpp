// The runs of a set's bytes packed into one text, by the processor's vectors and one byte at a
// time, against the plain definition: every maximal run of least bytes or more, each with the
// gap after it.
#include "identify/byte_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "def_gen.h"

namespace polderix {
namespace {

using bench::Rng;

std::string Reference(std::string_view text, const ByteSet& set, size_t least, char gap) {
  std::string packed;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && set.Has(static_cast<unsigned char>(text[end]))) ++end;
    if (end - i >= least) {
      packed.append(text.substr(i, end - i));
      packed += gap;
    }
    i = end == i ? i + 1 : end;
  }
  return packed;
}

TEST(ByteRuns, PackedAsTheRunsAreDefinedOnEveryPath) {
  Rng rng{20270104};
  RunRoom room;  // kept from text to text, larger and smaller
  for (int round = 0; round < 3000; ++round) {
    // A few bytes, most of them in the set (long runs across the 64-byte blocks), with the high
    // half of the bytes too.
    std::string alphabet;
    for (uint32_t k = 2 + rng.Below(6); k > 0; --k) alphabet += static_cast<char>(rng.Below(256));
    ByteSet set;
    for (const char c : alphabet) {
      if (rng.Below(4) != 0) set.Add(static_cast<unsigned char>(c));
    }
    const uint32_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 129, 200, 4096};
    const size_t size =
        rng.Below(3) == 0 ? sizes[rng.Below(10)] : rng.Below(rng.Below(8) == 0 ? 5000 : 300);
    std::string text(size, '\0');
    for (char& c : text) c = alphabet[rng.Below(static_cast<uint32_t>(alphabet.size()))];
    const size_t leasts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 31, 32, 33, 63, 64};
    const size_t least = leasts[rng.Below(15)];
    int gapByte = 0;
    while (set.Has(static_cast<unsigned char>(gapByte))) ++gapByte;
    const char gap = static_cast<char>(gapByte);
    const std::string want = Reference(text, set, least, gap);
    // At most all of them, or about as many as there are, or fewer.
    const size_t most = rng.Below(2) == 0 ? SIZE_MAX : want.size() + rng.Below(3) - 1;
    for (const RunPath path : {RunPath::Best, RunPath::Avx2, RunPath::Plain}) {
      const size_t used =
          PackRuns(text, set, least, static_cast<unsigned char>(gap), room, path, most);
      if (want.size() > most) {
        ASSERT_EQ(used, most + 1) << "round " << round << " path " << static_cast<int>(path);
        continue;
      }
      ASSERT_EQ(std::string(room.Packed.data(), used), want)
          << "round " << round << " path " << static_cast<int>(path) << " least " << least
          << " size " << size;
    }
  }
}

}  // namespace
}  // namespace polderix
