#include "identify/automaton.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/compiler.h"
#if POLDERIX_X86_TARGETS
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace polderix {

StringAutomaton BuildAutomaton(const std::vector<std::string_view>& strings, uint64_t denseLimit) {
  // The trie, built with children kept as (byte, target) lists, then laid out sorted.
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> children(1);
  StringAutomaton a;
  a.Output.push_back(-1);
  a.Depth.push_back(0);
  a.Ids.reserve(strings.size());
  for (const std::string_view s : strings) {
    if (s.empty()) {
      a.Ids.push_back(-1);
      continue;
    }
    uint32_t node = 0;
    for (const char c : s) {
      const unsigned char b = FoldAscii(static_cast<unsigned char>(c));
      uint32_t next = 0;
      for (const auto& [byte, target] : children[node]) {
        if (byte == b) {
          next = target;
          break;
        }
      }
      if (next == 0) {
        next = static_cast<uint32_t>(children.size());
        children[node].emplace_back(b, next);
        children.emplace_back();
        a.Output.push_back(-1);
        a.Depth.push_back(a.Depth[node] + 1);
      }
      node = next;
    }
    if (a.Output[node] < 0) a.Output[node] = a.IdCount++;
    a.Ids.push_back(a.Output[node]);
  }
  const size_t count = children.size();
  a.EdgeBegin.assign(count + 1, 0);
  for (size_t n = 0; n < count; ++n) {
    std::sort(children[n].begin(), children[n].end());
    a.EdgeBegin[n + 1] = a.EdgeBegin[n] + static_cast<uint32_t>(children[n].size());
  }
  a.EdgeByte.reserve(a.EdgeBegin[count]);
  a.EdgeTarget.reserve(a.EdgeBegin[count]);
  for (size_t n = 0; n < count; ++n) {
    for (const auto& [byte, target] : children[n]) {
      a.EdgeByte.push_back(byte);
      a.EdgeTarget.push_back(target);
    }
  }
  children.clear();
  children.shrink_to_fit();

  // Failure and dictionary links, breadth first: a node's links depend on shallower nodes only.
  a.Fail.assign(count, 0);
  a.DictLink.assign(count, 0);
  std::vector<uint32_t> queue;
  queue.reserve(count);
  queue.push_back(0);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t node = queue[head];
    for (uint32_t e = a.EdgeBegin[node]; e < a.EdgeBegin[node + 1]; ++e) {
      const uint32_t child = a.EdgeTarget[e];
      uint32_t fail = 0;
      if (node != 0) {
        // The longest proper suffix of the child's string that is in the trie.
        uint32_t f = a.Fail[node];
        for (;;) {
          uint32_t found = 0;
          for (uint32_t g = a.EdgeBegin[f]; g < a.EdgeBegin[f + 1]; ++g) {
            if (a.EdgeByte[g] == a.EdgeByte[e]) {
              found = a.EdgeTarget[g];
              break;
            }
          }
          if (found != 0 || f == 0) {
            fail = found;
            break;
          }
          f = a.Fail[f];
        }
      }
      a.Fail[child] = fail;
      a.DictLink[child] = a.Output[fail] >= 0 ? fail : a.DictLink[fail];
      queue.push_back(child);
    }
  }

  // The classes: one per folded byte that some string holds, one for all other bytes.
  uint16_t classOf[256] = {};
  uint32_t classes = 1;
  for (const unsigned char b : a.EdgeByte) {
    if (classOf[b] == 0) classOf[b] = static_cast<uint16_t>(classes++);
  }
  for (int c = 'a'; c <= 'z'; ++c) classOf[c] = classOf[c - ('a' - 'A')];
  if (static_cast<uint64_t>(count) * classes <= denseLimit) {
    // The whole table, in the same breadth-first order: a missing child follows the failure
    // link, whose row is complete already.
    a.ClassCount = classes;
    std::copy(classOf, classOf + 256, a.Classes);
    std::vector<uint32_t> target(count * classes, 0);
    for (const uint32_t node : queue) {
      uint32_t* row = &target[static_cast<size_t>(node) * classes];
      if (node != 0) {
        const uint32_t* failRow = &target[static_cast<size_t>(a.Fail[node]) * classes];
        std::copy(failRow, failRow + classes, row);
      }
      for (uint32_t e = a.EdgeBegin[node]; e < a.EdgeBegin[node + 1]; ++e) {
        row[classOf[a.EdgeByte[e]]] = a.EdgeTarget[e];
      }
    }
    a.Next.assign(count * classes, 0);
    for (size_t i = 0; i < target.size(); ++i) {
      const uint32_t t = target[i];
      a.Next[i] =
          t * classes | (a.Output[t] >= 0 || a.DictLink[t] != 0 ? StringAutomaton::kReports : 0);
    }
    std::vector<unsigned char> first;
    for (int c = 0; c < 256; ++c) {
      if (target[classOf[c]] != 0) first.push_back(static_cast<unsigned char>(c));
    }
    if (first.size() <= 4) a.FirstBytes = first;
  }
  return a;
}

