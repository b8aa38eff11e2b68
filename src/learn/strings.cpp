#include <algorithm>
#include <array>
#include <cstring>

#include "learn/learn.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr uint64_t kBase = 0x100000001B3ull;

inline unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// The power kBase^length, by which the byte leaving a gram is taken out of its hash.
uint64_t Power(int32_t length) {
  uint64_t p = 1;
  for (int32_t i = 0; i < length; ++i) p *= kBase;
  return p;
}

// For every byte: the byte folded (a to z as A to Z) when it may stand in a string, else 0.
constexpr auto kStringTable = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0x20; c <= 0x7E; ++c) {
    if (c == '<' || c == '>' || c == '\'') continue;
    t[static_cast<size_t>(c)] = static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  return t;
}();

// Calls found(hash, start) for every gram of length bytes of string bytes in text, folded, in
// order of start; found returns false to stop. table gives each byte folded, or 0 for a byte
// no gram looked for holds. Where the last byte of a window cannot stand in a
// string, no gram holds it, and the search leaps past it: binary data is passed over fast.
template <typename Found>
void ForEachGram(std::string_view text, int32_t length, const std::array<unsigned char, 256>& table,
                 Found&& found) {
  const size_t l = static_cast<size_t>(length);
  const uint64_t out = Power(length);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i + l <= n) {
    if (table[p[i + l - 1]] == 0) {
      i += l;
      continue;
    }
    // The start of the run of string bytes that ends the window.
    size_t j = i + l - 1;
    while (j > i && table[p[j - 1]] != 0) --j;
    if (j > i) {
      i = j;
      continue;
    }
    uint64_t hash = 0;
    for (size_t k = i; k < i + l; ++k) hash = hash * kBase + table[p[k]];
    if (!found(hash, i)) return;
    size_t k = i + l;
    while (k < n && table[p[k]] != 0) {
      hash = hash * kBase + table[p[k]] - out * table[p[k - l]];
      if (!found(hash, k + 1 - l)) return;
      ++k;
    }
    i = k + 1;
  }
}

template <typename Found>
void ForEachGram(std::string_view text, int32_t length, Found&& found) {
  ForEachGram(text, length, kStringTable, found);
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// The table, and the bytes the grams hold (in either letter case) for ForEachGram.
void BuildTable(StringGrams& g) {
  g.Bytes.fill(0);
  for (const uint32_t at : g.At) {
    for (size_t k = 0; k < static_cast<size_t>(g.Length); ++k) {
      const auto c = static_cast<unsigned char>(g.Reference[at + k]);
      g.Bytes[c] = c;
      if (c >= 'A' && c <= 'Z') g.Bytes[c + 32u] = c;
    }
  }
  // Every two neighbouring bytes of a gram, in either letter case.
  g.Pairs.assign(1024, 0);
  const auto cases = [](unsigned char c, unsigned char out[2]) {
    out[0] = c;
    out[1] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  };
  for (const uint32_t at : g.At) {
    for (size_t k = 0; k + 1 < static_cast<size_t>(g.Length); ++k) {
      unsigned char a[2], b[2];
      cases(static_cast<unsigned char>(g.Reference[at + k]), a);
      cases(static_cast<unsigned char>(g.Reference[at + k + 1]), b);
      for (const unsigned char x : a) {
        for (const unsigned char y : b) {
          const size_t key = size_t{x} << 8 | y;
          g.Pairs[key >> 6] |= uint64_t{1} << (key & 63);
        }
      }
    }
  }
  size_t size = 16;
  while (size < g.Hashes.size() * 2) size *= 2;
  g.Table.assign(size, 0);
  g.Mask = static_cast<uint32_t>(size - 1);
  for (size_t i = 0; i < g.Hashes.size(); ++i) {
    uint32_t at = static_cast<uint32_t>(Mix(g.Hashes[i])) & g.Mask;
    while (g.Table[at] != 0) at = (at + 1) & g.Mask;
    g.Table[at] = static_cast<uint32_t>(i + 1);
  }
}

// The index in Hashes of hash, or -1.
inline int64_t Lookup(const StringGrams& g, uint64_t hash) {
  uint32_t at = static_cast<uint32_t>(Mix(hash)) & g.Mask;
  for (;;) {
    const uint32_t v = g.Table[at];
    if (v == 0) return -1;
    if (g.Hashes[v - 1] == hash) return v - 1;
    at = (at + 1) & g.Mask;
  }
}

}  // namespace

