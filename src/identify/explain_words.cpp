#include "identify/explain_words.h"

#include "text/text.h"

namespace polderix {

std::string PatternWords(const PatternExplanation& pattern, size_t headSize) {
  std::string out = "pattern at " + std::to_string(pattern.Position) + ": expected " +
                    UpperHex(pattern.Expected) + ", found ";
  if (pattern.Found.size() >= pattern.Expected.size()) return out + UpperHex(pattern.Found);
  return out + (pattern.Found.empty() ? std::string("nothing") : UpperHex(pattern.Found)) +
         " (the file ends after " + std::to_string(headSize) +
         (headSize == 1 ? " byte)" : " bytes)");
}

std::string StringWords(const StringExplanation& string, int64_t scanLimit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "string \"";
  for (const char c : string.Text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  out += "\": ";
  return out + (string.Matched ? "found at " + std::to_string(string.Offset)
                               : "not found in the first " + std::to_string(scanLimit) + " bytes");
}

}  // namespace polderix
