// Learning one definition from sample files of a file type: the bytes they share at fixed
// positions of their front block, judged for chance; the strings they share; refining an
// existing definition with more samples; and the definition written as the packer reads it.
// Pure functions of their arguments: any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/error.h"

namespace polderix {

// The Info fields of a definition; an empty text is an absent field.
struct LearnInfo {
  std::string Type;
  std::string Ext;
  std::string Mime;
  bool HasTag = false;
  int32_t Tag = 0;
  std::string User;
  std::string Remark;
  std::string Url;
  std::string Email;
  std::string Home;
};

struct LearnedPattern {
  int32_t Position = 0;
  std::string Bytes;
  friend bool operator==(const LearnedPattern&, const LearnedPattern&) = default;
};

struct LearnedDefinition {
  LearnInfo Info;
  bool HasFileNum = false;
  int32_t FileNum = 0;
  std::vector<LearnedPattern> Patterns;  // in position order, none overlapping
  std::vector<std::string> Strings;      // as the package stores them: a to z upper-cased
};

// --- Patterns ------------------------------------------------------------------------------

// The runs of positions, within the first 2048 bytes and within the shortest front, at which
// every front holds the same byte; in position order. Empty for fewer than one front.
std::vector<LearnedPattern> CommonRuns(const std::vector<std::string_view>& fronts);

// The runs that every front still holds: each pattern cut to the positions at which every
// front holds the pattern's own byte (within the shortest front), in position order.
std::vector<LearnedPattern> RefineRuns(const std::vector<LearnedPattern>& patterns,
                                       const std::vector<std::string_view>& fronts);

struct RunJudgement {
  std::vector<LearnedPattern> Kept;
  std::vector<LearnedPattern> Chance;  // common to every sample, but likely by chance
};

// Which common runs are kept as patterns when the samples agree on them. A run is trusted
// the more samples agree on it, the longer it is (bytes 00 and FF, which variable fields hold
// most often, count a quarter) and the more of the positions around it the samples also
// agree on; a run at position 0 is where a format's signature stands. Keeping never grows
// with fewer samples, a shorter run or fewer common positions around it.
RunJudgement JudgeRuns(const std::vector<LearnedPattern>& runs, int64_t samples);

// Fields next to a signature at position 0 that vary between the files of a format though fewer
// than 64 samples agree on them, left out as chance: a version digit after a signature of
// letters, a word of zeros after a magic of four bytes (a revision).
RunJudgement VersionFields(const std::vector<LearnedPattern>& kept, int64_t samples);

// When the samples disagree on their first byte and share no strong patterns, how they split
// into a few groups (at most one
// per 5 samples, at least 2 samples each) by their first 1 to 4 bytes, the longest such
// signature; each group's sample numbers in order, the groups in the order of their first.
// Empty when they do not split so.
std::vector<std::vector<size_t>> SignatureGroups(const std::vector<std::string_view>& fronts);

// The marks of its syntax a text's head shows, as a short key: "#!" and the interpreter a first
// "#!" line names, "<" and the first element's name of markup, "{" for JSON; else, by the
// strongest kind of line found: "def" for lines that import or define ending in a colon,
// "export" for imports of a quoted module, exports, requires and "use strict", "unit" for unit,
// program and uses lines, "namespace" for namespaces, templates and classes,
// "#" for preprocessor directives; empty for none. Read up to TextMarksReach bytes.
inline constexpr size_t TextMarksReach = 8192;
std::string TextMarks(std::string_view head);

// Files of many types sorted into groups of at least minimum by their signatures. Text (a front
// with no control bytes but tabs, line ends and form feeds) by the marks of its syntax (marks[i],
// or TextMarks of the front) with its first line, or where fewer share that, with the line's first
// 12 bytes, then with its first word. Other files by their first two bytes (an ELF file also by
// whether a program header names an interpreter), a group split further at the first byte
// (within the first 64) on which its members disagree where it takes at most 4 values and nearly
// all members fall into parts of minimum or more (the rest left out), a byte that takes more
// ending the signature. Each group's file numbers in order, the groups in the order of their
// first; files that fit no group are in none.
struct Background;
std::vector<std::vector<size_t>> ClusterBySignature(const std::vector<std::string_view>& fronts,
                                                    size_t minimum,
                                                    const std::vector<std::string>* marks = nullptr,
                                                    const Background* ordinary = nullptr);

// Patterns this weak (fewer bytes in all) call for strings.
inline constexpr int32_t WeakPatternBytes = 4;
int32_t PatternBytes(const std::vector<LearnedPattern>& patterns);

// --- Strings -------------------------------------------------------------------------------

inline constexpr int32_t DefaultMinString = 5;
inline constexpr int32_t DefaultMaxStrings = 3;
// A learned string is never longer than this: a longer shared text adds evidence, not safety.
inline constexpr int32_t MaxStringLength = 48;

// Whether a byte may stand in a learned string: printable ASCII but for "<", ">" (which the
// reader cannot read back) and the apostrophe (which the packer turns into a zero byte).
bool StringByte(unsigned char c);
// a to z as A to Z, as identify compares strings.
std::string FoldCase(std::string_view bytes);

// The strings every sample holds within the scan limit, gathered one sample at a time: every
// run of MinLength string bytes (letter case folded) of the first sample, kept while every
// later sample holds it too.
struct StringGrams {
  int32_t Length = DefaultMinString;
  std::string Reference;                   // the first sample's head, folded
  std::vector<uint64_t> Hashes;            // the runs still held by every sample, sorted
  std::vector<uint32_t> At;                // where each stands in Reference
  std::array<unsigned char, 256> Bytes{};  // each byte a gram holds, folded; 0 for the others
  std::vector<uint64_t> Pairs;  // a bit for each two neighbouring bytes of a gram, either case
  std::vector<uint32_t> Table;  // open addressing over Hashes (index + 1; 0 empty)
  uint32_t Mask = 0;
  int64_t Samples = 0;
};

// Starts with the first sample's head (at most the scan limit).
StringGrams StartStringGrams(std::string_view head, int32_t minLength);
// Which of the grams the head holds (one flag per entry of Hashes); true when it holds all.
bool GramsHeld(const StringGrams& grams, std::string_view head, std::vector<char>& held);
// Keeps only the grams held (every flag of the samples since the last call ANDed together).
void KeepGrams(StringGrams& grams, const std::vector<char>& held, int64_t samples);
// Whether no gram is left.
inline bool NoGrams(const StringGrams& grams) {
  return grams.Hashes.empty();
}

// The candidate strings: the runs of the reference made of grams still held, trimmed of
// blanks, at most MaxStringLength long, that a definition can hold (StringValueProblem) and
// that no pattern's bytes already contain; the most telling first.
std::vector<std::string> StringCandidates(const StringGrams& grams,
                                          const std::vector<LearnedPattern>& patterns);

// Every place of head (in order) at which a gram still held stands.
void HeldGramPlaces(const StringGrams& grams, std::string_view head, std::vector<uint32_t>& places);

// The strings every sample holds, found exactly: an automaton of every substring of the
// reference's runs of held grams (a state for the substrings that end at the same places, the
// longest Len long), and for each state the longest of its strings every head so far holds.
struct SharedStrings {
  struct Edge {
    int32_t To;
    int32_t Next;
    unsigned char Byte;
  };
  StringGrams Grams;  // only where its grams stand can a shared string stand
  std::string Text;   // the runs, folded, each ended by a 0 byte
  std::vector<int32_t> Len, Link, End, Head;  // per state; End: where its strings first end
  std::vector<Edge> Edges;
  std::array<int32_t, 256> Root{};
  std::vector<int32_t> Order;   // the states, longest first
  std::vector<int32_t> Common;  // per state: the longest of its strings every head holds
};

// Starts with the reference's runs of the grams every sample so far holds.
SharedStrings StartSharedStrings(const StringGrams& grams);
// For every state, the longest of its strings that head holds (letter case folded), 0 for none.
void MatchShared(const SharedStrings& shared, std::string_view head, std::vector<int32_t>& best);
// Keeps of each state only what every head gave in best held; false when no string is left.
bool KeepShared(SharedStrings& shared, const std::vector<int32_t>& best);
// The strings every head holds, trimmed of blanks, at most MaxStringLength long, that a
// definition can hold (StringValueProblem) and that no pattern's bytes already contain (nor any
// that holds a pattern of 4 bytes or more), none that a longer one holds where it stands; the most
// telling first.
std::vector<std::string> SharedCandidates(const SharedStrings& shared,
                                          const std::vector<LearnedPattern>& patterns);
// The state of a string the automaton holds (folded), or -1: a head holds it when MatchShared
// gave that state at least the string's length.
int32_t LocateShared(const SharedStrings& shared, std::string_view folded);

// For each state of the automaton, the length of its string that a head can hold whole: the
// longest that does not reach back past the start of its run, at most MaxStringLength; 0 for a
// state whose every string does.
std::vector<int32_t> HeldLengths(const SharedStrings& shared);
// How many heads hold each state's string of those lengths: counts, one per state, gains one
// for each state whose string best (MatchShared of one head) shows held.
void CountShared(const std::vector<int32_t>& lengths, const std::vector<int32_t>& best,
                 std::vector<int32_t>& counts);
// The strings of those lengths, each with how many heads hold it (counts), that a definition can
// hold: none that a byte before or after it lengthens without a holder lost, trimmed of blanks,
// at least minLength bytes, free of ValueProblem; those held by the most first, then the most
// telling.
std::vector<std::pair<std::string, int32_t>> HeldCandidates(const SharedStrings& shared,
                                                            const std::vector<int32_t>& lengths,
                                                            const std::vector<int32_t>& counts,
                                                            int32_t minLength);

// How telling a string is: its length, less for bytes that repeat the one before them.
double StringWeight(std::string_view s);

// Whether head, letter case folded, holds folded (already upper case).
bool HoldsFolded(std::string_view head, std::string_view folded);

// --- What ordinary files hold ----------------------------------------------------------------

// A model of ordinary text (the bits each byte costs after the two before it, in eighths) and
// the hashes of its words, sorted.
struct Background {
  bool Loaded = false;
  std::vector<unsigned char> Cost;
  std::vector<uint64_t> Words;
};

// The table of what ordinary files hold, made from a list of words of ordinary text (one a line,
// the most used first).
std::string BuildBackground(std::string_view words);
// The table read back: false when the bytes are not such a table.
bool ReadBackground(std::string_view bytes, Background& background);
// The bits a string (folded) costs in ordinary text: the fewer, the likelier by chance.
double StringCost(const Background& background, std::string_view folded);
// Whether ordinary files hold a string (folded) by chance: it is likely in ordinary text, or
// made of its words and the marks between them, with parts of words at its ends.
bool OrdinaryString(const Background& background, std::string_view folded);

// --- Writing -------------------------------------------------------------------------------

// Why the packer could not read value back as written (it holds "<", ">", a tab, a CR LF,
// leading or trailing blanks, is empty, begins a comment), or why it would not lint clean (an
// entity or character reference); empty when it can.
std::string ValueProblem(std::string_view value);

// The definition file: CR LF line ends, the element paths the packer looks up, patterns in
// position order. Every value must be free of ValueProblem.
std::string RenderDefinition(const LearnedDefinition& definition);

// An existing definition file as the packer packs it (its bytes and the name it is listed
// under): false, with problem, when the packer would pack it empty.
bool ReadLearnedDefinition(std::string_view bytes, const std::string& fileName,
                           LearnedDefinition& definition, std::string& problem);

// --- Learning from sample files -------------------------------------------------------------

enum class StringMode { Auto, On, Off };

struct Background;

struct LearnOptions {
  StringMode Strings = StringMode::Auto;
  const Background* Ordinary = nullptr;  // what ordinary files hold: such strings are chance
  int32_t MinString = DefaultMinString;
  int32_t MaxStrings = DefaultMaxStrings;
  int64_t ScanLimit = 1048576;  // identify's default
  // Too few samples to tell the format from what they share by being alike (a small group of
  // samples): only the pattern at position 0, their signature, and no strings.
  bool SignatureOnly = false;
};

// Where the samples come from. Read gives sample i's first bytes as ReadFileHead does (up to
// first bytes, then up to more(bytes so far) in all when more is given), and its result: not Ok
// when it cannot, with the kind and the words of why. ForEach calls work(i) for every i below
// count, on any threads (each work touches only its own i), and returns when all are done.
struct SampleSource {
  size_t Count = 0;
  std::function<Result(size_t i, size_t first, const std::function<size_t(std::string_view)>& more,
                       std::string& bytes)>
      Read;
  std::function<void(size_t count, const std::function<void(size_t)>& work)> ForEach;
};

// A source of samples held in memory, worked on one after another.
SampleSource MemorySource(const std::vector<std::string>& samples);

// Not Ok when a sample or a counter file could not be read: Failed is its number (the counter
// files counted after the samples), Kind and Message as the source's Read gave them.
// What a learning gives beside its result: when the result is a failure, Failed is the file it
// failed at (the counter files counted after the samples).
struct LearnResult {
  size_t Failed = 0;
  LearnedDefinition Definition;
  std::vector<LearnedPattern> Chance;  // common runs left out as likely chance
  bool StringsLearned = false;         // strings were looked for
  int32_t CounterStrings = 0;          // strings every sample holds, left out: counters hold them
  int32_t OrdinaryStrings = 0;         // the same, left out: ordinary files hold them
  std::vector<size_t> Claimed;         // counter files the definition still claims
};

// Learns a definition of info from the samples (Info and FileNum set); with counters, files not
// of the type, it learns no string that more than one in a hundred of them holds (counting
// those that the patterns match), and adds strings that those it would claim lack. Of two strings
// it keeps none that the other holds. With update, it refines that definition instead: its Info
// kept, its patterns cut to what the samples share too, its strings kept where every sample holds
// them, FileNum the old one plus the samples.
Result Learn(const SampleSource& samples, const LearnInfo& info, const LearnOptions& options,
             const LearnedDefinition* update, const SampleSource* counters, LearnResult& learned);

// Samples that share no string may still split into a few groups, each of those holding one
// string: of the strings that ordinary files do not hold, the most telling of those held by
// nearly (QuorumShare percent) as many of the samples not yet in a group as the most held one
// (within the scan limit, letter case folded); then the next among the samples
// left, until the groups hold CoverShare percent of the samples, at most MaxStringGroups groups,
// none of fewer than MinStringGroup samples or one in a hundred.
inline constexpr size_t MaxStringGroups = 6;
inline constexpr size_t MinStringGroup = 5;
// The groups stand for the samples when they hold this share of them (in percent); one group
// alone, its string held by a quorum, when it holds QuorumShare.
inline constexpr size_t CoverShare = 98;
inline constexpr size_t QuorumShare = 95;
struct StringGroup {
  std::string String;           // folded, as the package stores it
  std::vector<size_t> Samples;  // the samples of the group, in order
};
struct StringSplit {
  size_t Failed = 0;                // when the result is a failure, the sample it failed at
  std::vector<StringGroup> Groups;  // in the order found, the largest first
  std::vector<size_t> Left;         // the samples in no group, in order
};
Result SplitByStrings(const SampleSource& samples, const LearnOptions& options, StringSplit& split);

// Whether the definition would claim a file with this head (every pattern and every string
// matches as identify matches them, strings within scanLimit).
bool Claims(const LearnedDefinition& definition, std::string_view head, int64_t scanLimit);

}  // namespace polderix
