#include "reader/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Buffers kept from one call to the next, so that reading file after file reuses their room
// instead of allocating it anew. Nothing in them carries over between calls: every call
// overwrites what it uses.
struct ReaderScratch {
  std::string file;              // the bytes of the file ReadDefinition reads
  std::string path;              // "\name" of every open element at positions 1..depth
  std::vector<size_t> cuts;      // cuts[d - 1]: length of path before the name at depth d
  std::vector<uint64_t> delims;  // where the '<' and '>' of the text stand, a bit a byte
};

ReaderScratch& Scratch() {
  thread_local ReaderScratch scratch;
  return scratch;
}

// Room above this is handed back after the call rather than kept for the next file.
constexpr size_t kKeepRoom = size_t{64} << 20;

template <typename Buffer>
void ReleaseIfHuge(Buffer& buffer) {
  if (buffer.capacity() * sizeof(buffer[0]) > kKeepRoom) Buffer().swap(buffer);
}

void ReleaseHugeScratch(ReaderScratch& scratch) {
  ReleaseIfHuge(scratch.file);
  ReleaseIfHuge(scratch.path);
  ReleaseIfHuge(scratch.cuts);
  ReleaseIfHuge(scratch.delims);
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
constexpr uint64_t kHighs = ~kLows;

uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

int PopCount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * kOnes) >> 56);
}

// Bit i of lt is set when byte i of the 64 bytes at p is '<', of gt when it is '>'.
void MarkBlock(const char* p, uint64_t& lt, uint64_t& gt) {
#if defined(__SSE2__)
  const __m128i opens = _mm_set1_epi8('<');
  const __m128i closes = _mm_set1_epi8('>');
  lt = 0;
  gt = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    lt |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, opens)))} << (16 * k);
    gt |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, closes)))} << (16 * k);
  }
#else
  lt = 0;
  gt = 0;
  for (int k = 0; k < 64; ++k) {
    lt |= uint64_t{p[k] == '<'} << k;
    gt |= uint64_t{p[k] == '>'} << k;
  }
#endif
}

// One pass over the text: marks where every '<' and '>' stands (bit i of delims[i / 64] for
// byte i, no bit past the end) and counts the bytes of each kind.
void MarkDelimiters(std::string_view text, std::vector<uint64_t>& delims, size_t& opens,
                    size_t& closes) {
  const size_t n = text.size();
  const size_t words = (n + 63) / 64;
  delims.resize(words);
  opens = 0;
  closes = 0;
  uint64_t lt = 0;
  uint64_t gt = 0;
  size_t w = 0;
  for (; w < n / 64; ++w) {
    MarkBlock(text.data() + 64 * w, lt, gt);
    opens += static_cast<size_t>(PopCount(lt));
    closes += static_cast<size_t>(PopCount(gt));
    delims[w] = lt | gt;
  }
  if (w < words) {
    char last[64] = {};
    std::memcpy(last, text.data() + 64 * w, n - 64 * w);
    MarkBlock(last, lt, gt);
    opens += static_cast<size_t>(PopCount(lt));
    closes += static_cast<size_t>(PopCount(gt));
    delims[w] = lt | gt;
  }
}

// Offset of the first '<' or '>' at or after from, or n when there is none.
size_t NextDelimiter(const std::vector<uint64_t>& delims, size_t n, size_t from) {
  size_t w = from / 64;
  if (w >= delims.size()) return n;
  uint64_t bits = delims[w] & (~uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == delims.size()) return n;
    bits = delims[w];
  }
  return w * 64 + static_cast<size_t>(std::countr_zero(bits));
}

// 0x80 in every byte of v that equals c, 0 in every other byte.
uint64_t BytesEqual(uint64_t v, unsigned char c) {
  const uint64_t x = v ^ (kOnes * c);
  return ~(((x & kLows) + kLows) | x) & kHighs;
}

uint64_t SpaceTabOrCr(uint64_t v) {
  return BytesEqual(v, ' ') | BytesEqual(v, '\t') | BytesEqual(v, '\r');
}

// Offset of the first space, tab or CR of s[b, e), or e when there is none. A tag is short:
// eight bytes at a time, the last ones in the word that ends at e.
size_t FirstSpaceTabOrCr(const char* s, size_t b, size_t e) {
  size_t i = b;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= e; i += 8) {
      const uint64_t m = SpaceTabOrCr(Load8(s + i));
      if (m != 0) return i + static_cast<size_t>(std::countr_zero(m) / 8);
    }
    if (i < e && e >= 8) {
      const size_t start = e - 8;
      const uint64_t m = SpaceTabOrCr(Load8(s + start)) & (~uint64_t{0} << (8 * (i - start)));
      return m != 0 ? start + static_cast<size_t>(std::countr_zero(m) / 8) : e;
    }
  }
  while (i < e && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') ++i;
  return i;
}

bool IsPair(const char* s, size_t i, size_t end) {
  return i + 1 < end && s[i] == '\r' && s[i + 1] == '\n';
}

void TabsToSpaces(char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = s[i] == '\t' ? ' ' : s[i];
}

