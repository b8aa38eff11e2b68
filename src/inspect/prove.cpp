#include "inspect/prove.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>

#include "identify/explain_words.h"
#include "identify/extension.h"
#include "identify/identify.h"
#include "identify/index.h"
#include "package/loader.h"
#include "package/pack_folder.h"
#include "platform/output_file.h"
#include "platform/parallel.h"
#include "platform/platform.h"
#include "shell/lists.h"
#include "shell/names.h"
#include "shell/output.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kSamples = "samples";
constexpr std::string_view kUnknownSamples = "unknown-samples";
constexpr std::string_view kSuffix = ".vesk.xml";  // every listed definition ends so, in any case

std::string Joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !EndsInSeparator(path)) path += '/';
  path.append(name);
  return path;
}

// Every file below folder/relative, as paths within folder, walked as every program walks a
// tree (shell/lists.h): a link to a file taken as the file, no linked folder entered. Not Ok,
// with the path of what cannot be listed (within folder) and the system's words, when a folder
// of it cannot be. found keeps how to read each (a long path through its folder).
Result CollectFiles(const std::string& folder, const std::string& relative,
                    std::vector<std::string>& files, std::string& failed, FoundFiles& found) {
  Result listed;
  const std::string top = Joined(folder, relative);
  const size_t within = top.size() - relative.size();
  TreeWalker walker;
  walker.File = [&](const DirectoryHandle& dir, const DirectoryEntry& entry,
                    const std::string& path) {
    if (entry.Link && IsDirectoryPath(path)) return;
    found.Found(dir, entry.Name, path);
    files.push_back(path.substr(within));
  };
  walker.Problem = [&](const std::string& path, const std::string& problem) {
    if (!listed) return;
    listed.Fail(ErrorKind::CannotRead, problem);
    failed = path.substr(within);
  };
  walker.Going = [&] { return static_cast<bool>(listed); };
  if (!WalkTree(top, LinkRule::Default, walker)) {
    listed.Fail(ErrorKind::CannotRead, "cannot be listed: " + SystemReason(ENOTDIR));
    failed = relative;
  }
  return listed;
}

// The explanation's first failure, worded as polderix-identify --explain words it.
std::string FirstFailure(const Explanation& e, size_t headSize, int64_t scanLimit) {
  if (e.Empty) return "empty entry, never a candidate";
  for (const PatternExplanation& p : e.Patterns) {
    if (!p.Matched) return PatternWords(p, headSize);
  }
  for (const StringExplanation& s : e.Strings) {
    if (!s.Matched) return StringWords(s, scanLimit);
  }
  if (e.Patterns.empty() && e.Strings.empty()) return "no pattern and no string: never a candidate";
  return "not a candidate";
}

const Candidate* FindCandidate(const std::vector<Candidate>& candidates, int32_t index) {
  for (const Candidate& c : candidates) {
    if (c.Index == index) return &c;
  }
  return nullptr;
}

struct Prover {
  const std::string& Folder;
  const PackedFolder& Packed;
  const LoadedPackage& Package;
  const IdentifyIndex& Index;
  const ExtensionIndex& Names;
  const FoundFiles& Found;
  int64_t Need = 0;

  const std::string& NameOf(int32_t index) const {
    return Packed.Definitions[static_cast<size_t>(index) - 1].FileName;
  }

  // The sample's head and candidates; the result of its read.
  Result Candidates(const std::string& sample, std::string& head,
                    std::vector<Candidate>& candidates) const {
    Result read = Found.ReadHead(Joined(Folder, sample), static_cast<size_t>(Need), nullptr, head);
    if (read) {
      // By content, then by the sample's name as its last resort, as polderix-identify does;
      // but a definition with a pattern or a string is proven by its content alone, so only
      // those made to be found by name (neither) are taken by the name.
      candidates = Identify(Index, head, DefaultScanLimit);
      std::string warning;
      RankByName(Names, sample,
                 candidates.empty() ? FallbackOf(head, head.size()) : FallbackKind::None,
                 candidates, warning);
      std::erase_if(candidates, [&](const Candidate& c) {
        if (c.Basis != CandidateBasis::Extension) return false;
        const LoadedDefinition& d = Package.Definitions[static_cast<size_t>(c.Index) - 1];
        return !d.Patterns.empty() || !d.Strings.empty();
      });
    }
    return read;
  }

