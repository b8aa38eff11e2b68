#include "reader/reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/compiler.h"
#if POLDERIX_X86_TARGETS
#include <immintrin.h>
#endif
#include "platform/platform.h"

// How the scan works on the file's bytes as they are.
//
// The text that is cut into tokens is the file with every CR LF pair deleted and every tab
// turned into a space. Neither pass touches a "<" or ">", so the delimiters stand where they
// stand in the file, and the two passes can be applied to each token on its own: no pair
// reaches across a delimiter. Which CR LF pairs are deleted does not depend on what precedes
// them either: a CR can only be the first byte of a pair and an LF only the second, so every
// CR that the file holds directly before an LF starts a deleted pair, and no other pair is
// deleted (CR CR LF LF loses its middle two bytes and keeps CR LF). So the scan finds the
// delimiters in the file's bytes, trims each token there, skipping tabs as spaces and pairs as
// nothing, and builds a name or value without the pairs and with spaces for tabs only when
// the token holds a CR or a tab; most tokens are copied as they stand.

namespace polderix {

namespace {

// Where the bytes the scan asks about stand in the text: bit i % 64 of word i / 64 for byte i,
// no bit past the end.
struct ByteMarks {
  std::vector<uint64_t> delims;  // '<' and '>'
  // What the trailing trim stops at: neither a space, a tab, a zero byte nor either byte of a
  // CR LF pair.
  std::vector<uint64_t> kept;
  std::vector<uint64_t> tabOrCr;   // tab and CR: a value holding one is not copied as it stands
  std::vector<uint64_t> nameStop;  // space, tab, CR and zero: where a name may end
  // The delimiters after a token that keeps a byte. The others end a token that is empty
  // once trimmed, which changes nothing: the scan passes them over.
  std::vector<uint64_t> afterText;
};

// Buffers kept from one call to the next, so that reading file after file reuses their room
// instead of allocating it anew. Nothing in them carries over between calls: every call
// overwrites what it uses.
struct ReaderScratch {
  std::string file;          // the bytes of the file ReadDefinition reads
  std::string path;          // "\name" of every open element at positions 1..depth
  std::vector<size_t> cuts;  // cuts[d - 1]: length of path before the name at depth d
  ByteMarks marks;
  // Strings that a shorter table gave back, kept with their room for the next longer one.
  std::vector<std::string> spare;
  ReaderScratch* nextFree = nullptr;  // in the list of those no call holds
};

// The scratches no call holds, kept for the next calls. Not one per thread: an object of a
// thread's own whose destructor the thread must register can end the process when memory is
// short (the registration allocates), and a worker's room would stay with it after the work.
// A call takes a scratch from the list, or a new one, and puts it back when it ends; the list
// itself never allocates.
std::mutex freeScratchMutex;
ReaderScratch* freeScratch = nullptr;

// Before the list, a few shelves of one scratch each, where a thread that reads file after
// file finds its own again without the list's lock (which the threads would pass between
// their processors for every file). Each thread keeps to one shelf, chosen once by turns, on a
// cache line of its own; a scratch its shelf does not hold comes from the list, and one that
// finds its shelf taken goes to the list.
constexpr unsigned kShelves = 16;
struct alignas(64) ScratchShelf {
  std::atomic<ReaderScratch*> scratch{nullptr};
};
ScratchShelf shelves[kShelves];
std::atomic<unsigned> nextShelf{0};
thread_local int threadShelf = -1;  // trivial: nothing to destroy at a thread's end

ScratchShelf& ShelfOfThisThread() {
  if (threadShelf < 0) {
    threadShelf = static_cast<int>(nextShelf.fetch_add(1, std::memory_order_relaxed) % kShelves);
  }
  return shelves[threadShelf];
}

// One scratch for the length of a call; null when there is not enough memory even for an empty one.
class ScratchLease {
 public:
  ScratchLease() : shelf_(ShelfOfThisThread()) {
    scratch_ = shelf_.scratch.exchange(nullptr, std::memory_order_acquire);
    if (scratch_ != nullptr) return;
    {
      std::lock_guard<std::mutex> lock(freeScratchMutex);
      scratch_ = freeScratch;
      if (scratch_ != nullptr) freeScratch = scratch_->nextFree;
    }
    if (scratch_ == nullptr) scratch_ = new (std::nothrow) ReaderScratch;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ~ScratchLease();

  ReaderScratch* Get() const { return scratch_; }

 private:
  ScratchShelf& shelf_;
  ReaderScratch* scratch_;
};

// Room above this is handed back after the call rather than kept for the next file.
constexpr size_t kKeepRoom = size_t{64} << 20;
// Spare strings: how many are kept at most, and the largest room one of them may keep.
constexpr size_t kKeepSpare = 4096;
constexpr size_t kSpareRoom = 4096;

// Makes list one entry longer, with a spare string when there is one.
void Grow(std::vector<std::string>& list, std::vector<std::string>& spare) {
  if (spare.empty()) {
    list.emplace_back();
  } else {
    list.push_back(std::move(spare.back()));
    spare.pop_back();
  }
}

// Makes list count entries long; the strings it loses become spare ones.
void Shrink(std::vector<std::string>& list, size_t count, std::vector<std::string>& spare) {
  while (list.size() > count) {
    if (list.back().capacity() <= kSpareRoom) spare.push_back(std::move(list.back()));
    list.pop_back();
  }
}

template <typename Buffer>
void ReleaseIfHuge(Buffer& buffer) {
  if (buffer.capacity() * sizeof(buffer[0]) > kKeepRoom) Buffer().swap(buffer);
}

void ReleaseHugeScratch(ReaderScratch& scratch) {
  if (scratch.spare.size() > kKeepSpare) std::vector<std::string>().swap(scratch.spare);
  ReleaseIfHuge(scratch.file);
  ReleaseIfHuge(scratch.path);
  ReleaseIfHuge(scratch.cuts);
  ReleaseIfHuge(scratch.marks.delims);
  ReleaseIfHuge(scratch.marks.kept);
  ReleaseIfHuge(scratch.marks.nameStop);
  ReleaseIfHuge(scratch.marks.afterText);
  ReleaseIfHuge(scratch.marks.tabOrCr);
}

ScratchLease::~ScratchLease() {
  if (scratch_ == nullptr) return;
  ReleaseHugeScratch(*scratch_);
  ReaderScratch* empty = nullptr;
  if (shelf_.scratch.compare_exchange_strong(empty, scratch_, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard<std::mutex> lock(freeScratchMutex);
  scratch_->nextFree = freeScratch;
  freeScratch = scratch_;
}

// The marks of one block of 64 bytes.
struct BlockBits {
  uint64_t delims;
  uint64_t kept;
  uint64_t tabOrCr;
};

#if defined(__SSE2__)
// Counts of '<' and '>' kept in the bytes of two vectors: each block adds at most 4 to a
// byte, so they are added up into the totals at least every 63 blocks.
struct DelimiterCounts {
  __m128i opens = _mm_setzero_si128();
  __m128i closes = _mm_setzero_si128();
  int blocks = 0;
  size_t openTotal = 0;
  size_t closeTotal = 0;

  static size_t Sum(__m128i v) {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  void Flush() {
    openTotal += Sum(opens);
    closeTotal += Sum(closes);
    opens = _mm_setzero_si128();
    closes = _mm_setzero_si128();
    blocks = 0;
  }
};

// The marks of the 64 bytes at p; p[-1] and p[64] are read as well (a CR LF pair may stand
// across two blocks).
BlockBits ClassifyBlock(const char* p, DelimiterCounts& counts) {
  const __m128i open = _mm_set1_epi8('<');
  const __m128i close = _mm_set1_epi8('>');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  auto bits = [](__m128i m, int k) {
    return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(m))} << (16 * k);
  };
  BlockBits b{};
  uint64_t dropped = 0;  // neither kept nor a delimiter
  for (int k = 0; k < 4; ++k) {
    const char* q = p + 16 * k;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i isOpen = _mm_cmpeq_epi8(v, open);
    const __m128i isClose = _mm_cmpeq_epi8(v, close);
    const __m128i isTab = _mm_cmpeq_epi8(v, tab);
    const __m128i isCr = _mm_cmpeq_epi8(v, cr);
    const __m128i isPair =
        _mm_or_si128(_mm_and_si128(isCr, _mm_cmpeq_epi8(after, lf)),
                     _mm_and_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(before, cr)));
    const __m128i trimmed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), isTab),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, zero), isPair));
    counts.opens = _mm_sub_epi8(counts.opens, isOpen);
    counts.closes = _mm_sub_epi8(counts.closes, isClose);
    b.delims |= bits(_mm_or_si128(isOpen, isClose), k);
    dropped |= bits(trimmed, k);
    b.tabOrCr |= bits(_mm_or_si128(isTab, isCr), k);
  }
  b.kept = ~dropped;
  if (++counts.blocks == 63) counts.Flush();
  return b;
}
#endif

