/*
 * Turns arbitrary bytes into text that stays on one line, or that an XML document can hold. The
 * one-line form copies the run that PlainRun measures, writes the control byte behind it in octal,
 * and starts again after that byte. XmlText goes byte by byte instead, because it must also check
 * UTF-8 sequences. Both copy a backslash unchanged, so their escapes cannot always be turned back.
 */
#include "shell/names.h"

#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace polderix {

size_t PlainRun(std::string_view bytes) {
  // A byte below 0x20 borrows into its top bit, one of 0x7F becomes zero.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kTops = 0x8080808080808080u;
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t x;
    std::memcpy(&x, bytes.data() + at, 8);
    const uint64_t y = x ^ (kOnes * 0x7F);
    // 0x1F - 0x20 gives 0xFF, with the top bit set, and 0x20 - 0x20 gives 0; ~x clears the bit for
    // bytes from 0x80 up, such as 0xC3. The test tells only that one of the eight is a control
    // byte, so the loop below finds which, and also reads a tail shorter than eight.
    if ((((x - kOnes * 0x20) & ~x) | ((y - kOnes) & ~y)) & kTops) break;
  }
  while (at < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[at]);
    if (b < 0x20 || b == 0x7F) break;
    ++at;
  }
  return at;
}

void AppendEscapedName(std::string& out, std::string_view name) {
  while (!name.empty()) {
    const size_t run = PlainRun(name);
    out.append(name.data(), run);
    if (run == name.size()) break;
    const auto b = static_cast<unsigned char>(name[run]);
    out += '\\';
    // A control byte is at most 0x7F, which gives the digits 1, 7 and 7.
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
    name.remove_prefix(run + 1);
  }
}

std::string EscapedName(std::string_view name) {
  std::string out;
  AppendEscapedName(out, name);
  return out;
}

std::string MessageName(std::string_view name) {
  constexpr size_t kLimit = 1024;
  if (name.size() <= kLimit) return EscapedName(name);
  // The limit counts bytes before escaping, so the result can reach 4 * 1024 + 3 = 4,099 bytes.
  return EscapedName(name.substr(0, kLimit)) + "...";
}

std::string XmlText(std::string_view bytes) {
  std::string out;
  auto hex = [&out](unsigned char b) {
    out += "\\x";
    out += HexDigits[b >> 4];
    out += HexDigits[b & 15];
  };
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if (b == '&') {
        out += "&amp;";
      } else if (b == '<') {
        out += "&lt;";
      } else if (b == '>') {
        out += "&gt;";
      } else if (b == '"') {
        out += "&quot;";
      } else if (b == '\'') {
        out += "&apos;";
      } else if (b == '\t' || b == '\n' || b == '\r') {
        out += "&#" + std::to_string(b) + ";";  // kept as they are within an attribute value
      } else if (b < 0x20 || b == 0x7F) {
        hex(b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, each later byte 10xxxxxx, no overlong
    // form, no surrogate, nothing beyond U+10FFFF, and neither of the two noncharacters XML
    // leaves out (U+FFFE, U+FFFF).
    const size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    // Length 0 stands for a byte that can start no sequence (0x80 to 0xC1, 0xF5 and up). The bound
    // on i + length must hold before the later bytes are read.
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // The second byte decides these cases: E0 9F would be overlong, ED A0 begins the surrogates
      // at U+D800, F0 8F would be overlong, and F4 90 begins at U+110000.
      if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) ||
          (b == 0xF0 && second < 0x90) || (b == 0xF4 && second >= 0x90)) {
        valid = false;
      }
      if (b == 0xEF && second == 0xBF && static_cast<unsigned char>(bytes[i + 2]) >= 0xBE) {
        valid = false;
      }
    }
    if (!valid) {
      // The whole sequence of a noncharacter, otherwise the one byte that breaks it.
      const size_t count = length == 3 && b == 0xEF && i + 3 <= bytes.size() &&
                                   static_cast<unsigned char>(bytes[i + 1]) == 0xBF &&
                                   static_cast<unsigned char>(bytes[i + 2]) >= 0xBE
                               ? 3
                               : 1;
      // After a single bad byte the next one is examined afresh: E2 82 41 becomes \xE2\x82A,
      // keeping the letter.
      for (size_t k = 0; k < count; ++k) hex(static_cast<unsigned char>(bytes[i + k]));
      i += count;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace polderix