bool StringByte(unsigned char c) {
  return kStringTable[c] != 0;
}

std::string FoldCase(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

StringGrams StartStringGrams(std::string_view head, int32_t minLength) {
  StringGrams g;
  g.Length = std::max<int32_t>(minLength, 1);
  g.Reference = FoldCase(head);
  std::vector<std::pair<uint64_t, uint32_t>> grams;
  ForEachGram(g.Reference, g.Length, [&](uint64_t hash, size_t at) {
    grams.emplace_back(hash, static_cast<uint32_t>(at));
    return true;
  });
  std::sort(grams.begin(), grams.end());
  for (size_t i = 0; i < grams.size(); ++i) {
    if (i > 0 && grams[i].first == grams[i - 1].first) continue;
    g.Hashes.push_back(grams[i].first);
    g.At.push_back(grams[i].second);
  }
  BuildTable(g);
  g.Samples = 1;
  return g;
}

bool GramsHeld(const StringGrams& grams, std::string_view head, std::vector<char>& held) {
  held.assign(grams.Hashes.size(), 0);
  size_t left = grams.Hashes.size();
  if (left == 0) return true;
  ForEachGram(head, grams.Length, grams.Bytes, [&](uint64_t hash, size_t) {
    const int64_t k = Lookup(grams, hash);
    if (k >= 0 && held[static_cast<size_t>(k)] == 0) {
      held[static_cast<size_t>(k)] = 1;
      if (--left == 0) return false;
    }
    return true;
  });
  return left == 0;
}

void KeepGrams(StringGrams& grams, const std::vector<char>& held, int64_t samples) {
  size_t w = 0;
  for (size_t i = 0; i < grams.Hashes.size(); ++i) {
    if (i < held.size() && held[i] != 0) {
      grams.At[w] = grams.At[i];
      grams.Hashes[w++] = grams.Hashes[i];
    }
  }
  const bool shrunk = w != grams.Hashes.size();
  grams.Hashes.resize(w);
  grams.At.resize(w);
  if (shrunk) BuildTable(grams);
  grams.Samples += samples;
}

void HeldGramPlaces(const StringGrams& grams, std::string_view head,
                    std::vector<uint32_t>& places) {
  places.clear();
  if (grams.Hashes.empty()) return;
  const auto scan = [&](size_t from, size_t to) {
    ForEachGram(head.substr(from, to - from), grams.Length, grams.Bytes,
                [&](uint64_t hash, size_t at) {
                  if (Lookup(grams, hash) >= 0) places.push_back(static_cast<uint32_t>(from + at));
                  return true;
                });
  };
  const size_t l = static_cast<size_t>(grams.Length);
  if (l < 2 || grams.Pairs.empty()) {
    scan(0, head.size());
    return;
  }
  // Only where every two neighbouring bytes are two neighbours of some gram can a gram stand:
  // where the last two of a window are not, no window holding both is looked at.
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const size_t n = head.size();
  const auto pair = [&](size_t at) {  // bytes at and at + 1
    const size_t k = size_t{p[at]} << 8 | p[at + 1];
    return (grams.Pairs[k >> 6] >> (k & 63) & 1) != 0;
  };
  size_t done = 0;  // bytes before this are looked at
  size_t e = l - 1;
  while (e < n) {
    if (!pair(e - 1)) {
      e += l - 1;
      continue;
    }
    size_t start = e - 1;
    while (start > done && pair(start - 1)) --start;
    size_t end = e + 1;
    while (end < n && pair(end - 1)) ++end;
    if (end - start >= l) scan(start, end);
    done = end;
    e = end + l - 1;
  }
}

double StringWeight(std::string_view s) {
  double weight = 0;
  for (size_t i = 0; i < s.size(); ++i) weight += (i > 0 && s[i] == s[i - 1]) ? 0.25 : 1.0;
  return weight;
}

std::vector<std::string> StringCandidates(const StringGrams& grams,
                                          const std::vector<LearnedPattern>& patterns) {
  std::vector<std::string> pieces;
  if (grams.Hashes.empty()) return pieces;
  const std::string_view ref = grams.Reference;
  const size_t length = static_cast<size_t>(grams.Length);
  // The reference's runs covered by grams still held.
  size_t runStart = 0;
  size_t runEnd = 0;  // runEnd == runStart: no run open
  size_t lastStart = 0;
  std::vector<std::pair<size_t, size_t>> runs;
  ForEachGram(ref, grams.Length, [&](uint64_t hash, size_t start) {
    if (Lookup(grams, hash) < 0) return true;
    // Only grams at consecutive places make a run that every sample holds gram by gram.
    const bool next = runEnd > runStart && start == lastStart + 1;
    lastStart = start;
    if (next) {
      runEnd = start + length;
    } else {
      if (runEnd > runStart) runs.emplace_back(runStart, runEnd);
      runStart = start;
      runEnd = start + length;
    }
    return true;
  });
  if (runEnd > runStart) runs.emplace_back(runStart, runEnd);
  std::vector<std::string> patternTexts;
  for (const LearnedPattern& p : patterns) patternTexts.push_back(FoldCase(p.Bytes));
  for (const auto& [a, b] : runs) {
    std::string piece(ref.substr(a, b - a));
    // The most telling window of a piece too long to keep whole.
    if (piece.size() > static_cast<size_t>(MaxStringLength)) {
      size_t best = 0;
      double bestWeight = -1;
      for (size_t at = 0; at + MaxStringLength <= piece.size(); ++at) {
        const double w = StringWeight(std::string_view(piece).substr(at, MaxStringLength));
        if (w > bestWeight) {
          bestWeight = w;
          best = at;
        }
      }
      piece = piece.substr(best, MaxStringLength);
    }
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    piece = piece.substr(first, piece.find_last_not_of(' ') + 1 - first);
    if (piece.size() < length) continue;
    if (!ValueProblem(piece).empty()) continue;
    bool covered = false;
    for (const std::string& t : patternTexts)
      covered = covered || t.find(piece) != std::string::npos;
    if (covered) continue;
    pieces.push_back(std::move(piece));
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
    return StringWeight(a) > StringWeight(b);
  });
  return pieces;
}