// Puts s[b, e) into entry i of list, reusing the room of the string already there. When the
// bytes hold a CR or a tab, they are put as the scan sees them: pairs deleted, tabs as spaces.
void PutEntry(std::vector<std::string>& list, size_t i, const char* s, size_t b, size_t e) {
  if (i == list.size()) list.emplace_back();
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

// The end of the token s[b, e) after the trailing trim, e being a delimiter's offset:
// trailing spaces (tabs as spaces) and zero bytes go, and deleted pairs with them. The last byte
// that stays is a byte the scan sees.
size_t TrimmedEnd(const char* s, size_t b, size_t e) {
  for (;;) {
    if (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\0')) {
      --e;
    } else if (e >= b + 2 && s[e - 1] == '\n' && s[e - 2] == '\r') {
      e -= 2;
    } else {
      return e;
    }
  }
}

// The start of the token s[b, e) after the leading trim, e > b being its end after the
// trailing trim: leading spaces (tabs as spaces) go, and deleted pairs with them.
size_t TrimmedBegin(const char* s, size_t b, size_t e) {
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
bool EndsWithDashes(const char* s, size_t b, size_t e, size_t& dashes) {
  if (e - b < 2 || s[e - 1] != '-') return false;
  size_t k = e - 1;  // the byte before it, past any deleted pairs
  while (k >= b + 2 && s[k - 1] == '\n' && s[k - 2] == '\r') k -= 2;
  dashes = k - 1;
  return k >= b + 1 && s[k - 1] == '-';
}

// Does the trimmed token s[b, e) begin with "!--" as the scan sees it? Sets after to the
// offset just past those three bytes.
bool BeginsWithCommentOpen(const char* s, size_t b, size_t e, size_t& after) {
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

// The token scan: fills table with N entries and returns N.
template <bool kLines>
int32_t Scan(std::string_view text, ReaderScratch& scratch, ElementTable& table,
             std::vector<int32_t>* entryLines) {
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
  if constexpr (kLines) entryLines->clear();

  const size_t pathBudget = ElementPathBudget(n);
  size_t pathBytes = 0;

  size_t pos = 0;
  for (;;) {
    const size_t t = NextDelimiter(scratch.delims, n, pos);
    if (t == n) break;
    const bool isTag = s[t] == '>';
    const size_t e = TrimmedEnd(s, pos, t);
    const size_t b = e > pos ? TrimmedBegin(s, pos, e) : pos;
    pos = t + 1;

    if (commentRules) {
      size_t after = 0;
      size_t dashes = 0;
      if (e > b && s[b] == '!' && BeginsWithCommentOpen(s, b, e, after)) {
        // A comment whole in one token needs five bytes: its closing dashes lie past the
        // opening ones.
        inComment = !(EndsWithDashes(s, b, e, dashes) && dashes >= after);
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
          if (cuts.size() < d) cuts.resize(d);
          cuts[d - 1] = path.size();
          path.push_back('\\');
          // The name runs up to the first space or tab; deleted pairs are left out of it.
          size_t nameEnd = FirstSpaceTabOrCr(s, b, e);
          if (nameEnd == e || s[nameEnd] != '\r') {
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
      if constexpr (kLines) entryLines->clear();
      return 0;
    }
    if (count == table.Paths.size()) table.Paths.emplace_back();
    table.Paths[count].assign(path);
    PutEntry(table.Values, count, s, b, e);
    ++count;
    if constexpr (kLines) {
      lineFeeds += static_cast<size_t>(std::count(s + lineScanned, s + b, '\n'));
      lineScanned = b;
      entryLines->push_back(static_cast<int32_t>(1 + lineFeeds));
    }
  }

  table.Paths.resize(count);
  table.Values.resize(count);
  return static_cast<int32_t>(count);
}

int32_t ParseInMemory(std::string_view text, ReaderScratch& scratch, ElementTable& table,
                      std::vector<int32_t>* entryLines) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return 0;
  size_t opens = 0;
  size_t closes = 0;
  MarkDelimiters(text, scratch.delims, opens, closes);
  if (opens != closes) return 0;  // the table stays as it was
  return entryLines != nullptr ? Scan<true>(text, scratch, table, entryLines)
                               : Scan<false>(text, scratch, table, nullptr);
}

// The marks, paths and table grow with the file: a file whose table does not fit in the
// memory left is refused like an unreadable one, its table emptied and the room handed back.
int32_t Parse(std::string_view text, ReaderScratch& scratch, ElementTable& table,
              std::vector<int32_t>* entryLines) {
  try {
    return ParseInMemory(text, scratch, table, entryLines);
  } catch (const std::bad_alloc&) {
    std::vector<std::string>().swap(table.Paths);
    std::vector<std::string>().swap(table.Values);
    if (entryLines != nullptr) std::vector<int32_t>().swap(*entryLines);
    std::string().swap(scratch.path);
    std::vector<size_t>().swap(scratch.cuts);
    std::vector<uint64_t>().swap(scratch.delims);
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
  return ParseDefinition(fileBytes, table, nullptr);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table,
                        std::vector<int32_t>* entryLines) {
  ReaderScratch& scratch = Scratch();
  const int32_t result = Parse(fileBytes, scratch, table, entryLines);
  ReleaseHugeScratch(scratch);
  return result;
}

int32_t ReadDefinition(const std::string& fileName, ElementTable& table) {
  ReaderScratch& scratch = Scratch();
  int32_t result = 0;
  if (ReadRegularFile(fileName, scratch.file))
    result = Parse(scratch.file, scratch, table, nullptr);
  ReleaseHugeScratch(scratch);
  return result;
}

}  // namespace polderix