  // A sample of definition (1-based; 0 when the folder has none of that name).
  void Judge(SampleOutcome& s, int32_t definition, const std::string& head,
             const std::vector<Candidate>& candidates) const {
    if (definition == 0) {
      s.Result = SampleResult::NotMatched;
      s.Detail = "no definition " + s.Definition + " in the folder";
      return;
    }
    const Candidate* own = FindCandidate(candidates, definition);
    const LoadedDefinition& d = Package.Definitions[static_cast<size_t>(definition) - 1];
    if (own == nullptr && !d.Empty && d.Patterns.empty() && d.Strings.empty()) {
      // Made to be found by name: polderix-identify --explain says the same.
      const std::string* ext = FindInfo(d, "EXT ");
      s.Result = SampleResult::NotMatched;
      s.Detail = ext == nullptr || ext->empty()
                     ? "no pattern and no string: never a candidate"
                     : "no pattern and no string: a candidate by extension only (." + *ext + ")";
      return;
    }
    if (own == nullptr) {
      s.Result = SampleResult::NotMatched;
      s.Detail = FirstFailure(Explain(Package, definition, head, DefaultScanLimit), head.size(),
                              DefaultScanLimit);
      return;
    }
    s.Evidence = own->Evidence;
    const Candidate& best = candidates.front();
    if (best.Evidence > own->Evidence) {
      s.Result = SampleResult::Outranked;
      s.By = NameOf(best.Index);
      s.ByEvidence = best.Evidence;
      s.Detail =
          "evidence " + std::to_string(best.Evidence) + " against " + std::to_string(own->Evidence);
      return;
    }
    for (const Candidate& c : candidates) {
      if (c.Index == definition || c.Evidence != own->Evidence) continue;
      s.Result = SampleResult::Tie;
      s.By = NameOf(c.Index);
      s.ByEvidence = c.Evidence;
      s.Detail = "evidence " + std::to_string(c.Evidence) + " each, decided only by listing order";
      return;
    }
    s.Result = SampleResult::Pass;
  }
};

// The proof failed at path for why.
Result Failed(FolderProof& proof, ErrorKind kind, std::string why, std::string path = {}) {
  Result failed;
  failed.Fail(kind, std::move(why));
  proof.Path = std::move(path);
  return failed;
}

// A folder's listing that failed, in words: with the system's reason where it gave one.
std::string Unlisted(const Result& listed) {
  if (listed.SystemError != 0) return WithReason("cannot be listed", listed.SystemError);
  if (!listed.Message.empty()) return "cannot be listed: " + listed.Message;
  return "cannot be listed";
}

