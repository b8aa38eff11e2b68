// Deterministic, realistic definition files for the benchmarks: every descriptive field, 1 to
// 12 patterns mostly at small positions, a few strings, comments, some tabs, CR LF line ends,
// 1 to 4 KB each. The same seed and index always give the same bytes on every platform.
//
// The common setting makes a package whose patterns are short and common: two or three patterns
// of one or two bytes (zero bytes a third of the time) among the first 64, so that hundreds of
// its definitions have their patterns match any binary file, and the strings they want come
// from a pool of kCommonPool made-up ones that such a file seldom holds: the scan runs over
// the whole megabyte looking for hundreds to thousands of strings at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace polderix::bench {

// splitmix64: small, fast and the same everywhere (the standard distributions are not).
struct Rng {
  uint64_t State;
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // lo .. hi
  int32_t Between(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
  }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
};

inline constexpr std::string_view kWords[] = {
    "archive",       "image",      "stream",    "container", "header",    "block",   "chunk",
    "record",        "index",      "table",     "frame",     "sample",    "version", "format",
    "compressed",    "encoded",    "signature", "marker",    "length",    "offset",  "payload",
    "little-endian", "big-endian", "optional",  "reserved",  "vector",    "raster",  "audio",
    "video",         "document",   "font",      "database",  "package",   "module",  "object",
    "the",           "a",          "of",        "with",      "then",      "and",     "at",
    "before",        "after",      "usually",   "always",    "sometimes", "first",   "second"};
inline constexpr std::string_view kNames[] = {"Ida Samplewood", "Bram Fictief",  "Ceri Placeholder",
                                              "Dara Testwell",  "Eli Voorbeeld", "Fenna Proef"};
inline constexpr std::string_view kMimeKinds[] = {"application", "image", "audio",
                                                  "video",       "font",  "text"};
inline constexpr std::string_view kStrings[] = {
    "IDAT",         "endobj",   "moov",        "vorbis",     "This program can't run here",
    "CREATE TABLE", "MTrk",     "it's packed", "__TEXT",     "8BIM",
    "xmlns",        "Producer", "Copyright",   "don't care", "LAME",
    "IHDR",         "Software", "data",        "fmt ",       "PK"};

inline constexpr uint32_t kCommonPool = 65536;

// String number k of the common setting's pool: five to twelve letters and digits, some with
// a space or a lower-case letter, the same everywhere.
inline std::string CommonString(uint32_t k) {
  Rng rng{0xC0FFEEull * 0x100000001B3ull + k};
  rng.Next();
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int32_t i = 0, n = rng.Between(5, 12); i < n; ++i) {
    const char c = kChars[rng.Below(sizeof kChars - 1)];
    s += (c >= 'A' && c <= 'Z' && rng.Chance(20)) ? static_cast<char>(c + 32) : c;
  }
  if (rng.Chance(10))
    s[static_cast<size_t>(rng.Between(1, static_cast<int32_t>(s.size()) - 2))] = ' ';
  return s;
}

template <size_t N>
std::string_view Pick(Rng& rng, const std::string_view (&list)[N]) {
  return list[rng.Below(N)];
}

inline std::string Hex(Rng& rng, int32_t bytes, bool lower) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* digits = lower ? kLower : kUpper;
  std::string out;
  for (int32_t i = 0; i < bytes; ++i) {
    uint32_t b = rng.Below(256);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::string Sentence(Rng& rng) {
  std::string s;
  int32_t words = rng.Between(4, 12);
  for (int32_t i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += Pick(rng, kWords);
  }
  s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 32 : s[0]);
  s += '.';
  return s;
}

inline std::string Number(Rng& rng, int32_t value) {
  if (rng.Chance(30)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&H%X", static_cast<unsigned>(value));
    return buf;
  }
  return std::to_string(value);
}