// The same one byte at a time: the reference of the others (the tests compare them), and the
// classifier where the build has no vectors.
struct PlainCounts {
  size_t openTotal = 0;
  size_t closeTotal = 0;
  void Flush() {}
};

BlockBits ClassifyBlockPlain(const char* p, PlainCounts& counts) {
  BlockBits b{};
  b.kept = ~uint64_t{0};
  for (int k = 0; k < 64; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    const char c = p[k];
    counts.openTotal += c == '<';
    counts.closeTotal += c == '>';
    const bool pair = (c == '\r' && p[k + 1] == '\n') || (c == '\n' && p[k - 1] == '\r');
    if (c == '<' || c == '>') b.delims |= bit;
    if (c == ' ' || c == '\t' || c == '\0' || pair) b.kept &= ~bit;
    if (c == '\t' || c == '\r') b.tabOrCr |= bit;
  }
  return b;
}

// The marks of every block of the text, each block classified by classify (which adds its
// '<' and '>' to counts).
template <typename Counts, typename Classify>
POLDERIX_ALWAYS_INLINE void MarkBlocks(std::string_view text, ByteMarks& marks, Counts& counts,
                                       Classify classify) {
  const char* s = text.data();
  const size_t n = text.size();
  const size_t words = (n + 63) / 64;
  marks.delims.resize(words);
  marks.kept.resize(words);
  marks.tabOrCr.resize(words);
  marks.nameStop.resize(words);
  marks.afterText.resize(words);
  uint64_t carry = 0;  // a kept byte stands after the last delimiter of the words before
  for (size_t w = 0; w < words; ++w) {
    const size_t at = 64 * w;
    // A block whose neighbour bytes lie outside the text is read from a copy, zero bytes
    // around it: no delimiter past the end, nothing kept there, no pair with bytes outside.
    char copy[66];
    const char* block = s + at;
    if (at == 0 || n - at < 65) {
      const size_t size = std::min<size_t>(n - at, 64);
      std::memset(copy, 0, sizeof copy);
      if (at > 0) copy[0] = s[at - 1];
      std::memcpy(copy + 1, block, size);
      if (n - at > 64) copy[65] = s[at + 64];
      block = copy + 1;
    }
    const BlockBits b = classify(block, counts);
    marks.delims[w] = b.delims;
    marks.kept[w] = b.kept;
    marks.tabOrCr[w] = b.tabOrCr;
    // The LF of a pair is not kept either, but its CR stands before it.
    marks.nameStop[w] = (~b.kept & ~b.delims) | b.tabOrCr;
    // Adding the kept bytes that are not delimiters to the other bytes' ones carries a bit
    // from each token that keeps one up to the delimiter that ends it.
    const uint64_t others = ~b.delims;
    const uint64_t sum = others + (b.kept & others);
    const uint64_t total = sum + carry;
    carry = (sum < others || total < sum) ? 1 : 0;
    marks.afterText[w] = total & b.delims;
  }
}