Result Prove(const std::string& folder, FolderProof& proof) {
  PackedFolder packed;
  const Result packing = PackFolder(folder, StripMode::Off, packed);
  if (packing.OutOfMemory()) return Failed(proof, ErrorKind::OutOfMemory, "out of memory");
  if (!packing) return Failed(proof, packing.Kind, Unlisted(packing));
  if (packed.Definitions.empty()) return {};
  LoadedPackage package;
  // Only memory can fail a package just made.
  if (!LoadPackage(packed.Package, package))
    return Failed(proof, ErrorKind::OutOfMemory, "out of memory");
  IdentifyIndex index;
  if (!BuildIndex(package, index)) return Failed(proof, ErrorKind::OutOfMemory, "out of memory");

  // NAME of samples/NAME/ to its definition: the first in listing order of that file name.
  std::map<std::string, int32_t, std::less<>> byName;
  for (size_t i = 0; i < packed.Definitions.size(); ++i) {
    const std::string& file = packed.Definitions[i].FileName;
    proof.Definitions.push_back(file);
    byName.emplace(file.substr(0, file.size() - kSuffix.size()), static_cast<int32_t>(i + 1));
  }
  std::sort(proof.Definitions.begin(), proof.Definitions.end());

  // The samples, by the folder NAME directly under samples/.
  FoundFiles found;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  const std::string samples(kSamples);
  if (IsDirectoryPath(Joined(folder, samples))) {
    std::vector<DirectoryEntry> entries;
    if (const Result listed = ListDirectory(Joined(folder, samples), entries); !listed) {
      return Failed(proof, listed.Kind, Unlisted(listed), samples);
    }
    for (const DirectoryEntry& entry : entries) {
      const std::string path = Joined(samples, entry.Name);
      if (!entry.Directory) {
        return Failed(proof, ErrorKind::Invalid, "not in a folder samples/NAME/", path);
      }
      std::vector<std::string> files;
      std::string failed;
      if (const Result listed = CollectFiles(folder, path, files, failed, found); !listed) {
        return Failed(proof, listed.Kind, listed.Message, failed);
      }
      std::sort(files.begin(), files.end());
      if (!files.empty()) groups.emplace_back(entry.Name, std::move(files));
    }
  }
  std::vector<std::string> unknown;
  const std::string unknownFolder(kUnknownSamples);
  if (IsDirectoryPath(Joined(folder, unknownFolder))) {
    std::string failed;
    if (const Result listed = CollectFiles(folder, unknownFolder, unknown, failed, found);
        !listed) {
      return Failed(proof, listed.Kind, listed.Message, failed);
    }
    std::sort(unknown.begin(), unknown.end());
  }

  ExtensionIndex names;
  try {
    names = BuildExtensionIndex(package);
  } catch (const std::bad_alloc&) {
    return Failed(proof, ErrorKind::OutOfMemory, "out of memory");
  }
  Prover prover{
      folder, packed, package, index, names, found, HeadBytesNeeded(index, DefaultScanLimit)};
  std::vector<bool> tested(packed.Definitions.size() + 1, false);
  // Every sample with its definition (0: unknown-samples, or no definition of that name), in
  // the order of the proof.
  struct Task {
    const std::string* File;
    const std::string* Name;  // NAME of samples/NAME/; none for unknown-samples
    int32_t Definition;
  };
  std::vector<Task> tasks;
  for (const auto& [name, files] : groups) {
    const auto found = byName.find(name);
    const int32_t definition = found == byName.end() ? 0 : found->second;
    tested[static_cast<size_t>(definition)] = true;
    for (const std::string& file : files) tasks.push_back({&file, &name, definition});
  }
  for (const std::string& file : unknown) tasks.push_back({&file, nullptr, 0});
  std::vector<SampleOutcome> outcomes(tasks.size());
  std::vector<Result> reads(tasks.size());
  ParallelFor(UsableProcessors(), tasks.size(), [&](size_t i) {
    const Task& task = tasks[i];
    SampleOutcome s;
    s.Sample = *task.File;
    std::string head;
    std::vector<Candidate> candidates;
    Result read = prover.Candidates(s.Sample, head, candidates);
    // Memory that runs out for a sample is the run's: this thread gives way, and on the last
    // one the proof ends out of memory.
    if (read.OutOfMemory()) throw std::bad_alloc();
    if (!read) {
      reads[i] = std::move(read);
      return;
    }
    if (task.Name == nullptr) {
      if (!candidates.empty()) {
        s.Result = SampleResult::Claimed;
        s.By = prover.NameOf(candidates.front().Index);
        s.ByEvidence = candidates.front().Evidence;
        s.Detail = "evidence " + std::to_string(s.ByEvidence);
      }
    } else {
      s.Definition =
          task.Definition == 0 ? *task.Name + std::string(kSuffix) : prover.NameOf(task.Definition);
      prover.Judge(s, task.Definition, head, candidates);
    }
    outcomes[i] = std::move(s);
  });
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (reads[i].Kind != ErrorKind::None) {
      // The proof ends at the first sample in its order that could not be read.
      outcomes.resize(i);
      proof.Samples = std::move(outcomes);
      return Failed(proof, reads[i].Kind, std::move(reads[i].Message), *tasks[i].File);
    }
  }
  proof.Samples = std::move(outcomes);
  for (size_t i = 1; i < tested.size(); ++i) {
    if (!tested[i]) proof.Untested.push_back(packed.Definitions[i - 1].FileName);
  }
  std::sort(proof.Untested.begin(), proof.Untested.end());
  return {};
}

