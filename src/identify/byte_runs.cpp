#include "identify/byte_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/compiler.h"
#if POLDERIX_X86_TARGETS
#include <immintrin.h>
#endif

namespace polderix {

namespace {

// Bit i of marks[i / 64] for each byte i of the text in the set, one byte at a time.
void MarkPlain(const unsigned char* p, size_t from, size_t n, const ByteSet& set, uint64_t* marks) {
  for (size_t i = from; i < n; ++i) {
    marks[i >> 6] |= static_cast<uint64_t>(set.Has(p[i])) << (i & 63);
  }
}

#if POLDERIX_X86_TARGETS
// Bit i set for each byte i of v outside the set of the tables (below).
POLDERIX_TARGET("avx2")
inline uint32_t Outside(__m256i v, __m256i tableLow, __m256i tableHigh, __m256i rowBit) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(v, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  const __m256i rows =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(tableLow, lo), _mm256_shuffle_epi8(tableHigh, lo), v);
  const __m256i in = _mm256_and_si256(rows, _mm256_shuffle_epi8(rowBit, hi));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, _mm256_setzero_si256())));
}

// The same 64 bytes at a time: a byte's low four bits pick, from one table for bytes below 0x80
// and one for the others, the bits of the rows (its high four bits, of eight) that hold it.
POLDERIX_TARGET("avx2")
size_t MarkWide(const unsigned char* p, size_t n, const ByteSet& set, uint64_t* marks) {
  alignas(32) unsigned char low[32];
  alignas(32) unsigned char high[32];
  for (int lo = 0; lo < 16; ++lo) {
    unsigned char a = 0;
    unsigned char b = 0;
    for (int hi = 0; hi < 8; ++hi) {
      if (set.Has(static_cast<unsigned char>(hi << 4 | lo)))
        a |= static_cast<unsigned char>(1 << hi);
      if (set.Has(static_cast<unsigned char>((hi + 8) << 4 | lo)))
        b |= static_cast<unsigned char>(1 << hi);
    }
    low[lo] = low[lo + 16] = a;
    high[lo] = high[lo + 16] = b;
  }
  const __m256i tableLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
  const __m256i tableHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
  const __m256i rowBit =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    marks[i >> 6] = ~(static_cast<uint64_t>(Outside(b, tableLow, tableHigh, rowBit)) << 32 |
                      Outside(a, tableLow, tableHigh, rowBit));
  }
  return i;
}
#endif

}  // namespace

bool RunsFast() {
  return CpuHas(CpuSet::Avx2Bmi2);
}

namespace {

// The largest power of two up to least.
constexpr size_t SpanOf(size_t least) {
  size_t span = 1;
  while (span * 2 <= least) span *= 2;
  return span;
}

// The windows of least marks in a row: bit i of word w kept where bytes i to i + least - 1 all
// belong, from the marks of the word and the next ANDed with themselves shifted by 1, 2, 4, ...
// (up to span, the largest power of two up to least), then by the rest. (The steps written out,
// so that with least known to the compiler they unroll, and a loop of them goes wide.)
POLDERIX_ALWAYS_INLINE uint64_t Window(uint64_t lo, uint64_t hi, size_t span, size_t rest) {
#define POLDERIX_NARROW(by)                   \
  if (span > (by)) {                          \
    lo &= (lo >> (by)) | (hi << (64 - (by))); \
    hi &= hi >> (by);                         \
  }
  POLDERIX_NARROW(1)
  POLDERIX_NARROW(2)
  POLDERIX_NARROW(4)
  POLDERIX_NARROW(8)
  POLDERIX_NARROW(16)
  POLDERIX_NARROW(32)
#undef POLDERIX_NARROW
  if (rest != 0) lo &= (lo >> rest) | (hi << (64 - rest));
  return lo;
}

// PackRuns after the marks (bit i of marks[i / 64] for each byte i of text in the set, and a
// zero word after the last), least given as Least where it is one of the usual few, else 0.
template <size_t Least>
POLDERIX_ALWAYS_INLINE size_t PackMarked(const unsigned char* p, size_t n, size_t least,
                                         unsigned char gap, size_t most, RunRoom& room) {
  if constexpr (Least != 0) least = Least;
  uint64_t* const marks = room.Marks.data();
  const size_t words = (n + 63) / 64;
  const size_t span = Least != 0 ? SpanOf(Least) : SpanOf(least);
  const size_t rest = Least != 0 ? Least - SpanOf(Least) : least - span;
  // The windows over the marks (a word's next one is read before it is written).
  for (size_t w = 0; w < words; ++w) marks[w] = Window(marks[w], marks[w + 1], span, rest);
  // Where the kept bits turn on and off, in order (a run's start, then its end), written four
  // at a time (so the room holds more). Most words of a binary file have none, in long
  // stretches.
  room.Turns.resize(n + 10);
  uint32_t* const turns = room.Turns.data();
  size_t count = 0;
  uint64_t carry = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t x = marks[w];
    uint64_t t = x ^ ((x << 1) | carry);
    carry = x >> 63;
    if (t == 0) continue;
    const auto base = static_cast<uint32_t>(w * 64);
    uint32_t* at = turns + count;
    count += static_cast<size_t>(std::popcount(t));
    do {
      for (int j = 0; j < 4; ++j) {
        at[j] = base + static_cast<uint32_t>(std::countr_zero(t));
        t &= t - 1;
      }
      at += 4;
    } while (t != 0);
  }
  // A run of kept bits [s, t) is the run of bytes [s, t + least - 1).
  if (count % 2 != 0) turns[count++] = static_cast<uint32_t>(n - least + 1);
  size_t total = 0;
  for (size_t i = 0; i < count; i += 2) total += turns[i + 1] + least - turns[i];
  if (total > most) return most + 1;
  const size_t roomNeeded = n + n / least + 64;
  if (room.Packed.size() < roomNeeded) room.Packed.resize(roomNeeded);
  char* out = room.Packed.data();
  char* const start = out;
  for (size_t i = 0; i < count; i += 2) {
    const size_t s = turns[i];
    const size_t length = turns[i + 1] + least - 1 - s;
    if (length <= 32 && s + 32 <= n) {
      std::memcpy(out, p + s, 32);
    } else {
      std::memcpy(out, p + s, length);
    }
    out += length;
    *out++ = static_cast<char>(gap);
  }
  return static_cast<size_t>(out - start);
}

