#include "text/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace polderix {

namespace {

// Clamps a size to the signed 32-bit counts the rules work with.
int32_t Clamp32(size_t n) {
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

bool InSet(unsigned char c, std::string_view set) {
  return std::memchr(set.data(), c, set.size()) != nullptr;
}

}  // namespace

int32_t Length(std::string_view s) {
  return Clamp32(s.size());
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
}

int32_t CharCodeAt(std::string_view s, int32_t pos) {
  if (pos < 1 || pos > Length(s)) return 0;
  return static_cast<unsigned char>(s[pos - 1]);
}

std::string LeftOf(std::string_view s, int32_t n) {
  if (n <= 0) return {};
  if (n >= Length(s)) return std::string(s);
  return std::string(s.substr(0, n));
}

std::string RightOf(std::string_view s, int32_t n) {
  if (n <= 0) return {};
  if (n >= Length(s)) return std::string(s);
  return std::string(s.substr(s.size() - n));
}

std::string MidOf(std::string_view s, int32_t start, int32_t n) {
  int32_t len = Length(s);
  if (len == 0 || start < 1 || start > len || n == 0) return {};
  int64_t count = n < 0 ? len : n;
  if (start + count - 1 > len) count = len - start + 1;
  return std::string(s.substr(start - 1, static_cast<size_t>(count)));
}

int32_t FindText(int32_t start, std::string_view s, std::string_view t) {
  int32_t len = Length(s);
  int32_t tlen = Length(t);
  if (len == 0 || tlen == 0 || start < 1 || start > len || tlen > len) return 0;
  if (start > len - tlen + 1) return 0;
  size_t p = s.find(t, static_cast<size_t>(start - 1));
  if (p == std::string_view::npos) return 0;
  return static_cast<int32_t>(p) + 1;
}

int32_t FindAnyChar(int32_t start, std::string_view s, std::string_view set) {
  int32_t len = Length(s);
  if (len == 0 || set.empty() || start < 1 || start > len) return 0;
  if (set.size() == 1) {
    const void* hit = std::memchr(s.data() + start - 1, static_cast<unsigned char>(set[0]),
                                  static_cast<size_t>(len - start + 1));
    return hit == nullptr ? 0 : static_cast<int32_t>(static_cast<const char*>(hit) - s.data()) + 1;
  }
  bool member[256] = {};
  for (char c : set) member[static_cast<unsigned char>(c)] = true;
  for (int32_t p = start; p <= len; ++p) {
    if (member[static_cast<unsigned char>(s[p - 1])]) return p;
  }
  return 0;
}

std::string Trim(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
  if (end == 0) return {};
  size_t begin = 0;
  while (begin < end && s[begin] == ' ') ++begin;
  return std::string(s.substr(begin, end - begin));
}

std::string TrimAny(std::string_view s, std::string_view set) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && InSet(static_cast<unsigned char>(s[begin]), set)) ++begin;
  while (end > begin && InSet(static_cast<unsigned char>(s[end - 1]), set)) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string TrimRightAny(std::string_view s, std::string_view set) {
  size_t end = s.size();
  while (end > 0 && InSet(static_cast<unsigned char>(s[end - 1]), set)) --end;
  return std::string(s.substr(0, end));
}

std::string Replace(std::string_view s, std::string_view t, std::string_view r) {
  if (t.empty() || t.size() > s.size()) return std::string(s);
  std::string result;
  result.reserve(s.size());
  size_t q = 0;
  for (;;) {
    size_t p = s.find(t, q);
    if (p == std::string_view::npos) break;
    result.append(s.data() + q, p - q);
    result.append(r);
    q = p + t.size();
  }
  result.append(s.data() + q, s.size() - q);
  return result;
}

std::string UpperAscii(std::string_view s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

std::string Spaces(int32_t n) {
  return n <= 0 ? std::string() : std::string(n, ' ');
}

std::string ByteChar(int32_t c) {
  return std::string(1, static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
}

std::string Le16(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF)};
}

std::string Le32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}

std::string IntToDecimal(int32_t v) {
  char digits[12];
  int i = 12;
  uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    digits[--i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) digits[--i] = '-';
  return std::string(digits + i, 12 - i);
}