#if POLDERIX_X86_TARGETS
// The same with 32-byte vectors, on processors that have them. Each block adds at most 2 to a
// byte of the counts.
struct WideCounts {
  __m256i opens;
  __m256i closes;
  int blocks;
  size_t openTotal;
  size_t closeTotal;
};

POLDERIX_TARGET("avx2") inline size_t WideSum(__m256i v) {
  const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
  return static_cast<size_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<size_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<size_t>(_mm256_extract_epi64(sums, 3));
}

POLDERIX_TARGET("avx2") inline void WideFlush(WideCounts& counts) {
  counts.openTotal += WideSum(counts.opens);
  counts.closeTotal += WideSum(counts.closes);
  counts.opens = _mm256_setzero_si256();
  counts.closes = _mm256_setzero_si256();
  counts.blocks = 0;
}

POLDERIX_TARGET("avx2")
POLDERIX_ALWAYS_INLINE BlockBits ClassifyBlockWide(const char* p, WideCounts& counts) {
  const __m256i open = _mm256_set1_epi8('<');
  const __m256i close = _mm256_set1_epi8('>');
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  BlockBits b{};
  uint64_t dropped = 0;
  for (int k = 0; k < 2; ++k) {
    const char* q = p + 32 * k;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i isOpen = _mm256_cmpeq_epi8(v, open);
    const __m256i isClose = _mm256_cmpeq_epi8(v, close);
    const __m256i isTab = _mm256_cmpeq_epi8(v, tab);
    const __m256i isCr = _mm256_cmpeq_epi8(v, cr);
    const __m256i isPair =
        _mm256_or_si256(_mm256_and_si256(isCr, _mm256_cmpeq_epi8(after, lf)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(before, cr)));
    const __m256i trimmed = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), isTab),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(v, zero), isPair));
    counts.opens = _mm256_sub_epi8(counts.opens, isOpen);
    counts.closes = _mm256_sub_epi8(counts.closes, isClose);
    // (A lambda here would not be built for the wider vectors.)
    const int shift = 32 * k;
    b.delims |=
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isOpen, isClose)))}
        << shift;
    dropped |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(trimmed))} << shift;
    b.tabOrCr |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isTab, isCr)))}
                 << shift;
  }
  b.kept = ~dropped;
  if (++counts.blocks == 127) WideFlush(counts);
  return b;
}

