#include "reader/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/platform.h"

namespace polderix {

namespace {

// Buffers kept from one call to the next, so that reading file after file reuses their room
// instead of allocating it anew. Nothing in them carries over between calls: every call
// overwrites what it uses.
struct ReaderScratch {
  std::string text;           // the file, normalised in place
  std::string path;           // "\name" of every open element at positions 1..depth
  std::vector<size_t> cuts;   // cuts[d - 1]: length of path before the name at depth d
  std::vector<size_t> joins;  // offsets in text where a CR LF was deleted (line numbers only)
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
  ReleaseIfHuge(scratch.text);
  ReleaseIfHuge(scratch.path);
  ReleaseIfHuge(scratch.cuts);
  ReleaseIfHuge(scratch.joins);
}

void TabsToSpaces(char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = s[i] == '\t' ? ' ' : s[i];
}

// Deletes every CR LF pair and turns every tab into a space, in one left-to-right pass over
// text. A pair is only ever looked for in the bytes as they stood, so a CR LF that comes
// together by deleting another pair stays (CR CR LF LF becomes CR LF). With kJoins, joins
// receives, for each deleted pair, the offset in the new text of the byte that followed it.
template <bool kJoins>
void Normalise(std::string& text, std::vector<size_t>& joins) {
  char* s = text.data();
  const size_t n = text.size();
  const bool tabs = std::memchr(s, '\t', n) != nullptr;
  size_t r = 0;  // next byte to read
  size_t w = 0;  // next byte to write; never beyond r
  while (r < n) {
    const void* cr = std::memchr(s + r, '\r', n - r);
    const size_t end = cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - s) : n;
    const size_t len = end - r;
    if (w != r) std::memmove(s + w, s + r, len);
    if (tabs) TabsToSpaces(s + w, len);
    w += len;
    r = end;
    if (r == n) break;
    if (r + 1 < n && s[r + 1] == '\n') {
      if constexpr (kJoins) joins.push_back(w);
      r += 2;
    } else {
      s[w++] = '\r';
      ++r;
    }
  }
  text.resize(w);
}

// How many bytes of s are '<' and how many are '>', in one pass. Counted in blocks small
// enough for byte-wide counters, which the compiler keeps in vector registers.
void CountDelimiters(std::string_view text, size_t& opens, size_t& closes) {
  constexpr size_t kLanes = 16;
  constexpr size_t kBlock = kLanes * 255;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  opens = 0;
  closes = 0;
  while (n >= kLanes) {
    const size_t block = (n < kBlock ? n : kBlock) / kLanes * kLanes;
    unsigned char lt[kLanes] = {};
    unsigned char gt[kLanes] = {};
    for (size_t i = 0; i < block; i += kLanes) {
      for (size_t j = 0; j < kLanes; ++j) {
        lt[j] = static_cast<unsigned char>(lt[j] + (s[i + j] == '<'));
        gt[j] = static_cast<unsigned char>(gt[j] + (s[i + j] == '>'));
      }
    }
    for (size_t j = 0; j < kLanes; ++j) {
      opens += lt[j];
      closes += gt[j];
    }
    s += block;
    n -= block;
  }
  for (size_t i = 0; i < n; ++i) {
    opens += s[i] == '<';
    closes += s[i] == '>';
  }
}

// Offset of the first '<' or '>' of s at or after from, or n when there is none. Eight bytes
// at a time: a byte is '<' or '>' exactly when it becomes 0x3E with bit 1 set, and the lowest
// zero byte of the xor with 0x3E is found without false alarms below it.
size_t NextDelimiter(const char* s, size_t n, size_t from) {
  size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    while (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, s + i, 8);
      const uint64_t x = (v | (kOnes * 0x02)) ^ (kOnes * '>');
      const uint64_t zero = (x - kOnes) & ~x & kHighs;
      if (zero != 0) return i + static_cast<size_t>(std::countr_zero(zero) / 8);
      i += 8;
    }
  }
  while (i < n && s[i] != '<' && s[i] != '>') ++i;
  return i;
}

void PutEntry(std::vector<std::string>& list, size_t i, const char* data, size_t size) {
  if (i < list.size()) {
    list[i].assign(data, size);
  } else {
    list.emplace_back(data, size);
  }
}

