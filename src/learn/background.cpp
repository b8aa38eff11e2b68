// What ordinary files hold: a model of ordinary text (how many bits each byte costs after the two
// before it) and the words of ordinary text, made from a list of words at build time, by which a
// string that every sample holds is judged as chance.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "learn/learn.h"

namespace polderix {

namespace {

constexpr std::string_view kMagic = "polderix learn background 1\n";

// The symbols: 0 for a byte no string holds, then each string byte (folded) in byte order.
constexpr auto kSymbol = [] {
  std::array<unsigned char, 256> t{};
  unsigned char next = 1;
  for (int c = 0x20; c <= 0x7E; ++c) {
    if (c == '<' || c == '>' || c == '\'' || (c >= 'a' && c <= 'z')) continue;
    t[static_cast<size_t>(c)] = next++;
  }
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = t[static_cast<size_t>(c - 32)];
  return t;
}();
constexpr size_t kSymbols = 67;
static_assert(kSymbols == 1 + 95 - 26 - 3);

// A string costing fewer bits than this is found by chance in ordinary
// text of 64 KiB with odds above one in a hundred: 16 bits for the place, 6.6 for the odds.
constexpr double kOrdinaryBits = 22.6;
// A part of a word at a string's end, costing fewer bits, is found in most ordinary texts.
constexpr double kFragmentBits = 16.0;

uint64_t WordHash(std::string_view folded) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

void PutU32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

uint64_t GetLE(std::string_view bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(k)]);
  return v;
}

size_t Cell(size_t a, size_t b, size_t c) {
  return (a * kSymbols + b) * kSymbols + c;
}

bool Letter(char c) {
  return c >= 'A' && c <= 'Z';
}

bool Gap(char c) {
  return std::string_view(" ,./:;()=!?\"").find(c) != std::string_view::npos;
}

bool IsWord(const Background& b, std::string_view folded) {
  return std::binary_search(b.Words.begin(), b.Words.end(), WordHash(folded));
}

}  // namespace

std::string BuildBackground(std::string_view words) {
  // Counts of each symbol after one and after two others, each word weighing by its rank (the
  // most used first), as it stands between blanks.
  std::vector<double> one(kSymbols, 0), two(kSymbols * kSymbols, 0);
  std::vector<double> three(kSymbols * kSymbols * kSymbols, 0);
  std::vector<uint64_t> hashes;
  size_t rank = 0;
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find('\n', at);
    if (end == std::string_view::npos) end = words.size();
    std::string word = FoldCase(words.substr(at, end - at));
    at = end + 1;
    if (!word.empty() && word.back() == '\r') word.pop_back();
    if (word.empty()) continue;
    hashes.push_back(WordHash(word));
    const double weight = 1000.0 / static_cast<double>(rank + 10);
    ++rank;
    const std::string seq = "  " + word + " ";
    for (size_t i = 2; i < seq.size(); ++i) {
      const size_t a = kSymbol[static_cast<unsigned char>(seq[i - 2])];
      const size_t b = kSymbol[static_cast<unsigned char>(seq[i - 1])];
      const size_t c = kSymbol[static_cast<unsigned char>(seq[i])];
      one[c] += weight;
      two[b * kSymbols + c] += weight;
      three[Cell(a, b, c)] += weight;
    }
  }
  // Interpolated (Witten-Bell): each context trusted by how much it was seen against how many
  // different symbols followed it.
  double total = 0;
  for (const double n : one) total += n;
  std::vector<double> p1(kSymbols), p2(kSymbols * kSymbols);
  for (size_t c = 0; c < kSymbols; ++c) p1[c] = (one[c] + 1.0) / (total + kSymbols);
  for (size_t b = 0; b < kSymbols; ++b) {
    double n = 0;
    double kinds = 0;
    for (size_t c = 0; c < kSymbols; ++c) {
      n += two[b * kSymbols + c];
      kinds += two[b * kSymbols + c] > 0 ? 1 : 0;
    }
    for (size_t c = 0; c < kSymbols; ++c) {
      p2[b * kSymbols + c] = n > 0 ? (two[b * kSymbols + c] + kinds * p1[c]) / (n + kinds) : p1[c];
    }
  }
  std::string out(kMagic);
  PutU32(out, static_cast<uint32_t>(kSymbols));
  for (size_t a = 0; a < kSymbols; ++a) {
    for (size_t b = 0; b < kSymbols; ++b) {
      double n = 0;
      double kinds = 0;
      for (size_t c = 0; c < kSymbols; ++c) {
        n += three[Cell(a, b, c)];
        kinds += three[Cell(a, b, c)] > 0 ? 1 : 0;
      }
      for (size_t c = 0; c < kSymbols; ++c) {
        const double lower = p2[b * kSymbols + c];
        const double p = n > 0 ? (three[Cell(a, b, c)] + kinds * lower) / (n + kinds) : lower;
        const double eighths = std::min(255.0, std::round(-std::log2(p) * 8));
        out += static_cast<char>(static_cast<unsigned char>(eighths));
      }
    }
  }
  // The first two bytes of a string: their cost alone and after the one before.
  for (size_t c = 0; c < kSymbols; ++c)
    out += static_cast<char>(
        static_cast<unsigned char>(std::min(255.0, std::round(-std::log2(p1[c]) * 8))));
  for (size_t i = 0; i < kSymbols * kSymbols; ++i)
    out += static_cast<char>(
        static_cast<unsigned char>(std::min(255.0, std::round(-std::log2(p2[i]) * 8))));
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  PutU32(out, static_cast<uint32_t>(hashes.size()));
  for (const uint64_t h : hashes) {
    for (int k = 0; k < 8; ++k) out += static_cast<char>((h >> (8 * k)) & 0xFF);
  }
  return out;
}