POLDERIX_TARGET("avx2")
void MarkBytesWide(std::string_view text, ByteMarks& marks, size_t& opens, size_t& closes) {
  WideCounts counts{_mm256_setzero_si256(), _mm256_setzero_si256(), 0, 0, 0};
  MarkBlocks(text, marks, counts, ClassifyBlockWide);
  WideFlush(counts);
  opens = counts.openTotal;
  closes = counts.closeTotal;
}

#endif

// One pass over the text: makes its marks and counts its '<' and '>'. The 32-byte vectors
// gain some 14 % of the reading benchmark's time; below kWideFrom bytes they are not worth
// their set-up.
constexpr size_t kWideFrom = 256;
void MarkBytes(std::string_view text, ByteMarks& marks, size_t& opens, size_t& closes,
               ReaderPath path) {
#if POLDERIX_X86_TARGETS
  if (path == ReaderPath::Best && text.size() >= kWideFrom && CpuHas(CpuSet::Avx2)) {
    MarkBytesWide(text, marks, opens, closes);
    return;
  }
#endif
#if defined(__SSE2__)
  if (path == ReaderPath::Best) {
    DelimiterCounts counts;
    MarkBlocks(text, marks, counts, ClassifyBlock);
    counts.Flush();
    opens = counts.openTotal;
    closes = counts.closeTotal;
    return;
  }
#endif
  PlainCounts counts;
  MarkBlocks(text, marks, counts, ClassifyBlockPlain);
  counts.Flush();
  opens = counts.openTotal;
  closes = counts.closeTotal;
}

// Offset of the first marked byte of [from, to), or to when there is none.
POLDERIX_ALWAYS_INLINE size_t FirstMarked(const uint64_t* bits, size_t from, size_t to) {
  if (from >= to) return to;
  size_t w = from / 64;
  const size_t last = (to - 1) / 64;
  uint64_t x = bits[w] & (~uint64_t{0} << (from % 64));
  while (x == 0) {
    if (w == last) return to;
    x = bits[++w];
  }
  const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(x));
  return i < to ? i : to;
}

// The end of the token [pos, t) after the trailing trim (t being a delimiter's offset):
// one past its last kept byte, or pos when it keeps none. The delimiter before pos is kept,
// so the search seldom leaves the word of t.
POLDERIX_ALWAYS_INLINE size_t TrimmedEnd(const uint64_t* kept, size_t pos, size_t t) {
  size_t w = t / 64;
  uint64_t x = kept[w] & ((uint64_t{1} << (t % 64)) - 1);  // the bytes of word w before t
  while (x == 0) {
    if (64 * w <= pos) return pos;
    x = kept[--w];
  }
  const size_t i = 64 * w + 63 - static_cast<size_t>(std::countl_zero(x));
  return i >= pos ? i + 1 : pos;
}

// Where the token that ends at the delimiter t begins: past the delimiter before it.
POLDERIX_ALWAYS_INLINE size_t TokenStart(const std::vector<uint64_t>& delims, size_t t) {
  size_t w = t / 64;
  uint64_t x = delims[w] & ((uint64_t{1} << (t % 64)) - 1);
  while (x == 0) {
    if (w == 0) return 0;
    x = delims[--w];
  }
  return 64 * w + 64 - static_cast<size_t>(std::countl_zero(x));
}

POLDERIX_ALWAYS_INLINE bool IsPair(const char* s, size_t i, size_t end) {
  return i + 1 < end && s[i] == '\r' && s[i + 1] == '\n';
}

void TabsToSpaces(char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = s[i] == '\t' ? ' ' : s[i];
}

// Puts s[b, e) into entry i of list, reusing the room of the string already there. When the
// bytes hold a CR or a tab (marked in tabOrCr), they are put as the scan sees them: pairs
// deleted, tabs as spaces.
POLDERIX_ALWAYS_INLINE void PutEntry(std::vector<std::string>& list, size_t i, const char* s,
                                     size_t b, size_t e, std::vector<std::string>& spare,
                                     const std::vector<uint64_t>& tabOrCr) {
  if (i == list.size()) Grow(list, spare);
  if (FirstMarked(tabOrCr.data(), b, e) == e) {
    list[i].assign(s + b, e - b);
    return;
  }
  std::string& target = list[i];
  const bool tabs = std::memchr(s + b, '\t', e - b) != nullptr;
  const void* cr = std::memchr(s + b, '\r', e - b);
  if (cr == nullptr) {
    target.assign(s + b, e - b);
  } else {
    target.clear();
    size_t from = b;
    while (cr != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - s);
      const bool pair = IsPair(s, at, e);
      target.append(s + from, (pair ? at : at + 1) - from);
      from = pair ? at + 2 : at + 1;
      cr = from < e ? std::memchr(s + from, '\r', e - from) : nullptr;
    }
    target.append(s + from, e - from);
  }
  if (tabs) TabsToSpaces(target.data(), target.size());
}

