// Identifying files with a loaded package: an index built once, then the match of one file's
// head against every definition at once, and the explanation of one definition's match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/automaton.h"
#include "identify/string_search.h"
#include "package/loader.h"

namespace polderix {

// Strings are looked for in this many leading bytes of a file unless the caller says otherwise.
inline constexpr int64_t DefaultScanLimit = 1048576;

// How a candidate was found: by the file's bytes, or (when none matched) by its name's
// extension (identify/extension.h).
enum class CandidateBasis : uint8_t { Content, Extension };

// One definition that matches a file.
struct Candidate {
  int32_t Index = 0;     // the definition's 1-based place in the package
  int64_t Evidence = 0;  // the sum of the lengths of its patterns and of its strings
  CandidateBasis Basis = CandidateBasis::Content;
};

// Built once from a loaded package, read-only afterwards: any number of threads may identify
// with one index at once. It refers to the package, which must outlive it unchanged.
struct IdentifyIndex;  // identify/index.h defines it, and BuildIndex(package, index)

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

// A file identified as it is read, in pieces of any size (256 KiB is a good one: each piece
// is searched while it is still in the cache), with memory per file that does not grow with
// the scan limit: the state holds the definitions whose patterns match, the strings still
// looked for and where the search stands, never the bytes read. Wherever the pieces end, the
// result equals Identify's on the whole head. A state may serve file after file (BeginScan
// starts it afresh and keeps its room, so a thread that keeps one hardly allocates).
//
//   read the first 2048 bytes (fewer: the whole file); BeginScan(index, them, limit, scan);
//   while (ScanWants(scan) > 0 and the file goes on) {
//     read min(ScanWants(scan), piece size) bytes; FeedScan(index, scan, them); }
//   FinishScan(index, scan)
struct FileScan {
  int64_t Limit = 0;               // the scan limit (0 at least)
  int64_t Seen = 0;                // the bytes given so far, up to the limit
  int64_t FrontSize = 0;           // the bytes BeginScan was given, up to 2048
  std::vector<int32_t> Hits;       // the definitions (0-based) whose patterns match
  std::vector<uint32_t> HitSlots;  // per hit, its place among the index's keys (or none)
  std::vector<int32_t> HitIds;     // the hits' strings (ids), one hit's after another's
  std::vector<uint32_t> HitIdEnd;  // per hit, where its strings in HitIds end
  std::vector<uint32_t> Passed;    // room for the key groups a file's leading bytes pass
  std::vector<int32_t> Ids;  // the strings looked for: ids of the index's automaton, each once
  // A bit per id of the index's strings: looked for, and found (only those of Ids are ever set).
  std::vector<uint64_t> Wanted;
  std::vector<uint64_t> Found;
  uint64_t IdSerial = 0;       // the Serial of the index Wanted and Found belong to
  size_t Missing = 0;          // those of Ids not found yet; 0: the scan is done
  uint64_t FoundBits[8] = {};  // a bit for each string found (its id modulo 512)
  bool ByAutomaton = false;    // the index's automaton, from Node; otherwise Few or Search
  bool BySearch = false;       // the index's string search (many strings, where it is built)
  uint32_t Node = 0;
  SearchRoom Search;
  FewStrings Few;  // the strings of Ids in the same order
  uint64_t FewFound = 0;
  std::string Tail;     // the last bytes given (for strings across two pieces)
  size_t TailKeep = 0;  // how many of them: the longest string less one
  int64_t Budget = 0;   // for Few's comparisons, or the search's repeated occurrences; spent:
                        // the automaton
};

// Begins a file with its first bytes: front holds its first min(size, 2048) bytes (fewer than
// 2048 only when the file ends there; more are taken as the next piece). Patterns are decided
// here.
void BeginScan(const IdentifyIndex& index, std::string_view front, int64_t scanLimit,
               FileScan& scan);
// How many more bytes the scan can use after those given so far: 0 when every definition that
// can still be a candidate is decided (read no further), otherwise the bytes left up to the
// scan limit (read at most that many).
int64_t ScanWants(const FileScan& scan);
// The file's next bytes, in order, right after those given so far: any size, empty too. Bytes
// past the scan limit are not looked at.
void FeedScan(const IdentifyIndex& index, FileScan& scan, std::string_view piece);
// The candidates ranked as by Identify: once the file has ended or ScanWants says 0.
std::vector<Candidate> FinishScan(const IdentifyIndex& index, const FileScan& scan);
// The same into candidates (what it held is replaced), so that a reader of many files reuses
// its room.
void FinishScan(const IdentifyIndex& index, const FileScan& scan,
                std::vector<Candidate>& candidates);

// The same for the explanation of one definition (1-based index, valid for the package).
struct ExplainScan {
  Explanation E;
  bool PatternsMatch = false;
  StringAutomaton Automaton;   // the definition's strings
  std::vector<int64_t> First;  // per id of Automaton: its first offset, -1 none yet
  size_t Missing = 0;
  uint32_t Node = 0;
  int64_t Limit = 0;
  int64_t Seen = 0;
};
void BeginExplain(const LoadedPackage& package, int32_t index, std::string_view front,
                  int64_t scanLimit, ExplainScan& scan);
int64_t ExplainWants(const ExplainScan& scan);  // 0: every string found, or none to look for
void FeedExplain(ExplainScan& scan, std::string_view piece);
Explanation FinishExplain(const ExplainScan& scan);

// The 1-based indexes of the definitions that which names: a decimal index, a definition file
// name (its NAME record) or a file type (its TYPE record), compared byte for byte; in package
// order, empty when none.
std::vector<int32_t> FindDefinitions(const LoadedPackage& package, std::string_view which);

}  // namespace polderix