namespace {

// How often common files hold a byte, roughly: lower is rarer. Letters count in both cases,
// in the order of their frequency in English text.
int Commonness(unsigned char b) {
  static constexpr std::string_view kLetters = "QJZXVKWYFBGHMPDUCLSNTOIRAE";
  const unsigned char folded = FoldAscii(b);
  if (folded >= 'A' && folded <= 'Z')
    return 100 + static_cast<int>(kLetters.find(static_cast<char>(folded)));
  if (b == ' ' || b == 0 || b == 0xFF) return 200;
  if (b == '\t' || b == '\n' || b == '\r') return 50;
  if (b >= 0x21 && b <= 0x7E) return 20;  // digits and punctuation
  return 10;
}

bool EqualFolded(const unsigned char* p, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (FoldAscii(p[i]) != FoldAscii(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

size_t AnchorOf(std::string_view s) {
  size_t best = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (Commonness(static_cast<unsigned char>(s[i])) <
        Commonness(static_cast<unsigned char>(s[best]))) {
      best = i;
    }
  }
  return best;
}

int64_t FindFolded(std::string_view text, std::string_view s, size_t anchor, int64_t& budget) {
  if (s.empty()) return 0;
  if (s.size() > text.size()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char a = FoldAscii(static_cast<unsigned char>(s[anchor]));
  const bool letter = a >= 'A' && a <= 'Z';
  // The anchor's byte (both cases of a letter) may stand from `anchor` to n - (size - anchor).
  const size_t last = n - (s.size() - anchor);
  size_t at = anchor;
  size_t nextUpper = 0;
  size_t nextLower = 0;
  bool upperKnown = false;
  bool lowerKnown = false;
  auto find = [&](unsigned char b, size_t from) {
    const void* hit = std::memchr(p + from, b, last + 1 - from);
    return hit == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
  };
  while (at <= last) {
    size_t hit;
    if (!letter) {
      hit = find(a, at);
    } else {
      if (!upperKnown || nextUpper < at) {
        nextUpper = find(a, at);
        upperKnown = true;
      }
      if (!lowerKnown || nextLower < at) {
        nextLower = find(static_cast<unsigned char>(a + ('a' - 'A')), at);
        lowerKnown = true;
      }
      hit = nextUpper < nextLower ? nextUpper : nextLower;
    }
    if (hit >= n) return -1;
    budget -= static_cast<int64_t>(s.size());
    if (budget < 0) return -2;
    if (EqualFolded(p + hit - anchor, s)) return static_cast<int64_t>(hit - anchor);
    at = hit + 1;
  }
  return -1;
}

size_t SecondAnchorOf(std::string_view s, size_t anchor) {
  size_t best = anchor;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == anchor) continue;
    if (best == anchor || Commonness(static_cast<unsigned char>(s[i])) <
                              Commonness(static_cast<unsigned char>(s[best]))) {
      best = i;
    }
  }
  return best;
}

// Hands each place marked in mask (bit i for at + i) to compare in order (1 found, 0 not there,
// -1 budget spent): the place found, -2 when the budget ran out, -1 when none holds the string.
template <typename Mask, typename Compare>
inline int64_t FirstMarked(Mask mask, size_t at, Compare& compare) {
  while (mask != 0) {
    const size_t place = at + static_cast<size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    const int reply = compare(place);
    if (reply > 0) return static_cast<int64_t>(place);
    if (reply < 0) return -2;
  }
  return -1;
}

#if POLDERIX_X86_TARGETS
// The places from at on where both bytes stand, 32 at a time, each handed to compare (1 found,
// 0 not there, -1 budget spent): the place found, -2 when the budget ran out, -1 when none up
// to where fewer than 32 places are left (at then tells where the rest begins). Its start is
// kept on a 64-byte line, so that where its loop falls among the lines does not change with the
// code built before it: the same instructions at another place ran some 20 % slower (files
// searched to 1 MiB with examples/defs: about 6 % of the whole run).
template <typename Compare>
POLDERIX_TARGET("avx2")
POLDERIX_LINE_ALIGNED int64_t
    PairWide(const unsigned char* p, size_t last, std::string_view, size_t anchor, size_t second,
             unsigned char set1, unsigned char want1, unsigned char set2, unsigned char want2,
             size_t& at, Compare& compare) {
  const __m256i or1 = _mm256_set1_epi8(static_cast<char>(set1));
  const __m256i is1 = _mm256_set1_epi8(static_cast<char>(want1));
  const __m256i or2 = _mm256_set1_epi8(static_cast<char>(set2));
  const __m256i is2 = _mm256_set1_epi8(static_cast<char>(want2));
  // 64 places a turn, one test for both halves: most turns find neither byte pair.
  for (; at + 63 <= last; at += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + anchor));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + second));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32 + anchor));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32 + second));
    const __m256i both0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a0, or1), is1),
                                           _mm256_cmpeq_epi8(_mm256_or_si256(b0, or2), is2));
    const __m256i both1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a1, or1), is1),
                                           _mm256_cmpeq_epi8(_mm256_or_si256(b1, or2), is2));
    const __m256i either = _mm256_or_si256(both0, both1);
    if (_mm256_testz_si256(either, either)) continue;
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(both0)) |
                          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(both1)))
                              << 32;
    const int64_t found = FirstMarked(mask, at, compare);
    if (found != -1) return found;
  }
  for (; at + 31 <= last; at += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + anchor));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + second));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, or1), is1),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(b, or2), is2));
    const int64_t found =
        FirstMarked(static_cast<uint32_t>(_mm256_movemask_epi8(both)), at, compare);
    if (found != -1) return found;
  }
  return -1;
}
#endif

