// Helpers of the package tests: byte strings from hexadecimal text, element tables, a console
// capture, the encoder with its screen, and the parts of a DEF chunk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/console.h"
#include "package/check.h"
#include "package/encoder.h"
#include "reader/element_table.h"

namespace polderix {

// "52 49 46 46" -> the four bytes; blanks between pairs are ignored.
inline std::string Hex(std::string_view text) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    bytes.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
    ++i;
  }
  return bytes;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

inline ElementTable MakeTable(const Entries& entries) {
  ElementTable table;
  for (const auto& [path, value] : entries) {
    table.Paths.push_back(path);
    table.Values.push_back(value);
  }
  return table;
}

// Every byte of console output goes to Sink while the capture lives.
struct ConsoleCapture {
  std::string Sink;
  Console Screen{Sink};
};

// The encoder's DEF chunk, with what the run shows for it shown on the console.
inline std::string EncodeAndShow(ConsoleCapture& console, const std::string& fileName,
                                 const ElementTable& table, int32_t n, bool stripMode,
                                 StartFault start = StartFault::None) {
  EncodedDefinition encoded =
      EncodeDefinition(fileName, table, n, stripMode ? StripMode::On : StripMode::Off, start);
  console.Screen.ShowDefinition(fileName, encoded.Notes);
  return std::move(encoded.Chunk);
}

inline uint32_t U32At(std::string_view s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The payloads of a DEF chunk that has passed CheckDefChunk: PATT, STRN (empty when absent),
// the DATA pad (0 or 1 bytes), and the INFO records (without the INFO pad).
struct DefParts {
  std::string Patt, Strn, DataPad;
  std::vector<std::pair<std::string, std::string>> Info;
};

inline DefParts SplitDef(std::string_view chunk) {
  DefParts parts;
  const size_t dataEnd = 16 + U32At(chunk, 12);
  size_t at = 16;
  parts.Patt = std::string(chunk.substr(at + 8, U32At(chunk, at + 4)));
  at += 8 + parts.Patt.size();
  if (dataEnd - at > 1) {
    parts.Strn = std::string(chunk.substr(at + 8, U32At(chunk, at + 4)));
    at += 8 + parts.Strn.size();
  }
  parts.DataPad = std::string(chunk.substr(at, dataEnd - at));
  const size_t infoEnd = dataEnd + 8 + U32At(chunk, dataEnd + 4);
  at = dataEnd + 8;
  while (infoEnd - at > 1) {
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data() + at + 4);
    const size_t m = p[0] | p[1] << 8;
    parts.Info.emplace_back(std::string(chunk.substr(at, 4)), std::string(chunk.substr(at + 6, m)));
    at += 6 + m;
  }
  return parts;
}

inline void ExpectValidDef(std::string_view chunk) {
  const Result check = CheckDefChunk(chunk);
  EXPECT_TRUE(check) << check.Message << " at offset " << check.Offset;
}

inline void ExpectValidPackage(std::string_view package) {
  const Result check = CheckPackage(package);
  EXPECT_TRUE(check) << check.Message << " at offset " << check.Offset;
}

// The worked example: one definition read from example.vesk.xml.
inline const Entries& ExampleEntries() {
  static const Entries entries = {
      {"\\Vesk\\Info\\FileType", "Example format"},
      {"\\Vesk\\Info\\Ext", "EXF"},
      {"\\Vesk\\General\\FileNum", "3"},
      {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "455846"},
      {"\\Vesk\\FrontBlock\\Pattern\\Pos", "0"},
      {"\\Vesk\\GlobalStrings\\String", "it's"},
  };
  return entries;
}

// Its package, to the byte: in full, and built in strip mode.
inline std::string ExamplePackage() {
  return Hex(
      "52494646 92000000 5645534B 4445464E 04000000 01000000 44454653 7A000000"
      "44454620 72000000 44415441 24000000 50415454 09000000 0100 0000 0300 455846"
      "5354524E 0A000000 0100 04000000 49540053 00"
      "494E464F 3E000000 54595045 0E00 4578616D706C6520666F726D6174"
      "45585420 0300 455846 4E414D45 1000 6578616D706C652E7665736B2E786D6C"
      "464E554D 0400 03000000 00");
}

inline std::string ExampleStripPackage() {
  return Hex(
      "52494646 72000000 5645534B 4445464E 04000000 01000000 44454653 5A000000"
      "44454620 52000000 44415441 24000000 50415454 09000000 0100 0000 0300 455846"
      "5354524E 0A000000 0100 04000000 49540053 00"
      "494E464F 1E000000 54595045 0E00 4578616D706C6520666F726D6174"
      "45585420 0300 455846 00");
}

}  // namespace polderix