struct Counts {
  size_t Samples = 0;
  size_t Passed = 0;
  size_t Of[5] = {};
};

Counts CountResults(const FolderProof& proof) {
  Counts c;
  for (const SampleOutcome& s : proof.Samples) {
    ++c.Samples;
    ++c.Of[static_cast<size_t>(s.Result)];
  }
  c.Passed = c.Of[static_cast<size_t>(SampleResult::Pass)];
  return c;
}

constexpr SampleResult kFailures[] = {SampleResult::NotMatched, SampleResult::Outranked,
                                      SampleResult::Tie, SampleResult::Claimed};

// The words before the detail: who failed how.
std::string Headline(const SampleOutcome& s) {
  switch (s.Result) {
    case SampleResult::Pass:
      return s.Definition + " passed";
    case SampleResult::NotMatched:
      return "not matched by " + s.Definition;
    case SampleResult::Outranked:
      return s.Definition + " outranked by " + s.By;
    case SampleResult::Tie:
      return s.Definition + " tied with " + s.By;
    case SampleResult::Claimed:
      return "claimed by " + s.By;
  }
  return {};
}

std::string Evidence(int64_t evidence) {
  return evidence < 0 ? std::string("null") : std::to_string(evidence);
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

}  // namespace

std::string_view SampleResultName(SampleResult result) {
  constexpr std::string_view kNames[] = {"pass", "not matched", "outranked", "tie", "claimed"};
  return kNames[static_cast<size_t>(result)];
}

Result ProveFolder(const std::string& folder, FolderProof& proof) {
  proof = FolderProof();
  try {
    return Prove(folder, proof);
  } catch (const std::bad_alloc&) {
  }
  // Worded once the handler is left: no allocation in it.
  proof = FolderProof();
  return Failed(proof, ErrorKind::OutOfMemory, "out of memory");
}

std::string ProofText(const FolderProof& proof, std::string_view prefix) {
  std::string out;
  for (const SampleOutcome& s : proof.Samples) {
    if (s.Result == SampleResult::Pass) continue;
    out += EscapedName(std::string(prefix) + s.Sample) + ": " +
           EscapedName(Headline(s) + ": " + s.Detail) + "\n";
  }
  for (const std::string& name : proof.Untested) {
    out += EscapedName(std::string(prefix) + name) + ": untested: no samples in " +
           std::string(kSamples) + "/" + EscapedName(name.substr(0, name.size() - kSuffix.size())) +
           "/\n";
  }
  const Counts c = CountResults(proof);
  out += "samples " + std::to_string(c.Samples) + ", passed " + std::to_string(c.Passed) +
         ", failed " + std::to_string(c.Samples - c.Passed) + " (";
  for (const SampleResult r : kFailures) {
    out += std::string(r == kFailures[0] ? "" : ", ") + std::string(SampleResultName(r)) + " " +
           std::to_string(c.Of[static_cast<size_t>(r)]);
  }
  out += "); definitions " + std::to_string(proof.Definitions.size()) + ", untested " +
         std::to_string(proof.Untested.size()) + "\n";
  return out;
}