int64_t FindFoldedPair(std::string_view text, std::string_view s, size_t anchor, size_t second,
                       int64_t& budget) {
#if defined(__SSE2__)
  if (s.empty()) return 0;
  if (s.size() > text.size()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = s.size();
  const size_t last = text.size() - size;  // the last place the string can start
  // A letter matches in both cases: the byte with 0x20 set is its small letter, and no other
  // byte gives that. Every other byte matches only itself.
  auto setBits = [](unsigned char b) -> unsigned char {
    const unsigned char f = FoldAscii(b);
    return f >= 'A' && f <= 'Z' ? 0x20 : 0;
  };
  const unsigned char set1 = setBits(static_cast<unsigned char>(s[anchor]));
  const unsigned char want1 = static_cast<unsigned char>(s[anchor]) | set1;
  const unsigned char set2 = setBits(static_cast<unsigned char>(s[second]));
  const unsigned char want2 = static_cast<unsigned char>(s[second]) | set2;
  // 1: found at, 0: not there, -1: the budget is spent.
  auto compare = [&](size_t at) {
    budget -= static_cast<int64_t>(size);
    if (budget < 0) return -1;
    return EqualFolded(p + at, s) ? 1 : 0;
  };
  size_t at = 0;
#if POLDERIX_X86_TARGETS
  if (CpuHas(CpuSet::Avx2)) {
    const int64_t found =
        PairWide(p, last, s, anchor, second, set1, want1, set2, want2, at, compare);
    if (found != -1) return found;
  }
#endif
  const __m128i or1 = _mm_set1_epi8(static_cast<char>(set1));
  const __m128i is1 = _mm_set1_epi8(static_cast<char>(want1));
  const __m128i or2 = _mm_set1_epi8(static_cast<char>(set2));
  const __m128i is2 = _mm_set1_epi8(static_cast<char>(want2));
  for (; at + 15 <= last; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + anchor));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + second));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or1), is1),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, or2), is2));
    const int64_t found = FirstMarked(static_cast<uint32_t>(_mm_movemask_epi8(both)), at, compare);
    if (found != -1) return found;
  }
  for (; at <= last; ++at) {
    if ((p[at + anchor] | set1) != want1 || (p[at + second] | set2) != want2) continue;
    const int reply = compare(at);
    if (reply > 0) return static_cast<int64_t>(at);
    if (reply < 0) return -2;
  }
  return -1;