// The start of the token s[b, e) after the leading trim, e > b being its end after the
// trailing trim: leading spaces (tabs as spaces) go, and deleted pairs with them.
POLDERIX_ALWAYS_INLINE size_t TrimmedBegin(const char* s, size_t b, size_t e) {
  for (;;) {
    if (s[b] == ' ' || s[b] == '\t') {
      ++b;
    } else if (IsPair(s, b, e)) {
      b += 2;
    } else {
      return b;
    }
  }
}

// The trimmed token s[b, e), whose first and last bytes are seen as they stand: does it end
// with "--" as the scan sees it? Sets dashes to the offset of the first of those two dashes.
POLDERIX_ALWAYS_INLINE bool EndsWithDashes(const char* s, size_t b, size_t e, size_t& dashes) {
  if (e - b < 2 || s[e - 1] != '-') return false;
  size_t k = e - 1;  // the byte before it, past any deleted pairs
  while (k >= b + 2 && s[k - 1] == '\n' && s[k - 2] == '\r') k -= 2;
  dashes = k - 1;
  return k >= b + 1 && s[k - 1] == '-';
}

// Does the trimmed token s[b, e) begin with "!--" as the scan sees it? Sets after to the
// offset just past those three bytes.
POLDERIX_ALWAYS_INLINE bool BeginsWithCommentOpen(const char* s, size_t b, size_t e,
                                                  size_t& after) {
  if (s[b] != '!') return false;
  size_t i = b + 1;
  for (int dash = 0; dash < 2; ++dash) {
    while (IsPair(s, i, e)) i += 2;
    if (i >= e || s[i] != '-') return false;
    ++i;
  }
  after = i;
  return true;
}

// The token scan: fills table with N entries and returns N; with kLines, markup as well.
template <bool kLines>
POLDERIX_ALWAYS_INLINE int32_t Scan(std::string_view text, ReaderScratch& scratch,
                                    ElementTable& table, DefinitionMarkup* markup) {
  const char* s = text.data();
  const size_t n = text.size();
  std::string& path = scratch.path;
  std::vector<size_t>& cuts = scratch.cuts;
  path.clear();

  // The comment rules matter only where "!--" occurs in the text as the scan sees it, and
  // that needs a "!" in the file.
  const bool commentRules = std::memchr(s, '!', n) != nullptr;
  bool inComment = false;
  int64_t depth = 0;
  size_t count = 0;

  size_t lineScanned = 0;  // LF bytes of s[0, lineScanned) are counted in lineFeeds
  size_t lineFeeds = 0;
  // For the markup: the element open at each depth 1..depth, numbered from 0 in the order
  // of their start tags, and where the last comment began.
  std::vector<int64_t> open;
  int64_t nextElement = 0;
  size_t commentStart = 0;
  if constexpr (kLines) *markup = DefinitionMarkup();

  const size_t pathBudget = ElementPathBudget(n);
  size_t pathBytes = 0;

  const ByteMarks& marks = scratch.marks;
  for (size_t w = 0; w < marks.delims.size(); ++w) {
    for (uint64_t ends = marks.afterText[w]; ends != 0; ends &= ends - 1) {
      const size_t t = 64 * w + static_cast<size_t>(std::countr_zero(ends));
      const bool isTag = s[t] == '>';
      const size_t pos = TokenStart(marks.delims, t);
      const size_t e = TrimmedEnd(marks.kept.data(), pos, t);
      const size_t b = TrimmedBegin(s, pos, e);

      if (commentRules) {
        size_t after = 0;
        size_t dashes = 0;
        if (e > b && s[b] == '!' && BeginsWithCommentOpen(s, b, e, after)) {
          // A comment whole in one token needs five bytes: its closing dashes lie past the
          // opening ones.
          inComment = !(EndsWithDashes(s, b, e, dashes) && dashes >= after);
          if constexpr (kLines) commentStart = b;
          continue;
        }
        if (inComment) {
          if (EndsWithDashes(s, b, e, dashes)) inComment = false;
          continue;
        }
      }
      if (e == b) continue;

      if (isTag) {
        const char first = s[b];
        const char last = s[e - 1];
        if (first == '?' && last == '?') continue;  // declaration or processing instruction
        if (first == '!') continue;                 // document type or CDATA
        if (last == '/') continue;                  // self-closing element
        if (first == '/') {
          if (depth >= 1) path.resize(cuts[static_cast<size_t>(depth) - 1]);
          --depth;
        } else {
          ++depth;
          if (depth >= 1) {
            const size_t d = static_cast<size_t>(depth);
            if constexpr (kLines) {
              if (open.size() < d) open.resize(d);
              open[d - 1] = nextElement++;
            }
            if (cuts.size() < d) cuts.resize(d);
            cuts[d - 1] = path.size();
            path.push_back('\\');
            // The name runs up to the first space or tab; deleted pairs are left out of it.
            const size_t nameEnd = FirstMarked(marks.nameStop.data(), b, e);
            if (nameEnd == e || s[nameEnd] == ' ' || s[nameEnd] == '\t') {
              path.append(s + b, nameEnd - b);
            } else {
              size_t i = b;
              while (i < e && s[i] != ' ' && s[i] != '\t') {
                if (IsPair(s, i, e)) {
                  i += 2;
                } else {
                  path.push_back(s[i]);
                  ++i;
                }
              }
            }
          }
        }
        continue;
      }

      pathBytes += path.size();
      if (pathBytes > pathBudget) {
        table.Paths.clear();
        table.Values.clear();
        if constexpr (kLines) {
          *markup = DefinitionMarkup();
          markup->PathsTooLarge = true;
        }
        return 0;
      }
      if (count == table.Paths.size()) Grow(table.Paths, scratch.spare);
      // Files of a folder are much alike: the entry often holds this path already.
      if (!SameBytes(table.Paths[count], path)) table.Paths[count].assign(path);
      PutEntry(table.Values, count, s, b, e, scratch.spare, marks.tabOrCr);
      ++count;
      if constexpr (kLines) {
        lineFeeds += static_cast<size_t>(std::count(s + lineScanned, s + b, '\n'));
        lineScanned = b;
        markup->Lines.push_back(static_cast<int32_t>(1 + lineFeeds));
        markup->Holders.push_back(depth >= 2 ? open[static_cast<size_t>(depth) - 2] : -1);
        markup->Spans.emplace_back(b, e);
      }
    }
  }
  if constexpr (kLines) {
    if (inComment) {
      markup->OpenCommentLine = static_cast<int32_t>(1 + std::count(s, s + commentStart, '\n'));
    }
  }

  Shrink(table.Paths, count, scratch.spare);
  Shrink(table.Values, count, scratch.spare);
  return static_cast<int32_t>(count);
}