// The token scan over the normalised text: fills table with N entries and returns N.
template <bool kLines>
int32_t Scan(ReaderScratch& scratch, ElementTable& table, std::vector<int32_t>* entryLines) {
  const char* s = scratch.text.data();
  const size_t n = scratch.text.size();
  std::string& path = scratch.path;
  std::vector<size_t>& cuts = scratch.cuts;
  path.clear();

  const bool commentRules = std::string_view(scratch.text).find("!--") != std::string_view::npos;
  bool inComment = false;
  int64_t depth = 0;
  size_t count = 0;

  // Line numbers: LF bytes of the text before lineScanned, and joins passed so far.
  size_t lineScanned = 0;
  size_t lineFeeds = 0;
  size_t joinsPassed = 0;
  if constexpr (kLines) entryLines->clear();

  size_t pos = 0;
  for (;;) {
    const size_t t = NextDelimiter(s, n, pos);
    if (t == n) break;
    const bool isTag = s[t] == '>';
    // The token is [b, e), trimmed: trailing spaces and zero bytes, then leading spaces.
    size_t b = pos;
    size_t e = t;
    pos = t + 1;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    if (e > b) {
      while (s[b] == ' ') ++b;
    }
    const char* token = s + b;
    const size_t len = e - b;

    if (commentRules) {
      if (len >= 3 && token[0] == '!' && token[1] == '-' && token[2] == '-') {
        inComment = !(len >= 5 && token[len - 2] == '-' && token[len - 1] == '-');
        continue;
      }
      if (inComment) {
        if (len >= 2 && token[len - 2] == '-' && token[len - 1] == '-') inComment = false;
        continue;
      }
    }
    if (len == 0) continue;

    if (isTag) {
      const char first = token[0];
      const char last = token[len - 1];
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
          const void* space = std::memchr(token, ' ', len);
          const size_t nameLen =
              space != nullptr ? static_cast<size_t>(static_cast<const char*>(space) - token) : len;
          path.push_back('\\');
          path.append(token, nameLen);
        }
      }
      continue;
    }

    PutEntry(table.Paths, count, path.data(), path.size());
    PutEntry(table.Values, count, token, len);
    ++count;
    if constexpr (kLines) {
      lineFeeds += static_cast<size_t>(std::count(s + lineScanned, s + b, '\n'));
      lineScanned = b;
      const std::vector<size_t>& joins = scratch.joins;
      while (joinsPassed < joins.size() && joins[joinsPassed] <= b) ++joinsPassed;
      entryLines->push_back(static_cast<int32_t>(1 + lineFeeds + joinsPassed));
    }
  }

  table.Paths.resize(count);
  table.Values.resize(count);
  return static_cast<int32_t>(count);
}

// Parses scratch.text, which holds the file's bytes; the text is normalised in place.
int32_t ParseScratch(ReaderScratch& scratch, ElementTable& table,
                     std::vector<int32_t>* entryLines) {
  const std::string& text = scratch.text;
  int32_t result = 0;
  size_t opens = 0;
  size_t closes = 0;
  if (text.size() <= static_cast<size_t>(INT32_MAX)) CountDelimiters(text, opens, closes);
  if (text.size() > static_cast<size_t>(INT32_MAX) || opens != closes) {
    // Outside what a definition can be, or unbalanced: the table stays as it was.
  } else if (entryLines != nullptr) {
    scratch.joins.clear();
    Normalise<true>(scratch.text, scratch.joins);
    result = Scan<true>(scratch, table, entryLines);
  } else {
    Normalise<false>(scratch.text, scratch.joins);
    result = Scan<false>(scratch, table, nullptr);
  }
  ReleaseHugeScratch(scratch);
  return result;
}

}  // namespace

int32_t CountChar(std::string_view text, char c) {
  const auto count = std::count(text.begin(), text.end(), c);
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table) {
  return ParseDefinition(fileBytes, table, nullptr);
}

int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table,
                        std::vector<int32_t>* entryLines) {
  if (fileBytes.size() > static_cast<size_t>(INT32_MAX)) return 0;
  ReaderScratch& scratch = Scratch();
  scratch.text.assign(fileBytes.data(), fileBytes.size());
  return ParseScratch(scratch, table, entryLines);
}

int32_t ReadDefinition(const std::string& fileName, ElementTable& table) {
  ReaderScratch& scratch = Scratch();
  if (!ReadRegularFile(fileName, scratch.text)) {
    ReleaseHugeScratch(scratch);
    return 0;
  }
  return ParseScratch(scratch, table, nullptr);
}

}  // namespace polderix