// The bytes of definition number index of the set made with seed; common: the common setting.
inline std::string MakeDefinition(uint64_t seed, int32_t index, bool common = false) {
  Rng rng{seed * 0x100000001B3ull + static_cast<uint64_t>(index)};
  rng.Next();
  const bool tabs = rng.Chance(30);
  const std::string_view nl = "\r\n";
  auto ind = [&](int depth) {
    return tabs ? std::string(depth, '\t') : std::string(2 * depth, ' ');
  };
  auto elem = [&](int depth, std::string_view name, std::string_view value) {
    std::string s = ind(depth);
    s += '<';
    s += name;
    s += '>';
    s += value;
    s += "</";
    s += name;
    s += '>';
    s += nl;
    return s;
  };

  const int32_t target = rng.Between(1024, 4096);
  std::string type = std::string(Pick(rng, kWords)) + " " + std::string(Pick(rng, kWords)) +
                     " format, variant " + std::to_string(index);
  type[0] = static_cast<char>(type[0] >= 'a' && type[0] <= 'z' ? type[0] - 32 : type[0]);
  std::string ext;
  for (int i = 0, n = rng.Between(2, 4); i < n; ++i) ext += static_cast<char>('A' + rng.Below(26));
  std::string slug = "x-" + std::string(Pick(rng, kWords)) + "-" + std::to_string(index);
  std::string user(Pick(rng, kNames));
  std::string mail = "defs" + std::to_string(rng.Below(100)) + "@example.org";

  // Everything after the remark, so the remark can fill the file up to its target size.
  std::string tail;
  tail += elem(3, "RefURL", "https://formats.example.org/" + slug);
  tail += ind(2) + "</ExtraInfo>" + std::string(nl);
  tail += elem(2, "User", user);
  tail += elem(2, "E-Mail", mail);
  tail += elem(2, "Home", "https://www.example.com/~defs/" + std::to_string(index % 97) + "/");
  tail += ind(1) + "</Info>" + std::string(nl);
  tail += ind(1) + "<General>" + std::string(nl);
  tail += elem(2, "FileNum", Number(rng, rng.Between(1, 500)));
  {
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", rng.Between(1, 28), rng.Between(1, 12),
                  rng.Between(2001, 2024));
    tail += elem(2, "Date", date);
    tail += elem(2, "Rev", std::to_string(rng.Between(1, 9)));
  }
  tail += ind(1) + "</General>" + std::string(nl);
  tail += ind(1) + "<FrontBlock>" + std::string(nl);
  const int32_t patterns = common           ? rng.Between(2, 3)
                           : rng.Chance(70) ? rng.Between(1, 4)
                                            : rng.Between(5, 12);
  const bool lower = rng.Chance(20);
  for (int32_t p = 0; p < patterns; ++p) {
    int32_t len = common ? rng.Between(1, 2) : rng.Between(1, 16);
    int32_t pos;
    uint32_t where = rng.Below(100);
    if (common) {
      pos = rng.Between(0, 63);
    } else if (where < 70) {
      pos = rng.Between(0, 16);
    } else if (where < 90) {
      pos = rng.Between(0, 512);
    } else {
      pos = rng.Between(0, 2048 - len);
    }
    if (rng.Chance(15))
      tail += ind(2) + "<!-- field " + std::to_string(p + 1) + " -->" + std::string(nl);
    tail += ind(2) + "<Pattern>" + std::string(nl);
    tail += elem(3, "Bytes",
                 common && rng.Chance(30) ? std::string(2 * len, '0') : Hex(rng, len, lower));
    tail += elem(3, "Pos", Number(rng, pos));
    tail += ind(2) + "</Pattern>" + std::string(nl);
  }
  tail += ind(1) + "</FrontBlock>" + std::string(nl);
  const int32_t strings = common ? rng.Between(1, 2) : rng.Between(0, 4);
  if (strings == 0) {
    tail += ind(1) + "<GlobalStrings/>" + std::string(nl);
  } else {
    tail += ind(1) + "<GlobalStrings>" + std::string(nl);
    for (int32_t s = 0; s < strings; ++s) {
      tail += elem(2, "String",
                   common && !rng.Chance(5) ? CommonString(rng.Below(kCommonPool))
                                            : std::string(Pick(rng, kStrings)));
    }
    tail += ind(1) + "</GlobalStrings>" + std::string(nl);
  }
  tail += "</Vesk>";
  tail += nl;

  std::string head = "<?xml version='1.0'?>";
  head += nl;
  head += "<!-- Benchmark definition " + std::to_string(index) + " -->";
  head += nl;
  head += "<Vesk ver='0.1'>";
  head += nl;
  head += ind(1) + "<Info>" + std::string(nl);
  head += elem(2, "FileType", type);
  head += elem(2, "Ext", ext);
  head += elem(2, "Mime", std::string(Pick(rng, kMimeKinds)) + "/" + slug);
  head += ind(2) + "<ExtraInfo>" + std::string(nl);
  head += elem(3, "Tag", Number(rng, static_cast<int32_t>(rng.Below(4096))));

  // The remark: one or more sentences over several lines (the reader joins them), some with
  // a tab; it takes a share of the room left, and a change history in comments takes the rest.
  const size_t fixed = head.size() + tail.size() + ind(3).size() + 11 + nl.size();
  const size_t room = static_cast<size_t>(target) > fixed ? target - fixed : 0;
  const size_t remBudget = room * static_cast<size_t>(rng.Between(15, 50)) / 100;
  std::string rem;
  do {
    if (!rem.empty()) rem += rng.Chance(25) ? std::string(nl) : std::string(" ");
    std::string s = Sentence(rng);
    if (rng.Chance(10)) s += "\tSee the table.";
    rem += s;
  } while (rem.size() < remBudget);
  std::string history;
  while (fixed + rem.size() + history.size() < static_cast<size_t>(target)) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", rng.Between(2001, 2024), rng.Between(1, 12),
                  rng.Between(1, 28));
    history += "<!-- " + std::string(date) + " " + std::string(Pick(rng, kNames)) + ": " +
               Sentence(rng) + " -->";
    history += nl;
  }
  const size_t declEnd = head.find(nl) + nl.size();
  return head.substr(0, declEnd) + history + head.substr(declEnd) + elem(3, "Rem", rem) + tail;
}

}  // namespace polderix::bench