bool ReadBackground(std::string_view bytes, Background& background) {
  background = Background();
  const size_t cells = kSymbols * kSymbols * kSymbols + kSymbols + kSymbols * kSymbols;
  size_t at = kMagic.size();
  if (bytes.size() < at + 4 || bytes.substr(0, at) != kMagic) return false;
  if (GetLE(bytes, at, 4) != kSymbols) return false;
  at += 4;
  if (bytes.size() < at + cells + 4) return false;
  background.Cost.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + cells));
  at += cells;
  const uint64_t count = GetLE(bytes, at, 4);
  at += 4;
  if ((bytes.size() - at) / 8 < count || bytes.size() - at != count * 8) return false;
  background.Words.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < background.Words.size(); ++i)
    background.Words[i] = GetLE(bytes, at + 8 * i, 8);
  if (!std::is_sorted(background.Words.begin(), background.Words.end())) return false;
  background.Loaded = true;
  return true;
}

double StringCost(const Background& b, std::string_view folded) {
  if (!b.Loaded) return 1e9;
  const size_t three = kSymbols * kSymbols * kSymbols;
  double eighths = 0;
  for (size_t i = 0; i < folded.size(); ++i) {
    const size_t c = kSymbol[static_cast<unsigned char>(folded[i])];
    const size_t y = i >= 1 ? kSymbol[static_cast<unsigned char>(folded[i - 1])] : 0;
    const size_t x = i >= 2 ? kSymbol[static_cast<unsigned char>(folded[i - 2])] : 0;
    if (i == 0) {
      eighths += b.Cost[three + c];
    } else if (i == 1) {
      eighths += b.Cost[three + kSymbols + y * kSymbols + c];
    } else {
      eighths += b.Cost[Cell(x, y, c)];
    }
  }
  return eighths / 8;
}

bool OrdinaryString(const Background& b, std::string_view folded) {
  if (!b.Loaded || folded.empty()) return false;
  if (StringCost(b, folded) < kOrdinaryBits) return true;
  // Words of ordinary text between blanks and the marks of ordinary sentences; a part of a word
  // where the string begins or ends. A path of whole words names something (an interpreter, a
  // folder of its own): only a piece of one, cut inside a word, is ordinary.
  size_t i = 0;
  bool cut = false;
  while (i < folded.size()) {
    // A point before a letter begins a name's extension (".CLASS", "LIBC.SO"), not a sentence.
    const bool extension = folded[i] == '.' && i + 1 < folded.size() && Letter(folded[i + 1]);
    // A hyphen joins the words of a name ("KEPT-IN-BOTH") but for one at an end or by a blank.
    const bool dash = folded[i] == '-' && (i == 0 || i + 1 == folded.size() ||
                                           folded[i - 1] == ' ' || folded[i + 1] == ' ');
    if ((Gap(folded[i]) && !extension) || dash) {
      ++i;
      continue;
    }
    if (extension) return false;
    if (!Letter(folded[i])) return false;
    size_t j = i;
    while (j < folded.size() && Letter(folded[j])) ++j;
    const std::string_view token = folded.substr(i, j - i);
    const bool edge = i == 0 || j == folded.size();
    if (!IsWord(b, token) && token != "A" && token != "I") {
      if (!edge || (token.size() > 3 && StringCost(b, token) >= kFragmentBits)) return false;
      cut = true;
    }
    i = j;
  }
  return cut || folded.find('/') == std::string_view::npos;
}

}  // namespace polderix
