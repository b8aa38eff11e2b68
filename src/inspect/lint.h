// The lint: what the packer passes over in a definition, or packs otherwise than its author
// evidently meant, each with the line of the element that causes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

// Every kind of finding, each with a stable id (what --lint --json and --lint --sarif name it
// by), a name and a one-line description; LintRules holds them in this order.
enum class LintRule : int32_t {
  UnreadableFile,
  UnbalancedBrackets,
  UnclosedComment,
  PathsTooLarge,
  NoElementText,
  BadRoot,
  NoFileType,
  RepeatedField,
  NoNumber,
  UndecodedEntity,
  FieldTooLarge,
  OddHexDigits,
  NotHexDigit,
  BytesWithoutPos,
  BytesNeverReached,
  PosOfAnotherPattern,
  NegativePosition,
  PatternBeyondFrontBlock,
  PatternDropped,
  TooManyPatterns,
  TooManyStrings,
  FileNameTooLarge,
  NoDefinitionFile,
  NumberWithText,
  NeverMatched,
};

struct LintRuleInfo {
  std::string_view Id;
  std::string_view Name;
  std::string_view Description;
};

inline constexpr LintRuleInfo LintRules[] = {
    {"unreadable-file", "UnreadableFile", "A definition file cannot be read: packed empty."},
    {"unbalanced-brackets", "UnbalancedBrackets",
     "The file holds unequal numbers of \"<\" and \">\": packed empty."},
    {"unclosed-comment", "UnclosedComment",
     "A comment is still open at the end: the rest of the file is ignored."},
    {"paths-too-large", "PathsTooLarge",
     "The element paths outgrow the reader's budget: packed empty."},
    {"no-element-text", "NoElementText", "No element holds text: packed empty."},
    {"bad-root", "BadRoot", "The first element path does not begin with \\Vesk: packed empty."},
    {"no-file-type", "NoFileType", "No FileType (\\Vesk\\Info\\FileType): packed empty."},
    {"repeated-field", "RepeatedField",
     "A field that is read once occurs again: only the first is packed."},
    {"no-number", "NoNumber", "A Tag, FileNum or Pos holds no number: 0 is used."},
    {"undecoded-entity", "UndecodedEntity",
     "An entity or character reference is not decoded: packed as it stands."},
    {"field-too-large", "FieldTooLarge",
     "A field is longer than 65535 bytes: the definition is packed empty."},
    {"odd-hex-digits", "OddHexDigits",
     "A Bytes text has an odd number of hex digits: the last one is ignored."},
    {"not-hex-digit", "NotHexDigit", "A Bytes text holds a character that is not a hex digit."},
    {"bytes-without-pos", "BytesWithoutPos",
     "A Bytes without a Pos after it: dropped with every later pattern."},
    {"bytes-never-reached", "BytesNeverReached", "The pattern walk never reaches a Bytes."},
    {"pos-of-another-pattern", "PosOfAnotherPattern",
     "A Bytes takes the Pos of another Pattern element."},
    {"negative-position", "NegativePosition",
     "A pattern with a negative position: dropped with every later pattern."},
    {"pattern-beyond-front-block", "PatternBeyondFrontBlock",
     "A pattern ends beyond byte 2048: dropped with every later pattern."},
    {"pattern-dropped", "PatternDropped", "A pattern dropped with an earlier one."},
    {"too-many-patterns", "TooManyPatterns",
     "More than 65535 patterns: the definition is packed empty."},
    {"too-many-strings", "TooManyStrings",
     "More than 65535 strings: the definition is packed empty."},
    {"file-name-too-large", "FileNameTooLarge",
     "The file name is longer than 65535 bytes: the definition is packed empty."},
    {"no-definition-file", "NoDefinitionFile",
     "The folder holds no definition file (*.vesk.xml): the packer writes no package."},
    {"number-with-text", "NumberWithText",
     "A Tag, FileNum or Pos holds text after its number: the text is ignored."},
    {"never-matched", "NeverMatched",
     "A definition without other findings that has no pattern, no string and no Ext: no file "
     "is ever identified by it."},
};

inline const LintRuleInfo& RuleInfo(LintRule rule) {
  return LintRules[static_cast<size_t>(rule)];
}

struct LintFinding {
  std::string File;  // the name as the folder lists it
  int32_t Line = 1;  // 1-based line in the original file
  std::string Message;
  LintRule Rule = LintRule::UnreadableFile;
  // The 1-based entry of the text a finding is about, where --fix may rewrite it; 0 for none.
  int32_t Entry = 0;
};

// What LintFolder found.
struct LintReport {
  int32_t Files = 0;  // definition files listed
  std::vector<LintFinding> Findings;
};

// The findings for the bytes of one definition file, ordered by line. fileName is the name
// the packer stores for it.
std::vector<LintFinding> LintDefinition(const std::string& fileName, std::string_view bytes);

// Every definition file of folder ("." the current directory; see ListFiles), listed and read
// as the packer does, in the same order; the result beside the report is the listing's (see
// ListFiles): when the folder cannot be listed to its end, nothing was read.
Result LintFolder(const std::string& folder, LintReport& report);

// "FILE:LINE: warning: MESSAGE", FILE preceded by prefix.
std::string FormatFinding(const LintFinding& finding, std::string_view prefix);

// What --fix makes of one definition file: the findings that have exactly one correction
// corrected in its bytes (bare LF line ends to CR LF, a byte-order mark removed, a spaced or
// separated hexadecimal Bytes text joined, a number written 0x10 written &H10), round after
// round until none is left.
struct DefinitionFix {
  std::string Bytes;                 // the file as fixed (as it was when Changes is empty)
  std::vector<LintFinding> Changes;  // one per change, Message saying what was changed
  std::vector<LintFinding> Left;     // the findings of the file as fixed
};
DefinitionFix FixDefinition(const std::string& fileName, std::string_view bytes);

// One file of the folder --fix goes through.
struct FileFix {
  std::string File;                  // the name as the folder lists it
  std::vector<LintFinding> Changes;  // what was fixed and written (none when NotWritten)
  std::string NotWritten;            // why the fixed file could not be written; it is as it was
  std::vector<LintFinding> Left;     // the findings of the file as it now stands
};

// What FixFolder did.
struct FixReport {
  std::vector<FileFix> Files;  // in listing order
};

// Every definition file of folder, listed and read as LintFolder does, fixed one at a time
// (FixDefinition) and, where anything was fixed, rewritten safely (RewriteRegularFile: never
// through a link or over anything but a regular file, never a file the user may not write or
// one changed since it was read). The result beside the report is the listing's, as for
// LintFolder.
Result FixFolder(const std::string& folder, FixReport& report);

// "FILE:LINE: fixed: MESSAGE", formed as FormatFinding forms a finding.
std::string FormatFix(const LintFinding& change, std::string_view prefix);

// The findings of a folder as --lint --json prints them: one JSON object per line,
// {"file": ..., "line": N, "rule": ID, "message": ...}, FILE preceded by prefix. A folder
// without definition files gives one object for the folder, its line null.
std::string LintJson(const LintReport& report, std::string_view prefix, std::string_view folder);

// The same as one SARIF 2.1.0 log: one run, the tool with every rule, one result per finding
// at its file and line.
std::string LintSarif(const LintReport& report, std::string_view prefix, std::string_view folder,
                      std::string_view toolVersion);

// The message for a folder without definition files.
inline constexpr std::string_view NoDefinitionFileMessage =
    "no definition file (*.vesk.xml): the packer writes no package";

}  // namespace polderix