bool HoldsFolded(std::string_view head, std::string_view folded) {
  if (folded.empty()) return true;
  if (folded.size() > head.size()) return false;
  // Found by a byte that is no letter where there is one (one search instead of two).
  size_t anchor = 0;
  while (anchor < folded.size() && folded[anchor] >= 'A' && folded[anchor] <= 'Z') ++anchor;
  if (anchor == folded.size()) anchor = 0;
  const auto key = static_cast<unsigned char>(folded[anchor]);
  const bool letter = key >= 'A' && key <= 'Z';
  const char* p = head.data();
  const size_t end = head.size() - (folded.size() - anchor) + 1;  // where the key may stand
  const auto next = [&](unsigned char c, size_t from) -> size_t {
    if (from >= end) return end;
    const void* at = std::memchr(p + from, c, end - from);
    return at == nullptr ? end : static_cast<size_t>(static_cast<const char*>(at) - p);
  };
  size_t upper = next(key, anchor);
  size_t lower = letter ? next(static_cast<unsigned char>(key + 32), anchor) : end;
  while (upper < end || lower < end) {
    const size_t k = std::min(upper, lower);
    const size_t start = k - anchor;
    size_t j = 0;
    while (j < folded.size() &&
           Fold(static_cast<unsigned char>(p[start + j])) == static_cast<unsigned char>(folded[j]))
      ++j;
    if (j == folded.size()) return true;
    if (k == upper) upper = next(key, k + 1);
    if (k == lower) lower = next(static_cast<unsigned char>(key + 32), k + 1);
  }
  return false;
}

std::string ValueProblem(std::string_view value) {
  if (value.empty()) return "is empty";
  if (value.find_first_of("<>") != std::string_view::npos) return "holds \"<\" or \">\"";
  if (value.find('\t') != std::string_view::npos) return "holds a tab";
  if (value.find("\r\n") != std::string_view::npos) return "holds a CR LF line end";
  if (value.front() == ' ' || value.back() == ' ' || value.back() == '\0')
    return "begins or ends with a blank";
  if (value.substr(0, 3) == "!--") return "begins with \"!--\" (a comment)";
  if (!EntityIn(value).empty())
    return "holds an entity reference, which the packer does not decode";
  return std::string();
}

}  // namespace polderix