#if POLDERIX_X86_TARGETS
// All of PackRuns with AVX-512, 64 bytes a block: the marks from a table of 256 bytes (in four
// registers), and the bytes of the runs with the one after each run (made the gap) compressed
// to the packed text. Least is given as Least where it is one of the usual few (its shifts then
// known to the compiler, and the passes over the blocks' marks go wide), else 0.
template <size_t Least>
POLDERIX_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")
size_t PackWide512(const unsigned char* p, size_t n, const ByteSet& set, size_t least,
                   unsigned char gap, size_t most, RunRoom& room) {
  if constexpr (Least != 0) least = Least;
  alignas(64) unsigned char table[256];
  for (int b = 0; b < 256; ++b) table[b] = set.Has(static_cast<unsigned char>(b)) ? 0xFF : 0;
  const __m512i t0 = _mm512_load_si512(table);
  const __m512i t1 = _mm512_load_si512(table + 64);
  const __m512i t2 = _mm512_load_si512(table + 128);
  const __m512i t3 = _mm512_load_si512(table + 192);
  const size_t blocks = (n + 63) / 64;
  const size_t tail = n % 64;
  const __mmask64 lastValid = tail == 0 ? ~__mmask64{0} : (__mmask64{1} << tail) - 1;
  const size_t span = Least != 0 ? SpanOf(Least) : SpanOf(least);
  const size_t rest = Least != 0 ? Least - SpanOf(Least) : least - span;
  const size_t roomNeeded = n + n / least + 128;
  if (room.Packed.size() < roomNeeded) room.Packed.resize(roomNeeded);
  char* out = room.Packed.data();
  char* const start = out;
  const __m512i gaps = _mm512_set1_epi8(static_cast<char>(gap));
  // In passes, so that no block waits for the one before: the marks; the windows (bit i where
  // bytes i to i + least - 1 all belong); their bytes (each window spread over the least - 1
  // bytes after its start, from the block before as well); the packing.
  room.Marks.resize(blocks + 2);
  room.Kept.resize(blocks + 2);
  uint64_t* const marks = room.Marks.data();
  // Block b's windows at kept[b + 1], kept[0] none.
  uint64_t* const kept = room.Kept.data();
  kept[0] = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const __mmask64 valid = b + 1 < blocks ? ~__mmask64{0} : lastValid;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, p + b * 64);
    const __m512i in =
        _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(t0, v, t1),
                               _mm512_permutex2var_epi8(t2, v, t3));
    marks[b] = _mm512_mask_test_epi8_mask(valid, in, in);
  }
  marks[blocks] = 0;
  for (size_t w = 0; w < blocks; ++w) kept[w + 1] = Window(marks[w], marks[w + 1], span, rest);
    // Block b's run bytes at bytes[b + 1] (over the marks, no longer needed), bytes[0] none: each
    // window spread over the least - 1 bytes after its start, from the block before as well.