std::string ProofJson(const FolderProof& proof, std::string_view prefix) {
  std::string out;
  for (const SampleOutcome& s : proof.Samples) {
    out += "{\"definition\": " + JsonOrNull(s.Definition) +
           ", \"sample\": " + JsonString(std::string(prefix) + s.Sample) +
           ", \"result\": " + JsonString(SampleResultName(s.Result)) +
           ", \"by\": " + JsonOrNull(s.By) + ", \"evidence\": " + Evidence(s.Evidence) +
           ", \"by_evidence\": " + Evidence(s.ByEvidence) +
           ", \"detail\": " + JsonOrNull(s.Detail) + "}\n";
  }
  const Counts c = CountResults(proof);
  out += "{\"summary\": {\"samples\": " + std::to_string(c.Samples) +
         ", \"passed\": " + std::to_string(c.Passed) +
         ", \"failed\": " + std::to_string(c.Samples - c.Passed);
  for (const SampleResult r : kFailures) {
    out += ", " + JsonString(SampleResultName(r)) + ": " +
           std::to_string(c.Of[static_cast<size_t>(r)]);
  }
  out += ", \"definitions\": " + std::to_string(proof.Definitions.size()) + ", \"untested\": [";
  for (size_t i = 0; i < proof.Untested.size(); ++i) {
    out += (i == 0 ? "" : ", ") + JsonString(proof.Untested[i]);
  }
  out += "]}}\n";
  return out;
}

std::string ProofJunit(const FolderProof& proof, std::string_view prefix) {
  // One suite per definition (byte order of the names, with every name samples/ holds), then
  // one for unknown-samples/.
  struct Suite {
    std::string Name;
    std::vector<const SampleOutcome*> Cases;
    bool Untested = false;
  };
  std::vector<Suite> suites;
  for (const std::string& name : proof.Definitions) suites.push_back({name, {}, false});
  for (const SampleOutcome& s : proof.Samples) {
    if (s.Definition.empty()) continue;
    if (std::none_of(suites.begin(), suites.end(),
                     [&](const Suite& suite) { return suite.Name == s.Definition; })) {
      suites.push_back({s.Definition, {}, false});
    }
  }
  std::sort(suites.begin(), suites.end(),
            [](const Suite& a, const Suite& b) { return a.Name < b.Name; });
  Suite unknown{std::string(kUnknownSamples), {}, false};
  for (const SampleOutcome& s : proof.Samples) {
    if (s.Definition.empty()) {
      unknown.Cases.push_back(&s);
      continue;
    }
    for (Suite& suite : suites) {
      if (suite.Name == s.Definition) suite.Cases.push_back(&s);
    }
  }
  for (Suite& suite : suites) suite.Untested = suite.Cases.empty();
  if (!unknown.Cases.empty()) suites.push_back(std::move(unknown));

  const Counts c = CountResults(proof);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"polderix-inspect --test\" tests=\"" +
         std::to_string(c.Samples + proof.Untested.size()) + "\" failures=\"" +
         std::to_string(c.Samples - c.Passed) + "\" skipped=\"" +
         std::to_string(proof.Untested.size()) + "\">\n";
  for (const Suite& suite : suites) {
    const std::string name = XmlText(suite.Name);
    size_t failures = 0;
    for (const SampleOutcome* s : suite.Cases) failures += s->Result != SampleResult::Pass;
    out += "  <testsuite name=\"" + name + "\" tests=\"" +
           std::to_string(suite.Untested ? 1 : suite.Cases.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" skipped=\"" + (suite.Untested ? "1" : "0") + "\">\n";
    if (suite.Untested) {
      out += "    <testcase classname=\"" + name +
             "\" name=\"untested\">\n      <skipped message=\"no samples\"/>\n    </testcase>\n";
    }
    for (const SampleOutcome* s : suite.Cases) {
      out += "    <testcase classname=\"" + name + "\" name=\"" +
             XmlText(std::string(prefix) + s->Sample) + "\"";
      if (s->Result == SampleResult::Pass) {
        out += "/>\n";
        continue;
      }
      out += ">\n      <failure type=\"" + std::string(SampleResultName(s->Result)) +
             "\" message=\"" + XmlText(Headline(*s) + ": " + s->Detail) + "\"/>\n    </testcase>\n";
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

}  // namespace polderix