#else
  (void)second;
  return FindFolded(text, s, anchor, budget);
#endif
}

namespace {

// The filter of FewStrings: for each of its three bytes, the items (a bit per group of items)
// that allow a byte, by its low and its high four bits. A place passes when all three of its
// bytes allow one group.
struct FewFilter {
  alignas(16) unsigned char Low[3][16];
  alignas(16) unsigned char High[3][16];
  unsigned char Wild[3];  // the groups whose strings are shorter than the byte's place
};

constexpr uint32_t kGroups = 8;
// Up to this many strings left to find are looked for one by one.
constexpr int kAlone = 3;

uint32_t GroupOf(size_t item) {
  return static_cast<uint32_t>(item % kGroups);
}

void MakeFilter(const FewStrings& few, uint64_t found, FewFilter& f) {
  std::memset(&f, 0, sizeof f);
  for (size_t i = 0; i < few.Items.size(); ++i) {
    if ((found >> i) & 1) continue;
    const FewStrings::Item& item = few.Items[i];
    const unsigned char bit = static_cast<unsigned char>(1u << GroupOf(i));
    for (size_t j = 0; j < 3; ++j) {
      if (item.Offset + j >= item.Text.size()) {
        for (int k = 0; k < 16; ++k) {
          f.Low[j][k] |= bit;
          f.High[j][k] |= bit;
        }
        f.Wild[j] |= bit;
        continue;
      }
      const unsigned char b = FoldAscii(static_cast<unsigned char>(item.Text[item.Offset + j]));
      const bool letter = b >= 'A' && b <= 'Z';
      f.Low[j][b & 15] |= bit;
      f.High[j][b >> 4] |= bit;
      if (letter) f.High[j][(b | 0x20) >> 4] |= bit;
    }
  }
}

#if POLDERIX_X86_TARGETS
// The groups that allow the sixteen bytes of v, by their low and their high four bits.
POLDERIX_TARGET("ssse3") inline __m128i Allow(__m128i v, __m128i low, __m128i high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  return _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                       _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
}
#endif

struct FewSearch {
  const FewStrings& Few;
  const unsigned char* P;
  size_t N;
  size_t StartBefore;
  uint64_t& Found;
  int64_t& Budget;
  uint64_t All;
  FewFilter Filter;
  bool Changed = false;  // an item was found: the filter is to be made again