// The scan with the markup apart, so that what the lint asks for takes nothing from the plain
// scan's room for inlining.
POLDERIX_NOINLINE int32_t ScanMarkedPlain(std::string_view text, ReaderScratch& scratch,
                                          ElementTable& table, DefinitionMarkup* markup) {
  return Scan<true>(text, scratch, table, markup);
}

int32_t ScanPlain(std::string_view text, ReaderScratch& scratch, ElementTable& table,
                  DefinitionMarkup* markup) {
  return markup != nullptr ? ScanMarkedPlain(text, scratch, table, markup)
                           : Scan<false>(text, scratch, table, nullptr);
}

// Bytes above the space are kept by both trims, and none of them is a delimiter's neighbour
// that a trim or a name has to look at more closely.
POLDERIX_ALWAYS_INLINE bool AboveSpace(char c) {
  return static_cast<unsigned char>(c) > static_cast<unsigned char>(' ');
}

// Copies size bytes, most often a few, without a library call for the short ones.
POLDERIX_ALWAYS_INLINE void CopyBytes(char* to, const char* from, size_t size) {
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

// Copies s[b, e) into target, which a file before most often left with room enough: a short
// copy in place, without the library's general assignment.
POLDERIX_ALWAYS_INLINE void AssignBytes(std::string& target, const char* s, size_t b, size_t e) {
  const size_t size = e - b;
  if (size > target.size() || size > 16) {
    target.assign(s + b, size);
    return;
  }
  target.resize(size);  // never longer: no fill
  CopyBytes(target.data(), s + b, size);
}

// The token scan of Scan<false>, tuned for the many small tokens of a definition: the trims
// and the comment rules looked at only where a token's end bytes ask for it, the path kept in
// a buffer of the scratch's own room (a file's path never exceeds its size and a half: each
// start tag adds at most its own bytes and one backslash), and short values copied in place.
// The plain scan is its reference (ReaderPath::Plain, and the tests).
int32_t ScanTuned(std::string_view text, ReaderScratch& scratch, ElementTable& table) {
  const char* s = text.data();
  const size_t n = text.size();
  std::string& pathRoom = scratch.path;
  const size_t pathRoomNeeded = n + n / 2 + 1;
  if (pathRoom.size() < pathRoomNeeded) pathRoom.resize(pathRoomNeeded);
  char* path = pathRoom.data();
  size_t pathSize = 0;
  std::vector<size_t>& cuts = scratch.cuts;

  const bool commentRules = std::memchr(s, '!', n) != nullptr;
  bool inComment = false;
  int64_t depth = 0;
  size_t count = 0;
  const size_t pathBudget = ElementPathBudget(n);
  size_t pathBytes = 0;
  std::vector<std::string>& paths = table.Paths;
  std::vector<std::string>& values = table.Values;

  // The marks through pointers of their own: the bytes the scan writes cannot move them.
  const ByteMarks& marks = scratch.marks;
  const size_t words = marks.delims.size();
  const uint64_t* const delimMarks = marks.delims.data();
  const uint64_t* const afterText = marks.afterText.data();
  const uint64_t* const kept = marks.kept.data();
  const uint64_t* const nameStop = marks.nameStop.data();
  const uint64_t* const tabOrCr = marks.tabOrCr.data();
  size_t afterWords = 0;  // past the last delimiter of the words before w; 0 when none
  for (size_t w = 0; w < words; ++w) {
    const uint64_t delims = delimMarks[w];
    for (uint64_t ends = afterText[w]; ends != 0; ends &= ends - 1) {
      const int bit = std::countr_zero(ends);
      const size_t t = 64 * w + static_cast<size_t>(bit);
      // Past the delimiter before t: in this word, or the last of the words before.
      const uint64_t before = delims & ((uint64_t{1} << bit) - 1);
      const size_t pos =
          before != 0 ? 64 * w + 64 - static_cast<size_t>(std::countl_zero(before)) : afterWords;
      // The token keeps a byte, so t - 1 is one of its own.
      const size_t e = AboveSpace(s[t - 1]) ? t : TrimmedEnd(kept, pos, t);
      const size_t b = AboveSpace(s[pos]) ? pos : TrimmedBegin(s, pos, e);

      if (commentRules) {
        size_t after = 0;
        size_t dashes = 0;
        if (s[b] == '!' && BeginsWithCommentOpen(s, b, e, after)) {
          inComment = !(EndsWithDashes(s, b, e, dashes) && dashes >= after);
          continue;
        }
        if (inComment) {
          if (EndsWithDashes(s, b, e, dashes)) inComment = false;
          continue;
        }
      }

      if (s[t] == '>') {
        const char first = s[b];
        const char last = s[e - 1];
        if (last == '/' || first == '!' || (first == '?' && last == '?')) continue;
        if (first == '/') {
          if (depth >= 1) pathSize = cuts[static_cast<size_t>(depth) - 1];
          --depth;
          continue;
        }
        ++depth;
        if (depth < 1) continue;
        const size_t d = static_cast<size_t>(depth);
        if (cuts.size() < d) cuts.resize(d);
        cuts[d - 1] = pathSize;
        path[pathSize++] = '\\';
        const size_t nameEnd = FirstMarked(nameStop, b, e);
        if (nameEnd == e || s[nameEnd] == ' ' || s[nameEnd] == '\t') {
          CopyBytes(path + pathSize, s + b, nameEnd - b);
          pathSize += nameEnd - b;
        } else {
          for (size_t i = b; i < e && s[i] != ' ' && s[i] != '\t';) {
            if (IsPair(s, i, e)) {
              i += 2;
            } else {
              path[pathSize++] = s[i++];
            }
          }
        }
        continue;
      }

      pathBytes += pathSize;
      if (pathBytes > pathBudget) {
        paths.clear();
        values.clear();
        return 0;
      }
      if (count == paths.size()) Grow(paths, scratch.spare);
      // Files of a folder are much alike: the entry often holds this path already.
      const std::string_view current(path, pathSize);
      if (!SameBytes(paths[count], current)) AssignBytes(paths[count], path, 0, pathSize);
      if (count == values.size()) Grow(values, scratch.spare);
      if (FirstMarked(tabOrCr, b, e) == e) {
        AssignBytes(values[count], s, b, e);
      } else {
        PutEntry(values, count, s, b, e, scratch.spare, marks.tabOrCr);
      }
      ++count;
    }
    if (delims != 0) afterWords = 64 * w + 64 - static_cast<size_t>(std::countl_zero(delims));
  }
  Shrink(paths, count, scratch.spare);
  Shrink(values, count, scratch.spare);
  return static_cast<int32_t>(count);
}

// The tuned scan for texts of these sizes; below them the plain one is as fast, and above
// them the room of the path buffer would no longer be small.
constexpr size_t kTunedScanFrom = 256;
constexpr size_t kTunedScanUpTo = size_t{1} << 20;

int32_t ScanText(std::string_view text, ReaderScratch& scratch, ElementTable& table,
                 DefinitionMarkup* markup, ReaderPath path) {
  if (markup == nullptr && path == ReaderPath::Best && text.size() >= kTunedScanFrom &&
      text.size() <= kTunedScanUpTo) {
    return ScanTuned(text, scratch, table);
  }
  return ScanPlain(text, scratch, table, markup);
}

int32_t ParseInMemory(std::string_view text, ReaderScratch& scratch, ElementTable& table,
                      DefinitionMarkup* markup, ReaderPath path) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return 0;
  size_t opens = 0;
  size_t closes = 0;
  MarkBytes(text, scratch.marks, opens, closes, path);
  if (opens != closes) return 0;  // the table stays as it was
  return ScanText(text, scratch, table, markup, path);
}

