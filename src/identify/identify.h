// Identifying files with a loaded package: an index built once, then the match of one file's
// head against every definition at once, and the explanation of one definition's match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/loader.h"

namespace polderix {

// Strings are looked for in this many leading bytes of a file unless the caller says otherwise.
inline constexpr int64_t DefaultScanLimit = 1048576;

// One definition that matches a file.
struct Candidate {
  int32_t Index = 0;     // the definition's 1-based place in the package
  int64_t Evidence = 0;  // the sum of the lengths of its patterns and of its strings
};

// Built once from a loaded package, read-only afterwards: any number of threads may identify
// with one index at once. It refers to the package, which must outlive it unchanged.
struct IdentifyIndex;  // identify/index.h defines it, and IdentifyIndex BuildIndex(package)

// How many leading bytes of a file Identify needs for this scan limit: 2048 when no definition
// has a string, otherwise the larger of 2048 and the scan limit.
int64_t HeadBytesNeeded(const IdentifyIndex& index, int64_t scanLimit);

// The candidates for a file, ranked: evidence largest first, equal evidence in package order.
// head holds the file's first bytes: the whole file, or at least HeadBytesNeeded of them.
std::vector<Candidate> Identify(const IdentifyIndex& index, std::string_view head,
                                int64_t scanLimit);

// What one pattern of a definition finds in a file.
struct PatternExplanation {
  int32_t Position = 0;
  std::string Expected;  // the pattern's bytes
  std::string Found;     // the file's bytes there: fewer than Expected when the file ends first
  bool Matched = false;
};

// What one string of a definition finds in a file.
struct StringExplanation {
  std::string Text;     // as stored in the package (upper case, zero bytes for apostrophes)
  int64_t Offset = -1;  // 0-based offset of the first occurrence within the scan limit; -1 none
  bool Matched = false;
};

struct Explanation {
  int32_t Index = 0;  // 1-based
  bool Empty = false;
  std::vector<PatternExplanation> Patterns;  // in package order
  std::vector<StringExplanation> Strings;    // in package order
  bool Candidate = false;
  int64_t Evidence = 0;
};

// One definition (1-based index, valid for the package) against a file's head as above.
Explanation Explain(const LoadedPackage& package, int32_t index, std::string_view head,
                    int64_t scanLimit);

// The 1-based indexes of the definitions that which names: a decimal index, a definition file
// name (its NAME record) or a file type (its TYPE record), compared byte for byte; in package
// order, empty when none.
std::vector<int32_t> FindDefinitions(const LoadedPackage& package, std::string_view which);

}  // namespace polderix