  // The items of the groups in bits whose filter bytes may start at place q. false when the
  // scan is to end (All or Spent, in reply).
  bool Verify(size_t q, unsigned bits, FewReply& reply) {
    while (bits != 0) {
      const uint32_t g = static_cast<uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      for (size_t i = g; i < Few.Items.size(); i += kGroups) {
        if ((Found >> i) & 1) continue;
        const FewStrings::Item& item = Few.Items[i];
        if (q < item.Offset) continue;
        const size_t start = q - item.Offset;
        if (start >= StartBefore || item.Text.size() > N - start) continue;
        Budget -= static_cast<int64_t>(item.Text.size());
        if (Budget < 0) {
          reply = FewReply::Spent;
          return false;
        }
        if (!EqualFolded(P + start, item.Text)) continue;
        Found |= uint64_t{1} << i;
        Changed = true;
        if ((Found & All) == All) {
          reply = FewReply::All;
          return false;
        }
      }
    }
    return true;
  }

  unsigned PlainBits(size_t q) const {
    unsigned bits = 0xFF;
    for (size_t j = 0; j < 3; ++j) {
      if (q + j >= N) {
        bits &= Filter.Wild[j];
      } else {
        const unsigned char b = P[q + j];
        bits &= Filter.Low[j][b & 15] & Filter.High[j][b >> 4];
      }
    }
    return bits;
  }

  FewReply Plain(size_t from) {
    FewReply reply = FewReply::Done;
    for (size_t q = from; q < N; ++q) {
      const unsigned bits = PlainBits(q);
      if (bits != 0 && !Verify(q, bits, reply)) return reply;
      if (Changed) {
        MakeFilter(Few, Found, Filter);
        Changed = false;
      }
    }
    return reply;
  }

#if POLDERIX_X86_TARGETS
  // Thirty-two places at a time, as long as 34 bytes are left: false when the scan ended (in
  // reply), otherwise q says where the rest begins.
  POLDERIX_TARGET("avx2") bool Wide(size_t& q, FewReply& reply) {
    for (;;) {
#define POLDERIX_TABLE(t) \
  _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)))
      const __m256i low0 = POLDERIX_TABLE(Filter.Low[0]);
      const __m256i low1 = POLDERIX_TABLE(Filter.Low[1]);
      const __m256i low2 = POLDERIX_TABLE(Filter.Low[2]);
      const __m256i high0 = POLDERIX_TABLE(Filter.High[0]);
      const __m256i high1 = POLDERIX_TABLE(Filter.High[1]);
      const __m256i high2 = POLDERIX_TABLE(Filter.High[2]);
#undef POLDERIX_TABLE
      const __m256i nibble = _mm256_set1_epi8(0x0F);
      const __m256i zero = _mm256_setzero_si256();
      bool again = false;
      for (; q + 34 <= N; q += 32) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + q));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + q + 1));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + q + 2));
        const __m256i a0 = _mm256_and_si256(
            _mm256_shuffle_epi8(low0, _mm256_and_si256(v0, nibble)),
            _mm256_shuffle_epi8(high0, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)));
        const __m256i a1 = _mm256_and_si256(
            _mm256_shuffle_epi8(low1, _mm256_and_si256(v1, nibble)),
            _mm256_shuffle_epi8(high1, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)));
        const __m256i a2 = _mm256_and_si256(
            _mm256_shuffle_epi8(low2, _mm256_and_si256(v2, nibble)),
            _mm256_shuffle_epi8(high2, _mm256_and_si256(_mm256_srli_epi16(v2, 4), nibble)));
        const __m256i m = _mm256_and_si256(_mm256_and_si256(a0, a1), a2);
        uint32_t lanes = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
        if (lanes == 0) continue;
        alignas(32) unsigned char bits[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bits), m);
        while (lanes != 0) {
          const uint32_t l = static_cast<uint32_t>(std::countr_zero(lanes));
          lanes &= lanes - 1;
          if (!Verify(q + l, bits[l], reply)) return false;
        }
        if (Changed) {
          MakeFilter(Few, Found, Filter);
          Changed = false;
          q += 32;
          again = true;
          break;
        }
      }
      if (!again) return true;
    }
  }

  POLDERIX_TARGET("ssse3") FewReply Vector(size_t q) {
    FewReply reply = FewReply::Done;
    for (;;) {
      const __m128i low0 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.Low[0]));
      const __m128i low1 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.Low[1]));
      const __m128i low2 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.Low[2]));
      const __m128i high0 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.High[0]));
      const __m128i high1 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.High[1]));
      const __m128i high2 = _mm_load_si128(reinterpret_cast<const __m128i*>(Filter.High[2]));
      const __m128i zero = _mm_setzero_si128();
      bool again = false;
      for (; q + 18 <= N; q += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + q));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + q + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + q + 2));
        const __m128i m = _mm_and_si128(
            _mm_and_si128(Allow(v0, low0, high0), Allow(v1, low1, high1)), Allow(v2, low2, high2));
        uint32_t lanes =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero))) ^ 0xFFFFu;
        if (lanes == 0) continue;
        alignas(16) unsigned char bits[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bits), m);
        while (lanes != 0) {
          const uint32_t l = static_cast<uint32_t>(std::countr_zero(lanes));
          lanes &= lanes - 1;
          if (!Verify(q + l, bits[l], reply)) return reply;
        }
        if (Changed) {
          MakeFilter(Few, Found, Filter);
          Changed = false;
          q += 16;
          again = true;
          break;
        }
      }
      if (!again) break;
    }
    return Plain(q);
  }