// The marks, paths and table grow with the file: a file whose table does not fit in the
// memory left is refused like an unreadable one, its table emptied and the room handed back.
int32_t Parse(std::string_view text, ReaderScratch& scratch, ElementTable& table,
              DefinitionMarkup* markup, bool& outOfMemory, ReaderPath path = ReaderPath::Best) {
  try {
    return ParseInMemory(text, scratch, table, markup, path);
  } catch (const std::bad_alloc&) {
    std::vector<std::string>().swap(table.Paths);
    std::vector<std::string>().swap(table.Values);
    if (markup != nullptr) *markup = DefinitionMarkup();
    std::string().swap(scratch.path);
    std::vector<size_t>().swap(scratch.cuts);
    scratch.marks = ByteMarks();
    std::vector<std::string>().swap(scratch.spare);
    outOfMemory = true;
    return 0;
  }
}

}  // namespace

size_t ElementPathBudget(size_t fileSize) {
  constexpr size_t kFloor = size_t{256} << 20;
  return fileSize > kFloor / 4 ? 4 * fileSize : kFloor;
}

int32_t CountChar(std::string_view text, char c) {
  const auto count = std::count(text.begin(), text.end(), c);
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table) {
  return ParseDefinition(fileBytes, table, static_cast<DefinitionMarkup*>(nullptr));
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table, DefinitionMarkup* markup) {
  return ParseDefinition(fileBytes, table, markup, ReaderPath::Best);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table, DefinitionMarkup* markup,
                        ReaderPath path) {
  bool outOfMemory = false;
  const ScratchLease lease;
  if (lease.Get() == nullptr) return 0;
  return Parse(fileBytes, *lease.Get(), table, markup, outOfMemory, path);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table,
                        std::vector<int32_t>* entryLines) {
  if (entryLines == nullptr) return ParseDefinition(fileBytes, table);
  // The lines follow the table: unchanged when the balance test leaves it unchanged.
  DefinitionMarkup markup;
  markup.Lines = std::move(*entryLines);
  const int32_t result = ParseDefinition(fileBytes, table, &markup);
  *entryLines = std::move(markup.Lines);
  return result;
}