#define POLDERIX_WIDEN(by)                            \
  if (span > (by)) {                                  \
    right |= (right << (by)) | (left >> (64 - (by))); \
    left |= left << (by);                             \
  }
  uint64_t* const bytes = marks;
  for (size_t w = blocks; w-- > 0;) {
    uint64_t left = kept[w];
    uint64_t right = kept[w + 1];
    POLDERIX_WIDEN(1)
    POLDERIX_WIDEN(2)
    POLDERIX_WIDEN(4)
    POLDERIX_WIDEN(8)
    POLDERIX_WIDEN(16)
    POLDERIX_WIDEN(32)
    if (rest != 0) right |= (right << rest) | (left >> (64 - rest));
    bytes[w + 1] = right;
  }
#undef POLDERIX_WIDEN
  bytes[0] = 0;
  size_t total = tail == 0 && (bytes[blocks] >> 63) != 0 ? 1 : 0;
  for (size_t b = 0; b < blocks; ++b) {
    total +=
        static_cast<size_t>(std::popcount(bytes[b + 1] | (bytes[b + 1] << 1) | (bytes[b] >> 63)));
  }
  if (total > most) return most + 1;
  for (size_t b = 0; b < blocks; ++b) {
    const __mmask64 valid = b + 1 < blocks ? ~__mmask64{0} : lastValid;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, p + b * 64);
    const uint64_t take = bytes[b + 1] | (bytes[b + 1] << 1) | (bytes[b] >> 63);
    _mm512_storeu_si512(
        out, _mm512_maskz_compress_epi8(take, _mm512_mask_blend_epi8(bytes[b + 1], gaps, v)));
    out += std::popcount(take);
  }
  // A run at the very end: its gap after the last block.
  if (tail == 0 && (bytes[blocks] >> 63) != 0) *out++ = static_cast<char>(gap);
  return static_cast<size_t>(out - start);
}

// pack(std::integral_constant<size_t, L>) for the least run lengths the packers are built for
// (L = least from 3 to 8), and with L = 0, which reads least as it is, for the others.
template <typename Pack>
size_t ForLeast(size_t least, Pack pack) {
  switch (least) {
    case 3:
      return pack(std::integral_constant<size_t, 3>{});
    case 4:
      return pack(std::integral_constant<size_t, 4>{});
    case 5:
      return pack(std::integral_constant<size_t, 5>{});
    case 6:
      return pack(std::integral_constant<size_t, 6>{});
    case 7:
      return pack(std::integral_constant<size_t, 7>{});
    case 8:
      return pack(std::integral_constant<size_t, 8>{});
    default:
      return pack(std::integral_constant<size_t, 0>{});
  }
}

size_t PackWide512For(const unsigned char* p, size_t n, const ByteSet& set, size_t least,
                      unsigned char gap, size_t most, RunRoom& room) {
  return ForLeast(least, [&](auto fixed) {
    return PackWide512<decltype(fixed)::value>(p, n, set, least, gap, most, room);
  });
}

template <size_t Least>
POLDERIX_TARGET("avx2,bmi,bmi2,popcnt,lzcnt")
size_t PackWide(const unsigned char* p, size_t n, const ByteSet& set, size_t least,
                unsigned char gap, size_t most, RunRoom& room) {
  uint64_t* marks = room.Marks.data();
  const size_t from = MarkWide(p, n, set, marks);
  for (size_t w = from / 64; w < room.Marks.size(); ++w) marks[w] = 0;
  MarkPlain(p, from, n, set, marks);
  return PackMarked<Least>(p, n, least, gap, most, room);
}

size_t PackWideFor(const unsigned char* p, size_t n, const ByteSet& set, size_t least,
                   unsigned char gap, size_t most, RunRoom& room) {
  return ForLeast(least, [&](auto fixed) {
    return PackWide<decltype(fixed)::value>(p, n, set, least, gap, most, room);
  });
}
#endif

}  // namespace

size_t PackRuns(std::string_view text, const ByteSet& set, size_t least, unsigned char gap,
                RunRoom& room, RunPath path, size_t most) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (least < 1) least = 1;
  if (least > 64) least = 64;
  if (n < least) return 0;
  // One word more, zero, so that a word's next one is always there.
  room.Marks.resize((n + 63) / 64 + 1);
#if POLDERIX_X86_TARGETS
  if (path == RunPath::Best && CpuHas(CpuSet::Avx512Vbmi2))
    return PackWide512For(p, n, set, least, gap, most, room);
  if (path != RunPath::Plain && RunsFast()) return PackWideFor(p, n, set, least, gap, most, room);
#else
  (void)path;
#endif
  std::fill(room.Marks.begin(), room.Marks.end(), 0);
  MarkPlain(p, 0, n, set, room.Marks.data());
  return PackMarked<0>(p, n, least, gap, most, room);
}

}  // namespace polderix