namespace {

int DigitValue(unsigned char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The decimal form from position i: white space, sign, digits with at most one point,
// an exponent. Only the matched bytes are converted (in the "C" notation, whatever the
// user's locale), so nothing beyond the listed forms is accepted.
double ParseDecimal(std::string_view s, size_t i) {
  size_t n = s.size();
  while (i < n && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
  const size_t start = i;  // the sign, or the first digit or point
  const bool negative = i < n && s[i] == '-';
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  int64_t whole = 0;  // the value of the digits while there are at most 15
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsDigit(c)) {
      if (++digits <= 15) whole = whole * 10 + (c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0.0;
  const bool exponent = i < n && (s[i] == 'e' || s[i] == 'E');
  if (!point && !exponent && digits <= 15) {
    // A whole number of at most 15 digits: below 2 to the 53rd, so exactly the double that
    // the full conversion gives, in any rounding mode.
    const double value = static_cast<double>(whole);
    return negative ? -value : value;
  }
  std::string number(s.substr(start, i - start));
  if (exponent) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && IsDigit(static_cast<unsigned char>(s[j]))) {
      number.push_back('e');
      number.append(s.data() + i + 1, j - i - 1);
      while (j < n && IsDigit(static_cast<unsigned char>(s[j]))) number.push_back(s[j++]);
    }
  }
  // from_chars reads exactly this text in the "C" notation, whatever the user's locale, and
  // gives the correctly rounded double. Out of range it leaves the value alone: then the
  // magnitude is either too large (an infinity) or too small (zero), which strtod tells.
  const char* first = number.data();
  if (*first == '+') ++first;
  double value = 0.0;
  std::from_chars_result r = std::from_chars(first, number.data() + number.size(), value);
  if (r.ec == std::errc::result_out_of_range) value = std::strtod(number.c_str(), nullptr);
  return value;
}

}  // namespace

namespace {

// The base a number's "&" and this letter give it (&H, &O, &B, in either case); 0 for none.
int RadixOf(char letter) {
  switch (letter) {
    case 'H':
    case 'h':
      return 16;
    case 'O':
    case 'o':
      return 8;
    case 'B':
    case 'b':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

double ParseNumber(std::string_view s) {
  // The usual value: nothing but decimal digits, at most nine.
  if (!s.empty() && s.size() <= 9) {
    int32_t whole = 0;
    size_t k = 0;
    for (; k < s.size() && IsDigit(static_cast<unsigned char>(s[k])); ++k) {
      whole = whole * 10 + (s[k] - '0');
    }
    if (k == s.size()) return whole;
  }
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return 0.0;
  if (s.size() - i >= 2 && s[i] == '&') {
    const int base = RadixOf(s[i + 1]);
    if (base != 0) {
      uint64_t accumulator = 0;
      for (size_t j = i + 2; j < s.size(); ++j) {
        int d = DigitValue(static_cast<unsigned char>(s[j]), base);
        if (d < 0) break;
        accumulator = accumulator * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
      return static_cast<double>(static_cast<int64_t>(accumulator));
    }
  }
  return ParseDecimal(s, i);
}

size_t NumberLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (s.size() - i >= 2 && s[i] == '&') {
    const int base = RadixOf(s[i + 1]);
    if (base != 0) {
      size_t j = i + 2;
      while (j < s.size() && DigitValue(static_cast<unsigned char>(s[j]), base) >= 0) ++j;
      return j > i + 2 ? j : 0;
    }
  }
  // The decimal form, as ParseDecimal reads it.
  while (i < s.size() && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(static_cast<unsigned char>(s[i]))) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(static_cast<unsigned char>(s[j]))) {
      while (j < s.size() && IsDigit(static_cast<unsigned char>(s[j]))) ++j;
      i = j;
    }
  }
  return i;
}

int32_t RoundToInt(double x) {
  constexpr int32_t kNoFit = -2147483647 - 1;
  if (!(x >= -2147483649.0 && x <= 2147483648.0)) return kNoFit;  // also NaN and infinities
  // A whole number is its own nearest integer.
  const auto whole = static_cast<int64_t>(x);
  if (static_cast<double>(whole) == x) {
    return whole < -2147483648LL || whole > 2147483647LL ? kNoFit : static_cast<int32_t>(whole);
  }
  // Ties to even without touching the floating-point rounding mode.
  double floor = std::floor(x);
  double diff = x - floor;
  double rounded = floor;
  if (diff > 0.5) {
    rounded = floor + 1.0;
  } else if (diff == 0.5) {
    rounded = std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
  }
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return kNoFit;
  return static_cast<int32_t>(rounded);
}

void AppendText(std::string& target, std::string_view s) {
  target.append(s);
}

void OverwriteAt(std::string& target, int32_t start, int32_t n, std::string_view s) {
  int32_t len = Length(target);
  if (len == 0 || s.empty() || start < 1 || start > len) return;
  int64_t count = (n <= 0 || n > Length(s)) ? Length(s) : n;
  if (start + count - 1 > len) count = len - start + 1;
  std::memcpy(target.data() + start - 1, s.data(), static_cast<size_t>(count));
}

namespace {

bool Escaped(unsigned char b, Escape which) {
  if (b < 0x20 || b == 0x7F) return true;
  switch (which) {
    case Escape::Controls:
      return false;
    case Escape::ControlsAndQuote:
      return b == '"';
    case Escape::AllButPrintable:
      return b > 0x7F || b == '"' || b == '\\';
  }
  return false;
}

void AppendEscaped(std::string& out, std::string_view bytes, Escape which) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (Escaped(b, which)) {
      const char escape[4] = {'\\', 'x', HexDigits[b >> 4], HexDigits[b & 15]};
      out.append(escape, 4);
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string EscapeBytes(std::string_view bytes, Escape which) {
  std::string out;
  AppendEscaped(out, bytes, which);
  return out;
}

std::string QuotedBytes(std::string_view bytes, Escape which) {
  std::string out = "\"";
  AppendEscaped(out, bytes, which);
  out += '"';
  return out;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\u00";
      out += HexDigits[b >> 4];
      out += HexDigits[b & 15];
    }
  }
  return out + "\"";
}

std::string UpperHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += HexDigits[b >> 4];
    out += HexDigits[b & 15];
  }
  return out;
}

bool ParseDigits(std::string_view text, size_t maxDigits, int64_t& value) {
  if (text.empty() || text.size() > maxDigits || text.size() > 18) return false;
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string_view EntityIn(std::string_view s) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hexDigit = [&](char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto nameStart = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
  };
  const auto nameChar = [&](char c) { return nameStart(c) || digit(c) || c == '.' || c == '-'; };
  for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1)) {
    size_t i = amp + 1;
    if (i < s.size() && s[i] == '#') {
      ++i;
      const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
      if (hex) ++i;
      const size_t digits = i;
      while (i < s.size() && (hex ? hexDigit(s[i]) : digit(s[i]))) ++i;
      if (i == digits) continue;
    } else {
      if (i >= s.size() || !nameStart(s[i])) continue;
      while (i < s.size() && nameChar(s[i])) ++i;
    }
    if (i < s.size() && s[i] == ';') return s.substr(amp, i + 1 - amp);
  }
  return {};
}

}  // namespace polderix
