// A definitions folder proved on its samples: the folder packed in memory as the packer would
// pack it, and every sample identified with that package. Files under samples/NAME/ (at any
// depth) are samples of NAME.vesk.xml; files under unknown-samples/ must be claimed by no
// definition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

enum class SampleResult { Pass, NotMatched, Outranked, Tie, Claimed };

// "pass", "not matched", "outranked", "tie", "claimed".
std::string_view SampleResultName(SampleResult result);

struct SampleOutcome {
  std::string Definition;  // the file name of the sample's definition; empty for unknown-samples
  std::string Sample;  // the path within the folder: "samples/NAME/..." or "unknown-samples/..."
  SampleResult Result = SampleResult::Pass;
  std::string By;           // the other definition: outranked, tie and claimed
  int64_t Evidence = -1;    // the definition's evidence when it is a candidate, otherwise -1
  int64_t ByEvidence = -1;  // the other definition's evidence, -1 when there is none
  std::string Detail;       // what failed, in words; empty for a pass
};

// What ProveFolder found. When the folder could not be proved, the result beside the proof
// fails and Path (within the folder, empty for the folder itself) and the result's Message say
// where and why: the folder or one of its sample folders cannot be
// listed (the listing's kind, see ListFiles and ListDirectory; "the folder cannot be read"), a file
// stands in samples/ itself (Invalid, "not in a folder samples/NAME/"), a sample cannot be read
// (the kind and the words of its read: "not a regular file", "cannot be read: REASON", ...), or
// memory ran out (OutOfMemory, "out of memory", Path empty). A folder without definition files is
// proved on nothing: a success, with no Definitions and no Samples.
struct FolderProof {
  std::string Path;                      // where the proof failed
  std::vector<std::string> Definitions;  // every definition file, in byte order
  std::vector<std::string> Untested;     // the definitions without samples, in byte order
  std::vector<SampleOutcome> Samples;    // samples/ then unknown-samples/, paths in byte order
};

// Proves the folder at path (relative to the current directory or absolute). A sample passes
// when its definition is its best candidate and no other candidate has the same evidence; it
// fails as not matched (the first pattern or string that failed, as polderix-identify
// --explain words it), outranked (another candidate has more evidence) or tie (another has the
// same evidence: only the listing order decides). A file of unknown-samples/ fails as claimed
// when any definition is its candidate.
Result ProveFolder(const std::string& folder, FolderProof& proof);

// The outputs of polderix-inspect --test; prefix goes before every path within the folder.
std::string ProofText(const FolderProof& proof, std::string_view prefix);
std::string ProofJson(const FolderProof& proof, std::string_view prefix);
std::string ProofJunit(const FolderProof& proof, std::string_view prefix);

}  // namespace polderix
