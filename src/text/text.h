// Byte-string and number rules. Every text is a std::string of raw bytes (zero included);
// positions are 1-based and a search that finds nothing gives 0. None of these functions
// fails: every argument has a defined result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace polderix {

int32_t Length(std::string_view s);
// -1, 0 or 1 in unsigned byte order; a shorter text sorts before a longer one it starts.
int CompareText(std::string_view a, std::string_view b);
// The byte at pos (0..255), or 0 when pos lies outside s.
int32_t CharCodeAt(std::string_view s, int32_t pos);
std::string LeftOf(std::string_view s, int32_t n);
std::string RightOf(std::string_view s, int32_t n);
// n bytes from start, clipped at the end; a negative n means up to the end.
std::string MidOf(std::string_view s, int32_t start, int32_t n);
int32_t FindText(int32_t start, std::string_view s, std::string_view t);
int32_t FindAnyChar(int32_t start, std::string_view s, std::string_view set);
// Leading spaces go; trailing spaces and zero bytes go.
std::string Trim(std::string_view s);
std::string TrimAny(std::string_view s, std::string_view set);
std::string TrimRightAny(std::string_view s, std::string_view set);
std::string Replace(std::string_view s, std::string_view t, std::string_view r);
std::string UpperAscii(std::string_view s);
std::string Spaces(int32_t n);
std::string ByteChar(int32_t c);
std::string Le16(int32_t v);
std::string Le32(int32_t v);
std::string IntToDecimal(int32_t v);
double ParseNumber(std::string_view s);
// How many leading bytes of s ParseNumber reads a number from: 0 when it finds none (s then
// reads as 0); s.size() when s is wholly one number.
size_t NumberLength(std::string_view s);
// Whether ParseNumber reads the whole of s as one number: not "0x10", "12abc", "x" or "".
inline bool WhollyNumber(std::string_view s) {
  // Mostly nothing but decimal digits.
  size_t k = 0;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  return k == s.size() ? k > 0 : NumberLength(s) == s.size();
}
// The whole text as a decimal number of 1 to maxDigits digits (at most 18) and nothing else;
// value is set only then.
bool ParseDigits(std::string_view text, size_t maxDigits, int64_t& value);
// Nearest integer, ties to even; -2147483648 when the result does not fit (or x is NaN).
int32_t RoundToInt(double x);
void AppendText(std::string& target, std::string_view s);
void OverwriteAt(std::string& target, int32_t start, int32_t n, std::string_view s);
// The sixteen upper-case hexadecimal digits, by value.
inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Which bytes EscapeBytes writes as \xNN (two upper-case hexadecimal digits).
enum class Escape : uint8_t {
  Controls,          // bytes below 0x20 and 0x7F
  ControlsAndQuote,  // the same and the double quote
  AllButPrintable,   // every byte but printable ASCII, and the double quote and backslash
};
// The bytes with those of the set as \xNN; every other byte as it is.
std::string EscapeBytes(std::string_view bytes, Escape which);
// The same between double quotes.
std::string QuotedBytes(std::string_view bytes, Escape which);

// A JSON string of the bytes: the double quote and backslash escaped with a backslash, every
// byte that is not printable ASCII as \u00XX, so the string's code points are exactly its bytes.
std::string JsonString(std::string_view bytes);
// Every byte as two upper-case hexadecimal digits, nothing between them.
std::string UpperHex(std::string_view bytes);
// The first entity or character reference in a text ("&amp;", "&#38;", "&#x26;"), or empty.
std::string_view EntityIn(std::string_view s);

}  // namespace polderix