int32_t ReadDefinition(const std::string& folder, const std::string& fileName,
                       ElementTable& table) {
  int32_t count = 0;
  StartFault fault = StartFault::None;
  ReadDefinition(folder, fileName, table, count, {}, fault);
  return count;
}

StartFault FileStartFault(std::string_view fileBytes) {
  const char* s = fileBytes.data();
  const size_t n = fileBytes.size();
  for (const void* lf = std::memchr(s, '\n', n); lf != nullptr;) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - s);
    if (at == 0 || s[at - 1] != '\r') return StartFault::BareLineFeed;
    lf = at + 1 < n ? std::memchr(s + at + 1, '\n', n - at - 1) : nullptr;
  }
  return fileBytes.starts_with("\xEF\xBB\xBF") ? StartFault::ByteOrderMark : StartFault::None;
}

Result ReadDefinition(const std::string& folder, const std::string& fileName, ElementTable& table,
                      int32_t& count, std::string_view root, StartFault& fault) {
  count = 0;
  fault = StartFault::None;
  Result outcome;
  const ScratchLease lease;
  if (lease.Get() == nullptr) {
    outcome.Fail(ErrorKind::OutOfMemory, "out of memory");
    return outcome;
  }
  ReaderScratch& scratch = *lease.Get();
  if (Result read = ReadRegularFile(folder, fileName, scratch.file); !read) return read;
  bool outOfMemory = false;
  const int32_t n = Parse(scratch.file, scratch, table, nullptr, outOfMemory);
  if (outOfMemory) {
    outcome.Fail(ErrorKind::OutOfMemory, "out of memory");
    return outcome;
  }
  if (n > 0 && !root.empty() && !std::string_view(table.Paths[0]).starts_with(root)) {
    fault = FileStartFault(scratch.file);
  }
  count = n;
  return outcome;
}

void ReleaseReaderRoom() {
  for (ScratchShelf& shelf : shelves) {
    delete shelf.scratch.exchange(nullptr, std::memory_order_acq_rel);
  }
  ReaderScratch* list;
  {
    std::lock_guard<std::mutex> lock(freeScratchMutex);
    list = freeScratch;
    freeScratch = nullptr;
  }
  while (list != nullptr) {
    ReaderScratch* next = list->nextFree;
    delete list;
    list = next;
  }
}

}  // namespace polderix
