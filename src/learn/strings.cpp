#include <algorithm>
#include <cstring>

#include "learn/learn.h"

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

// Calls found(hash, start) for every gram of length bytes of string bytes in text (folded as
// it goes when fold says so); found returns false to stop.
template <typename Found>
void ForEachGram(std::string_view text, int32_t length, bool fold, Found&& found) {
  const uint64_t out = Power(length);
  uint64_t hash = 0;
  int32_t run = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (!StringByte(c)) {
      run = 0;
      hash = 0;
      continue;
    }
    if (fold) c = Fold(c);
    hash = hash * kBase + c;
    if (++run > length) {
      unsigned char gone = p[i - static_cast<size_t>(length)];
      if (fold) gone = Fold(gone);
      hash -= out * gone;
      run = length;
    }
    if (run == length && !found(hash, i + 1 - static_cast<size_t>(length))) return;
  }
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

void BuildTable(StringGrams& g) {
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

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the text holds an entity or character reference ("&amp;", "&#38;", "&#x26;").
bool HoldsEntity(std::string_view s) {
  for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1)) {
    size_t i = amp + 1;
    if (i < s.size() && s[i] == '#') {
      ++i;
      const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
      if (hex) ++i;
      const size_t digits = i;
      while (i < s.size() && (hex ? IsHex(s[i]) : IsDigit(s[i]))) ++i;
      if (i == digits) continue;
    } else {
      if (i >= s.size() || !IsNameStart(s[i])) continue;
      while (i < s.size() && (IsNameStart(s[i]) || IsDigit(s[i]) || s[i] == '.' || s[i] == '-'))
        ++i;
    }
    if (i < s.size() && s[i] == ';') return true;
  }
  return false;
}

}  // namespace

bool StringByte(unsigned char c) {
  return c >= 0x20 && c <= 0x7E && c != '<' && c != '>' && c != '\'';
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
  ForEachGram(g.Reference, g.Length, false, [&](uint64_t hash, size_t) {
    g.Hashes.push_back(hash);
    return true;
  });
  std::sort(g.Hashes.begin(), g.Hashes.end());
  g.Hashes.erase(std::unique(g.Hashes.begin(), g.Hashes.end()), g.Hashes.end());
  BuildTable(g);
  g.Samples = 1;
  return g;
}

bool GramsHeld(const StringGrams& grams, std::string_view head, std::vector<char>& held) {
  held.assign(grams.Hashes.size(), 0);
  size_t left = grams.Hashes.size();
  if (left == 0) return true;
  ForEachGram(head, grams.Length, true, [&](uint64_t hash, size_t) {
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
    if (i < held.size() && held[i] != 0) grams.Hashes[w++] = grams.Hashes[i];
  }
  const bool shrunk = w != grams.Hashes.size();
  grams.Hashes.resize(w);
  if (shrunk) BuildTable(grams);
  grams.Samples += samples;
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
  ForEachGram(ref, grams.Length, false, [&](uint64_t hash, size_t start) {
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
  const auto first = static_cast<unsigned char>(folded[0]);
  const bool letter = first >= 'A' && first <= 'Z';
  const size_t last = head.size() - folded.size();
  const char* p = head.data();
  size_t i = 0;
  while (i <= last) {
    // The next place the first byte (in either case) stands.
    const void* upper = std::memchr(p + i, first, last + 1 - i);
    const void* lower = letter ? std::memchr(p + i, first + 32, last + 1 - i) : nullptr;
    const char* at = static_cast<const char*>(upper);
    if (lower != nullptr && (at == nullptr || static_cast<const char*>(lower) < at))
      at = static_cast<const char*>(lower);
    if (at == nullptr) return false;
    const size_t k = static_cast<size_t>(at - p);
    size_t j = 1;
    while (j < folded.size() &&
           Fold(static_cast<unsigned char>(p[k + j])) == static_cast<unsigned char>(folded[j]))
      ++j;
    if (j == folded.size()) return true;
    i = k + 1;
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
  if (HoldsEntity(value)) return "holds an entity reference, which the packer does not decode";
  return std::string();
}

}  // namespace polderix