#endif
};

}  // namespace

FewStrings::Item FewItemOf(std::string_view s) {
  FewStrings::Item item;
  item.Text = s;
  int best = 1 << 30;
  for (size_t o = 0; o + 3 <= s.size(); ++o) {
    int score = 0;
    for (size_t j = 0; j < 3; ++j) score += Commonness(static_cast<unsigned char>(s[o + j]));
    if (score < best) {
      best = score;
      item.Offset = static_cast<uint32_t>(o);
    }
  }
  const size_t anchor = AnchorOf(s);
  item.Anchor = static_cast<uint32_t>(anchor);
  item.Second = static_cast<uint32_t>(SecondAnchorOf(s, anchor));
  return item;
}

FewStrings BuildFewStrings(const std::vector<std::string_view>& strings) {
  FewStrings few;
  few.Items.reserve(strings.size());
  for (const std::string_view s : strings) {
    few.Items.push_back(FewItemOf(s));
    few.Longest = std::max<uint32_t>(few.Longest, static_cast<uint32_t>(s.size()));
  }
  return few;
}

FewReply ScanFew(const FewStrings& few, std::string_view text, size_t startBefore, uint64_t& found,
                 int64_t& budget, bool portable) {
  const size_t count = few.Items.size();
  const uint64_t all = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  if ((found & all) == all) return FewReply::All;
  if (std::popcount(all & ~found) <= kAlone) {
    // Each string on its own, in the part of text where it can start before startBefore.
    for (size_t i = 0; i < count; ++i) {
      if (((found >> i) & 1) != 0 || startBefore == 0) continue;
      const FewStrings::Item& item = few.Items[i];
      const size_t end = std::min(text.size(), startBefore - 1 + item.Text.size());
      const int64_t at =
          FindFoldedPair(text.substr(0, end), item.Text, item.Anchor, item.Second, budget);
      if (at == -2) return FewReply::Spent;
      if (at >= 0) found |= uint64_t{1} << i;
    }
    return (found & all) == all ? FewReply::All : FewReply::Done;
  }
  FewSearch search{few,         reinterpret_cast<const unsigned char*>(text.data()),
                   text.size(), startBefore,
                   found,       budget,
                   all,         {},
                   false};
  MakeFilter(few, found, search.Filter);
#if POLDERIX_X86_TARGETS
  if (CpuHas(CpuSet::Ssse3) && !portable) {
    const bool wide = CpuHas(CpuSet::Avx2);
    size_t q = 0;
    FewReply reply = FewReply::Done;
    if (wide && !search.Wide(q, reply)) return reply;
    return search.Vector(q);
  }
#else
  (void)portable;
#endif
  return search.Plain(0);
}

}  // namespace polderix
