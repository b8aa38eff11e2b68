// Plain models of the reader, the encoder and the number rules (models.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/identify.h"
#include "package/loader.h"
#include "reader/element_table.h"

namespace polderix {

// The reader's table, count and line numbers for the bytes of one file; table and lines are
// left alone where the read leaves the table alone.
int32_t ModelParse(std::string_view bytes, ElementTable& table, std::vector<int32_t>& lines);

struct Model {
  std::string chunk;
  std::string output;
  int waits = 0;
  bool ownChoice = false;  // a 16-bit field overflows or a position is negative
};

// The DEF chunk, the console output (as captured: no cursor moves) and the key waits.
Model ModelEncode(const std::string& name, const ElementTable& table, int32_t n, bool strip);

double ModelParseNumber(std::string_view s);
// Whether the whole of s is one number as ModelParseNumber reads it.
bool ModelWhollyNumber(std::string_view s);
// Nearest integer, ties to even, as the hardware does it in its default rounding mode.
int32_t ModelRoundToInt(double x);

// The candidates of a file by the match rules, every definition tried in turn, ranked.
std::vector<Candidate> ModelIdentify(const LoadedPackage& package, std::string_view file,
                                     int64_t scanLimit);
// The 0-based offset of the first occurrence of s in text, letters a to z taken as A to Z on
// both sides; -1 when there is none.
int64_t ModelFindFolded(std::string_view text, std::string_view s);

}  // namespace polderix
