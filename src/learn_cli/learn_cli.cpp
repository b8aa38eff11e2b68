#include "learn_cli/learn_cli.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <system_error>
#include <thread>

#include "identify/identify.h"
#include "identify/index.h"
#include "identify/package_file.h"
#include "learn/learn.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "package/pack_folder.h"
#include "platform/parallel.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "shell/lists.h"
#include "shell/names.h"
#include "shell/output.h"
#include "text/options.h"
#include "text/program_texts.h"
#include "text/text.h"

namespace polderix {

namespace {

const std::string kProgram(LearnProgram);

// The largest definition file --update reads.
constexpr size_t kDefinitionLimit = size_t{16} << 20;

#ifndef POLDERIX_INSTALLED_BACKGROUND
#define POLDERIX_INSTALLED_BACKGROUND ""
#endif

std::string UsageText() {
  return "Usage: " + kProgram + " [OPTION]... SAMPLE...\n" +
         "Learn one file-type definition from SAMPLE files that are all of one type, and write\n"
         "it as a definition file (*.vesk.xml) that polderix packs.\n"
         "\n"
         "Samples:\n"
         "  -f LIST            read sample names from LIST, one per line (- for standard input)\n"
         "  -r                 descend into directories, names in byte order\n"
         "  -L, --dereference  follow every symbolic link, also into directories under -r\n"
         "  -h, --no-dereference\n"
         "                     follow no symbolic link (default: follow links to files,\n"
         "                     descend into none)\n"
         "Info (--type is required for a new definition):\n"
         "      --type TEXT    the file type's name\n"
         "      --ext TEXT     its extension\n"
         "      --mime TEXT    its MIME type\n"
         "      --tag N        its numeric tag\n"
         "      --user TEXT, --remark TEXT, --url TEXT, --email TEXT, --home TEXT\n"
         "                     the descriptive fields\n"
         "Learning:\n"
         "      --strings      look for strings also when the patterns are strong\n"
         "      --no-strings   never learn strings\n"
         "      --min-string N strings of at least N bytes (default 5)\n"
         "      --max-strings N at most N strings (default 3)\n"
         "      --update DEF   refine the definition file DEF with the samples\n"
         "      --counter LIST files not of this type, one per line (- for standard input):\n"
         "                     each one the definition would claim is reported, and strings\n"
         "                     that they lack are chosen\n"
         "      --background TABLE  what ordinary files hold, strings judged as chance by it\n"
         "                     (default: share/polderix/learn-background)\n"
         "      --no-background  judge strings without it\n"
         "      --cluster DIR  sort the files of DIR into groups by their signature and write\n"
         "                     one definition for each group of --min-samples files or more\n"
         "                     into the folder of -o (cluster-1.vesk.xml, ...)\n"
         "      --min-samples N  the smallest group --cluster learns (default 5)\n"
         "      --json         with --cluster, the groups and their files as JSON on standard\n"
         "                     output\n"
         "  -p, --against PACKAGE  try the definition on its samples together with the\n"
         "                     definitions of PACKAGE (a package file or a definitions folder)\n"
         "                     and report every sample another one claims as strongly\n"
         "Output:\n"
         "  -o FILE            write the definition to FILE (default: standard output): a\n"
         "                     file is replaced safely, keeping its mode and owner; a device\n"
         "                     or a pipe is written into; a sample is never overwritten\n"
         "  -j N               read samples on N threads (default: one per processor)\n"
         "      --help         display this help and exit\n"
         "      --version      output version information and exit\n"
         "\n"
         "A report goes to standard error. Exit status: 0 when the definition was written, 1\n"
         "when nothing could be learned, 2 for bad usage, an unreadable sample or list, or a\n"
         "definition or report that cannot be written.\n";
}

int BadUsage(const LearnOutput& output, const std::string& problem) {
  output.Err(UsageErrorText(kProgram, problem));
  return 2;
}

int Fail(const LearnOutput& output, const std::string& problem, int status = 2) {
  output.Err(kProgram + ": " + problem + "\n");
  return status;
}

// A failure that concerns a file: its name shown as every message shows names.
int FailOn(const LearnOutput& output, const std::string& name, const std::string& problem,
           int status = 2) {
  output.Err(FileMessage(kProgram, name, problem));
  return status;
}

bool ParseCount(std::string_view text, int64_t max, int64_t& value) {
  return ParseDigits(text, 18, value) && value <= max;
}

bool ParseTag(std::string_view text, int32_t& tag) {
  const bool negative = !text.empty() && text[0] == '-';
  int64_t v = 0;
  if (!ParseCount(negative ? text.substr(1) : text, int64_t{1} << 31, v)) return false;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  tag = static_cast<int32_t>(v);
  return true;
}

struct Options {
  struct Source {
    bool List = false;
    std::string Value;
  };
  std::vector<Source> Samples;
  bool Recursive = false;
  LinkRule Links = LinkRule::Default;
  std::vector<std::string> LinkOptions;  // -L and -h as given, for the refusal of both
  LearnInfo Info;
  // Which Info fields were given (--update keeps the others).
  std::vector<std::string> Given;
  std::string Output;
  bool HaveOutput = false;
  LearnOptions Learn;
  std::string Update;
  bool HaveUpdate = false;
  std::string Against;
  bool HaveAgainst = false;
  std::vector<std::string> Counters;
  std::string Cluster;
  bool HaveCluster = false;
  int64_t MinSamples = 5;
  bool Json = false;
  std::string Background;
  bool HaveBackground = false;
  bool NoBackground = false;
  int64_t Jobs = 0;
};

enum LearnOption : int32_t {
  kHelp,
  kVersion,
  kType,
  kExt,
  kMime,
  kUser,
  kRemark,
  kUrl,
  kEmail,
  kHome,
  kTag,
  kStrings,
  kNoStrings,
  kMinString,
  kMaxStrings,
  kUpdate,
  kAgainst,
  kCounter,
  kBackground,
  kNoBackground,
  kCluster,
  kMinSamples,
  kJson,
  kOutput,
  kList,
  kRecursive,
  kDereference,
  kNoDereference,
  kJobs,
};

constexpr OptionForm kOptions[] = {
    {kHelp, 0, "--help", false},
    {kVersion, 0, "--version", false},
    {kType, 0, "--type", true},
    {kExt, 0, "--ext", true},
    {kMime, 0, "--mime", true},
    {kUser, 0, "--user", true},
    {kRemark, 0, "--remark", true},
    {kUrl, 0, "--url", true},
    {kEmail, 0, "--email", true},
    {kHome, 0, "--home", true},
    {kTag, 0, "--tag", true},
    {kStrings, 0, "--strings", false},
    {kNoStrings, 0, "--no-strings", false},
    {kMinString, 0, "--min-string", true},
    {kMaxStrings, 0, "--max-strings", true},
    {kUpdate, 0, "--update", true},
    {kAgainst, 'p', "--against", true},
    {kCounter, 0, "--counter", true},
    {kBackground, 0, "--background", true},
    {kNoBackground, 0, "--no-background", false},
    {kCluster, 0, "--cluster", true},
    {kMinSamples, 0, "--min-samples", true},
    {kJson, 0, "--json", false},
    {kOutput, 'o', "--output", true},
    {kList, 'f', "", true},
    {kRecursive, 'r', "", false},
    {kDereference, 'L', "--dereference", false},
    {kNoDereference, 'h', "--no-dereference", false},
    {kJobs, 'j', "", true},
};

// The Info field an option gives, or nullptr.
std::string* GivenField(LearnInfo& info, int32_t id) {
  switch (id) {
    case kType:
      return &info.Type;
    case kExt:
      return &info.Ext;
    case kMime:
      return &info.Mime;
    case kUser:
      return &info.User;
    case kRemark:
      return &info.Remark;
    case kUrl:
      return &info.Url;
    case kEmail:
      return &info.Email;
    case kHome:
      return &info.Home;
    default:
      return nullptr;
  }
}

// The same by the option's long name ("--type").
std::string* GivenField(LearnInfo& info, std::string_view name) {
  for (const OptionForm& form : kOptions) {
    if (form.Long == name) return GivenField(info, form.Id);
  }
  return nullptr;
}

int ParseOptions(const std::vector<std::string>& parameters, const LearnOutput& output, Options& o,
                 bool& done) {
  done = false;
  for (const Argument& a : ParseArguments(parameters, kOptions)) {
    const std::string& v = a.Value;
    if (a.Kind == ArgumentKind::Operand) {
      o.Samples.push_back({false, v});
      continue;
    }
    if (a.Kind != ArgumentKind::Option) return BadUsage(output, ArgumentProblem(a));
    if (std::string* field = GivenField(o.Info, a.Id); field != nullptr) {
      *field = v;
      o.Given.push_back(a.Name);
      continue;
    }
    switch (a.Id) {
      case kHelp:
        output.Out(UsageText());
        done = true;
        return 0;
      case kVersion:
        output.Out(VersionText(kProgram));
        done = true;
        return 0;
      case kTag:
        if (!ParseTag(v, o.Info.Tag)) return BadUsage(output, "invalid tag '" + v + "'");
        o.Info.HasTag = true;
        o.Given.push_back(a.Name);
        break;
      case kStrings:
        o.Learn.Strings = StringMode::On;
        break;
      case kNoStrings:
        o.Learn.Strings = StringMode::Off;
        break;
      case kMinString: {
        int64_t n = 0;
        if (!ParseCount(v, MaxStringLength, n) || n < 1) {
          return BadUsage(output, "invalid string length '" + v + "' (1 to " +
                                      std::to_string(MaxStringLength) + ")");
        }
        o.Learn.MinString = static_cast<int32_t>(n);
        break;
      }
      case kMaxStrings: {
        int64_t n = 0;
        if (!ParseCount(v, 1000, n)) return BadUsage(output, "invalid string count '" + v + "'");
        o.Learn.MaxStrings = static_cast<int32_t>(n);
        break;
      }
      case kUpdate:
        o.Update = v;
        o.HaveUpdate = true;
        break;
      case kAgainst:
        o.Against = v;
        o.HaveAgainst = true;
        break;
      case kCounter:
        o.Counters.push_back(v);
        break;
      case kBackground:
        o.Background = v;
        o.HaveBackground = true;
        break;
      case kNoBackground:
        o.NoBackground = true;
        break;
      case kCluster:
        o.Cluster = v;
        o.HaveCluster = true;
        break;
      case kMinSamples:
        if (!ParseCount(v, 1000000, o.MinSamples) || o.MinSamples < 2) {
          return BadUsage(output, "invalid sample count '" + v + "' (2 or more)");
        }
        break;
      case kJson:
        o.Json = true;
        break;
      case kOutput:
        o.Output = v;
        o.HaveOutput = true;
        break;
      case kList:
        o.Samples.push_back({true, v});
        break;
      case kRecursive:
        o.Recursive = true;
        break;
      case kDereference:
        o.Links = LinkRule::Follow;
        o.LinkOptions.emplace_back("-L");
        break;
      case kNoDereference:
        o.Links = LinkRule::Never;
        o.LinkOptions.emplace_back("-h");
        break;
      case kJobs:
        if (!ParseCount(v, 1024, o.Jobs) || o.Jobs < 1) {
          return BadUsage(output, "invalid thread count '" + v + "'");
        }
        break;
      default:
        break;
    }
  }
  if (o.HaveCluster) {
    if (!o.Samples.empty() || o.HaveUpdate) {
      return BadUsage(output, "--cluster takes no samples and no --update");
    }
    if (!o.HaveOutput) return BadUsage(output, "--cluster needs a folder to write to (-o FOLDER)");
    return 0;
  }
  if (o.Samples.empty()) return BadUsage(output, "missing sample operand");
  if (o.LinkOptions.size() > 1 && o.LinkOptions.front() != o.LinkOptions.back()) {
    return BadUsage(output, "-L and -h cannot be used together");
  }
  {
    std::vector<std::string> lists;
    bool fileFromInput = false;
    for (const Options::Source& s : o.Samples) {
      if (s.List) lists.push_back(s.Value);
      if (!s.List && s.Value == "-") fileFromInput = true;
    }
    lists.insert(lists.end(), o.Counters.begin(), o.Counters.end());
    if (const std::string conflict = StandardInputConflict(lists, fileFromInput);
        !conflict.empty()) {
      return BadUsage(output, conflict);
    }
  }
  if (!o.HaveUpdate && o.Info.Type.empty() &&
      std::find(o.Given.begin(), o.Given.end(), "--type") == o.Given.end()) {
    return BadUsage(output, "a new definition needs its file type (--type TEXT)");
  }
  return 0;
}

// The files found by -r, a long path read through its folder (FoundFiles). The walk fills it
// before any file is read.
FoundFiles found;

// The names a sample operand stands for: itself, or with -r every file of its tree in byte
// order, walked as polderix-identify walks it (a linked folder entered only under -L; one found
// in a tree under the default rule is passed over, said so). False when a folder cannot be
// listed.
bool AddName(const Options& o, const std::string& name, std::vector<std::string>& names,
             const LearnOutput& output) {
  if (!o.Recursive) {
    names.push_back(name);
    return true;
  }
  bool ok = true;
  TreeWalker walker;
  walker.File = [&](const DirectoryHandle& dir, const DirectoryEntry& entry,
                    const std::string& path) {
    if (entry.Link && o.Links == LinkRule::Default && IsDirectoryPath(path)) {
      output.Err(
          FileMessage(kProgram, path, "a symbolic link to a folder, passed over (-L follows it)"));
      return;
    }
    if (entry.Link && o.Links == LinkRule::Never) {
      output.Err(FileMessage(kProgram, path, "a symbolic link, passed over (-h)"));
      return;
    }
    found.Found(dir, entry.Name, path);
    names.push_back(path);
  };
  walker.Problem = [&](const std::string& path, const std::string& problem) {
    FailOn(output, path, problem);
    ok = false;
  };
  if (!WalkTree(name, o.Links, walker)) names.push_back(name);
  return ok;
}

// The names of a list, one per line (a CR before the LF dropped, empty lines skipped), as
// every program reads its lists. False when the list cannot be read to its end or a line is
// longer than any name.
bool ReadList(const std::string& list, std::vector<std::string>& names, const LearnOutput& output) {
  bool ok = true;
  ListReader reader;
  reader.Name = [&](std::string&& name) { names.push_back(std::move(name)); };
  reader.LineProblem = [&](const std::string& problem) {
    FailOn(output, list, problem);
    ok = false;
  };
  if (const std::string problem = ReadNameList(list, reader); !problem.empty()) {
    FailOn(output, list, problem);
    return false;
  }
  return ok;
}

// Runs work(i) for i below count on up to jobs threads (this one among them), fewer where
// memory runs short (ParallelFor).
void RunOnThreads(int64_t jobs, size_t count, const std::function<void(size_t)>& work) {
  ParallelFor(jobs, count, work);
}

// A sample's (or a counter file's) head, as ReadFileHead reads it; memory that runs out for it
// is the run's, not the file's: it leaves as std::bad_alloc, so that the threads give way and,
// on the last one, the run ends out of memory.
Result ReadSampleHead(const std::string& name, size_t first,
                      const std::function<size_t(std::string_view)>& more, std::string& bytes) {
  Result read = found.ReadHead(name, first, more, bytes);
  if (read.OutOfMemory()) throw std::bad_alloc();
  return read;
}

// Files read by path; their fronts kept from the first read.
struct FileSource {
  std::vector<std::string> Names;
  std::vector<std::string> Fronts;
  int64_t Jobs = 1;

  SampleSource Source() const {
    SampleSource s;
    s.Count = Names.size();
    s.Read = [this](size_t i, size_t first, const std::function<size_t(std::string_view)>& more,
                    std::string& bytes) {
      const std::string& front = Fronts[i];
      Result known;
      if (front.size() < static_cast<size_t>(FrontBlockLimit)) {
        // The whole file is known already.
        bytes.assign(front, 0, std::min(first, front.size()));
        if (more && bytes.size() < front.size())
          bytes.assign(front, 0, std::min(more(bytes), front.size()));
        return known;
      }
      if (first <= front.size() && !more) {
        bytes.assign(front, 0, first);
        return known;
      }
      return ReadSampleHead(Names[i], first, more, bytes);
    };
    const int64_t jobs = Jobs;
    s.ForEach = [jobs](size_t count, const std::function<void(size_t)>& work) {
      RunOnThreads(jobs, count, work);
    };
    return s;
  }
};

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\0') {
      out += '\'';
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Runs(const std::vector<LearnedPattern>& runs) {
  std::string out;
  for (const LearnedPattern& p : runs) {
    out += out.empty() ? ": " : ", ";
    out += std::to_string(p.Bytes.size()) + " at " + std::to_string(p.Position);
  }
  return out;
}

std::string Plural(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The new definition as the package holds it, from the text written.
bool LoadWritten(const std::string& text, const std::string& fileName, LoadedDefinition& loaded) {
  ElementTable table;
  const int32_t n = ParseDefinition(text, table);
  const EncodedDefinition encoded = EncodeDefinition(fileName, table, n, StripMode::Off);
  LoadedPackage package;
  if (!LoadPackage(AssemblePackage(encoded.Chunk, 1), package) || package.Definitions.size() != 1) {
    return false;
  }
  loaded = std::move(package.Definitions[0]);
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The package of -p: a package file, or a definitions folder packed in memory.
bool LoadAgainst(const std::string& path, LoadedPackage& package, const LearnOutput& output) {
  if (IsDirectoryPath(path)) {
    PackedFolder packed;
    if (const Result packing = PackFolder(path, StripMode::Off, packed); !packing) {
      FailOn(output, path,
             packing.OutOfMemory()      ? std::string("out of memory")
             : packing.SystemError != 0 ? WithReason("cannot be listed", packing.SystemError)
                                        : std::string("cannot be listed"));
      return false;
    }
    if (packed.Definitions.empty()) {
      FailOn(output, path, "no definition file (*.vesk.xml)");
      return false;
    }
    const Result loaded = LoadPackage(packed.Package, package, InfoRecords::Matching);
    if (loaded.OutOfMemory()) FailOn(output, path, "out of memory");
    return static_cast<bool>(loaded);
  }
  PackageFile file = OpenPackageFile(path, InfoRecords::Matching);
  if (file.Fault != PackageFault::None) {
    FailOn(output, path, file.Problem);
    return false;
  }
  package = std::move(file.Package);
  return true;
}

std::string Describe(const LoadedDefinition& d, int32_t index) {
  std::string out = "definition " + std::to_string(index);
  const std::string* name = FindInfo(d, "NAME");
  const std::string* type = FindInfo(d, "TYPE");
  if (name != nullptr) out += " (" + EscapedName(*name) + ")";
  if (type != nullptr) out += ": " + EscapedName(*type);
  return out;
}

}  // namespace

namespace {

// The table of what ordinary files hold: the one named, or share/polderix/learn-background
// beside the program's folder, or where the install put it; false when a named one cannot be
// read (none found is no fault: strings are then judged by the counter files alone).
// Where the background table is looked for, in order (none with --no-background).
std::vector<std::string> BackgroundPlaces(const Options& o) {
  std::vector<std::string> places;
  if (o.NoBackground) return places;
  if (o.HaveBackground) {
    places.push_back(o.Background);
  } else {
    const std::string self = ExecutablePath();
    const size_t slash = self.find_last_of("/\\");
    if (slash != std::string::npos)
      places.push_back(self.substr(0, slash) + "/../share/polderix/learn-background");
    places.push_back(POLDERIX_INSTALLED_BACKGROUND);
  }
  return places;
}

bool LoadBackground(const Options& o, Background& background, const LearnOutput& output) {
  for (const std::string& place : BackgroundPlaces(o)) {
    if (place.empty() || (!o.HaveBackground && !PathExists(place))) continue;
    std::string bytes;
    const Result read = ReadFileHead(place, size_t{8} << 20, nullptr, bytes);
    if (read && ReadBackground(bytes, background)) return true;
    if (o.HaveBackground) {
      FailOn(output, place, read ? "not a table of ordinary bytes" : read.Message);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Learns one definition of info from the samples, reports it and writes it to out (standard
// output when null): the exit status.
// With nothing, a definition of nothing is not refused there: why goes into it, the status is 1.
int LearnAndWrite(const Options& o, const FileSource& samples, const FileSource& counters,
                  const LearnInfo& info, const LearnedDefinition& old, LoadedPackage package,
                  const std::string* out, int64_t jobs, const LearnOutput& output,
                  std::string* nothing = nullptr) {
  const SampleSource sampleSource = samples.Source();
  const SampleSource counterSource = counters.Source();
  LearnResult learned;
  const Result status = Learn(sampleSource, info, o.Learn, o.HaveUpdate ? &old : nullptr,
                              counters.Names.empty() ? nullptr : &counterSource, learned);
  if (!status) {
    const std::string& name = learned.Failed < samples.Names.size()
                                  ? samples.Names[learned.Failed]
                                  : counters.Names[learned.Failed - samples.Names.size()];
    return FailOn(output, name, status.Message);
  }
  const LearnedDefinition& d = learned.Definition;

  // The report.
  std::string report = "samples: " + std::to_string(samples.Names.size());
  if (o.HaveUpdate) report += " (and " + std::to_string(std::max(old.FileNum, 0)) + " before)";
  report += "\n";
  report += "patterns: " + std::to_string(d.Patterns.size()) + ", " +
            Plural(static_cast<size_t>(PatternBytes(d.Patterns)), "byte", "bytes") +
            Runs(d.Patterns) + "\n";
  if (!learned.Chance.empty()) {
    report += "left out as chance: " + std::to_string(learned.Chance.size()) + ", " +
              Plural(static_cast<size_t>(PatternBytes(learned.Chance)), "byte", "bytes") +
              Runs(learned.Chance) + "\n";
  }
  int64_t evidence = PatternBytes(d.Patterns);
  report += "strings: " + std::to_string(d.Strings.size());
  for (size_t k = 0; k < d.Strings.size(); ++k) {
    report += (k == 0 ? ": " : ", ") + Quoted(d.Strings[k]);
    evidence += static_cast<int64_t>(d.Strings[k].size());
  }
  report += "\n";
  if (learned.OrdinaryStrings > 0) {
    report += "strings left out as ordinary: " + std::to_string(learned.OrdinaryStrings) + "\n";
  }
  report += "evidence: " + std::to_string(evidence) + "\n";
  output.Err(report);

  if (d.Patterns.empty() && d.Strings.empty()) {
    std::string why = "the samples have no bytes or strings in common";
    if (learned.CounterStrings > 0) {
      why = "the strings the samples share are found in counter files too: nothing learned";
    } else if (learned.OrdinaryStrings > 0) {
      why = learned.Chance.empty()
                ? "the samples share only strings that ordinary files hold: nothing learned"
                : "the samples share only bytes that look like chance and strings that "
                  "ordinary files hold: nothing learned";
    } else if (!learned.Chance.empty()) {
      why = "the samples share only bytes that look like chance, and no strings: nothing learned";
    }
    if (nothing != nullptr) {
      *nothing = why;
      return 1;
    }
    return Fail(output, why, 1);
  }
  if (samples.Names.size() + static_cast<size_t>(o.HaveUpdate ? std::max(old.FileNum, 0) : 0) < 5) {
    output.Err(kProgram + ": warning: fewer than 5 samples: the definition may be too strict\n");
  }
  for (const size_t i : learned.Claimed) {
    output.Err(kProgram + ": counter: " + MessageName(counters.Names[i]) + ": claimed\n");
  }

  const std::string text = RenderDefinition(d);
  const std::string fileName = out != nullptr ? BaseName(*out)
                               : o.HaveUpdate ? BaseName(o.Update)
                                              : "learned.vesk.xml";

  if (o.HaveAgainst) {
    LoadedDefinition mine;
    if (!LoadWritten(text, fileName, mine)) return Fail(output, "the definition cannot be packed");
    package.Definitions.push_back(std::move(mine));
    const int32_t own = static_cast<int32_t>(package.Definitions.size());
    IdentifyIndex index;
    if (const Result indexed = BuildIndex(package, index); !indexed) {
      return FailOn(output, o.Against, indexed.Message);
    }
    const size_t need = static_cast<size_t>(HeadBytesNeeded(index, o.Learn.ScanLimit));
    std::vector<std::string> lines(samples.Names.size());
    // For each sample, the other definitions that claim it as strongly: (index, evidence,
    // the new definition's evidence).
    std::vector<std::vector<std::array<int64_t, 3>>> claims(samples.Names.size());
    RunOnThreads(jobs, samples.Names.size(), [&](size_t i) {
      std::string head;
      if (const Result read = ReadSampleHead(samples.Names[i], need, nullptr, head); !read) {
        lines[i] = FileMessage(kProgram, samples.Names[i], read.Message);
        return;
      }
      const std::vector<Candidate> candidates = Identify(index, head, o.Learn.ScanLimit);
      int64_t mineEvidence = -1;
      for (const Candidate& c : candidates) {
        if (c.Index == own) mineEvidence = c.Evidence;
      }
      // Gathered apart: a sample begun again (its thread gave way) is not counted twice.
      std::vector<std::array<int64_t, 3>> mine;
      for (const Candidate& c : candidates) {
        if (c.Index == own || c.Evidence < mineEvidence) continue;
        mine.push_back({c.Index, c.Evidence, mineEvidence});
      }
      claims[i] = std::move(mine);
    });
    for (const std::string& line : lines) {
      if (!line.empty()) output.Err(line);
    }
    // One line for each definition that collides, in package order: how many samples it
    // claims as strongly, and the first of them.
    struct Collision {
      size_t Samples = 0;
      size_t First = 0;
      std::array<int64_t, 3> FirstClaim{};
    };
    std::map<int64_t, Collision> collisions;
    for (size_t i = 0; i < claims.size(); ++i) {
      for (const std::array<int64_t, 3>& claim : claims[i]) {
        Collision& c = collisions[claim[0]];
        if (c.Samples++ == 0) {
          c.First = i;
          c.FirstClaim = claim;
        }
      }
    }
    for (const auto& [at, c] : collisions) {
      output.Err(
          kProgram + ": collision: " +
          Describe(package.Definitions[static_cast<size_t>(at) - 1], static_cast<int32_t>(at)) +
          ": " + std::to_string(c.Samples) + " of " + std::to_string(samples.Names.size()) +
          " samples as strongly (first " + MessageName(samples.Names[c.First]) + ", evidence " +
          std::to_string(c.FirstClaim[1]) + " against " + std::to_string(c.FirstClaim[2]) + ")\n");
    }
  }

  if (out == nullptr) {
    output.Out(text);
    return 0;
  }
  return WriteOutputFile(kProgram, *out, text, output) ? 0 : 2;
}

// A file name of its own for a file type: letters, digits, "-", "_" and "." kept, the rest "-".
std::string SafeName(const std::string& type) {
  std::string name;
  for (const char c : type) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '-';
  }
  return name.empty() || name[0] == '.' ? "learned" + name : name;
}

// The samples of a group, their fronts kept.
FileSource Subset(const FileSource& all, const std::vector<size_t>& members) {
  FileSource part;
  part.Jobs = all.Jobs;
  for (const size_t i : members) {
    part.Names.push_back(all.Names[i]);
    part.Fronts.push_back(all.Fronts[i]);
  }
  return part;
}

// The bytes a group's samples all begin with (at most 4), in hexadecimal.
std::string GroupSignature(const FileSource& group) {
  size_t length = 4;
  for (const std::string& f : group.Fronts) {
    size_t k = 0;
    while (k < length && k < f.size() && f[k] == group.Fronts[0][k]) ++k;
    length = k;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t k = 0; k < length; ++k) {
    const auto b = static_cast<unsigned char>(group.Fronts[0][k]);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace

// --cluster DIR: the files of DIR sorted into groups by their signatures, a definition learned
// from each group of --min-samples files or more and written into the folder of -o
// (cluster-1.vesk.xml, ...), the members of each reported; the files that fit no group, or
// whose group gives no definition, left out.
int RunCluster(Options& o, int64_t jobs, const LearnOutput& output) {
  if (!IsDirectoryPath(o.Cluster)) return FailOn(output, o.Cluster, "not a folder");
  if (!IsDirectoryPath(o.Output)) return FailOn(output, o.Output, "not a folder");
  o.Recursive = true;
  std::vector<std::string> names;
  if (!AddName(o, o.Cluster, names, output)) return 2;
  // No definition it may write (one per group of --min-samples files at most), nor standard
  // output, may be one of the files, checked before any is read.
  {
    RunInputs inputs;
    for (const std::string& n : names) inputs.Add(n, found.Identity(n));
    for (const std::string& place : BackgroundPlaces(o)) {
      if (!place.empty()) inputs.Add(place);
    }
    std::string refusal = StandardOutputRefusal(kProgram, inputs);
    const size_t most = names.size() / static_cast<size_t>(std::max<int64_t>(o.MinSamples, 1));
    for (size_t k = 1; k <= most && refusal.empty(); ++k) {
      refusal = FolderOutputRefusal(
          kProgram, JoinPath(o.Output, "cluster-" + std::to_string(k) + ".vesk.xml"), inputs);
    }
    if (!refusal.empty()) {
      output.Err(refusal);
      return 2;
    }
  }
  FileSource files;
  files.Jobs = jobs;
  std::vector<std::string> marks;
  {
    // Each file's front, and the marks of its syntax a text shows further on.
    std::vector<std::string> fronts(names.size());
    std::vector<std::string> textMarks(names.size());
    std::vector<Result> reads(names.size());
    RunOnThreads(jobs, names.size(), [&](size_t i) {
      reads[i] = ReadSampleHead(names[i], TextMarksReach, nullptr, fronts[i]);
      if (!reads[i]) return;
      textMarks[i] = TextMarks(fronts[i]);
      fronts[i].resize(std::min(fronts[i].size(), static_cast<size_t>(FrontBlockLimit)));
      fronts[i].shrink_to_fit();
    });
    for (size_t i = 0; i < names.size(); ++i) {
      if (!reads[i]) return FailOn(output, names[i], reads[i].Message);
      if (fronts[i].empty()) continue;
      files.Names.push_back(names[i]);
      files.Fronts.push_back(std::move(fronts[i]));
      marks.push_back(std::move(textMarks[i]));
    }
  }
  Background background;
  if (!LoadBackground(o, background, output)) return 2;
  if (background.Loaded) o.Learn.Ordinary = &background;
  const std::vector<std::string_view> fronts(files.Fronts.begin(), files.Fronts.end());
  const std::vector<std::vector<size_t>> groups =
      ClusterBySignature(fronts, static_cast<size_t>(o.MinSamples), &marks, o.Learn.Ordinary);
  const FileSource none;
  const LearnedDefinition old;
  std::string json = "{\"groups\": [";
  size_t written = 0;
  size_t grouped = 0;
  std::vector<char> in(files.Names.size(), 0);
  for (const std::vector<size_t>& members : groups) {
    const FileSource group = Subset(files, members);
    LearnInfo info = o.Info;
    info.Type = "cluster-" + std::to_string(written + 1);
    const std::string path = JoinPath(o.Output, info.Type + ".vesk.xml");
    output.Err(info.Type + ": " + Plural(members.size(), "file", "files") + " beginning " +
               GroupSignature(group) + "\n");
    const int learned =
        LearnAndWrite(o, group, none, info, old, LoadedPackage(), &path, jobs, output);
    // A definition that cannot be written (or a file that cannot be read) ends the run.
    if (learned == 2) return 2;
    if (learned != 0) {
      output.Err(info.Type + ": no definition: its files are left out\n");
      continue;
    }
    ++written;
    grouped += members.size();
    for (const size_t i : members) in[i] = 1;
    json += std::string(written == 1 ? "" : ", ") + "{\"type\": " + JsonString(info.Type) +
            ", \"definition\": " + JsonString(path) + ", \"members\": [";
    for (size_t k = 0; k < group.Names.size(); ++k) {
      output.Err("  " + MessageName(group.Names[k]) + "\n");
      json += (k == 0 ? "" : ", ") + JsonString(group.Names[k]);
    }
    json += "]}";
  }
  output.Err("groups: " + std::to_string(written) + ", " + Plural(grouped, "file", "files") +
             " in them, " + std::to_string(files.Names.size() - grouped) + " left out\n");
  json += "], \"left out\": [";
  {
    bool first = true;
    for (size_t i = 0; i < files.Names.size(); ++i) {
      if (in[i] != 0) continue;
      json += (first ? "" : ", ") + JsonString(files.Names[i]);
      first = false;
    }
  }
  json += "]}\n";
  if (o.Json) output.Out(json);
  return written > 0 ? 0 : 1;
}

int RunLearn(const std::vector<std::string>& parameters, const LearnOutput& output) {
  found = FoundFiles();
  Options o;
  bool done = false;
  if (const int status = ParseOptions(parameters, output, o, done); status != 0 || done) {
    return status;
  }
  // Every value given must come back from the packer as written.
  {
    for (const std::string& name : o.Given) {
      if (name == "--tag") continue;
      const std::string* field = GivenField(o.Info, name);
      const std::string problem = ValueProblem(*field);
      if (!problem.empty()) {
        return Fail(output,
                    name + ": the value " + problem + ": the packer could not read it back");
      }
    }
  }
  const int64_t jobs = o.Jobs != 0 ? o.Jobs : UsableProcessors();
  if (o.HaveCluster) return RunCluster(o, jobs, output);

  // No output may be one of the files read, checked before any is read: the lists and the
  // files named first, then every sample and counter file found. The definition --update
  // refines may be replaced by its refinement (-o DEF): it is read whole before.
  RunInputs inputs;
  auto refused = [&]() {
    // A folder of -o is written into: its files are checked when they are named.
    std::string refusal =
        o.HaveOutput && !IsDirectoryPath(o.Output) ? OutputRefusal(kProgram, o.Output, inputs) : "";
    if (refusal.empty()) refusal = StandardOutputRefusal(kProgram, inputs);
    if (refusal.empty()) return false;
    output.Err(refusal);
    return true;
  };
  // "-" is standard input, whatever file that is (-o /dev/stdin had replaced the list read).
  const auto add = [&](const std::string& name) {
    if (name == "-") {
      inputs.Add(name, StreamIdentity(0));
    } else {
      inputs.Add(name);
    }
  };
  for (const Options::Source& s : o.Samples) add(s.Value);
  for (const std::string& list : o.Counters) add(list);
  if (o.HaveAgainst) inputs.Add(o.Against);
  for (const std::string& place : BackgroundPlaces(o)) {
    if (!place.empty()) inputs.Add(place);
  }
  if (refused()) return 2;
  if (o.HaveUpdate && !o.HaveOutput) {
    RunInputs update;
    update.Add(o.Update);
    if (const std::string refusal = StandardOutputRefusal(kProgram, update); !refusal.empty()) {
      output.Err(refusal);
      return 2;
    }
  }

  LearnedDefinition old;
  if (o.HaveUpdate) {
    std::string bytes;
    std::string problem;
    // A file too large to be a definition is refused by its size, before it is read.
    uint64_t size = 0;
    const auto more = [](std::string_view part, uint64_t reported) -> size_t {
      return reported > kDefinitionLimit ? part.size() : kDefinitionLimit + 1;
    };
    if (const Result read = ReadFileHeadOfSize(o.Update, 65536, more, bytes, size); !read) {
      return FailOn(output, o.Update, read.Message);
    }
    if (size > kDefinitionLimit || bytes.size() > kDefinitionLimit) {
      return FailOn(output, o.Update, "too large for a definition (more than 16 MiB)");
    }
    if (!ReadLearnedDefinition(bytes, BaseName(o.Update), old, problem)) {
      return FailOn(output, o.Update, problem);
    }
    // Info given on the command line takes the place of the old.
    for (const std::string& name : o.Given) {
      if (name == "--tag") {
        old.Info.HasTag = true;
        old.Info.Tag = o.Info.Tag;
      } else {
        *GivenField(old.Info, name) = *GivenField(o.Info, name);
      }
    }
  }

  // The samples: every name, then their fronts (which also tell the empty ones).
  std::vector<std::string> names;
  for (const Options::Source& s : o.Samples) {
    if (s.List) {
      std::vector<std::string> listed;
      if (!ReadList(s.Value, listed, output)) return 2;
      for (const std::string& n : listed) {
        if (!AddName(o, n, names, output)) return 2;
      }
    } else if (!AddName(o, s.Value, names, output)) {
      return 2;
    }
  }
  FileSource counters;
  counters.Jobs = jobs;
  for (const std::string& list : o.Counters) {
    std::vector<std::string> listed;
    if (!ReadList(list, listed, output)) return 2;
    for (const std::string& n : listed) {
      if (!AddName(o, n, counters.Names, output)) return 2;
    }
  }
  for (const std::string& n : names) inputs.Add(n, found.Identity(n));
  for (const std::string& n : counters.Names) inputs.Add(n, found.Identity(n));
  if (refused()) return 2;

  FileSource samples;
  samples.Jobs = jobs;
  {
    std::vector<std::string> fronts(names.size());
    std::vector<Result> reads(names.size());
    RunOnThreads(jobs, names.size(), [&](size_t i) {
      reads[i] = ReadSampleHead(names[i], static_cast<size_t>(FrontBlockLimit), nullptr, fronts[i]);
    });
    for (size_t i = 0; i < names.size(); ++i) {
      if (!reads[i]) return FailOn(output, names[i], reads[i].Message);
    }
    size_t empty = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (fronts[i].empty()) {
        output.Err(FileMessage(kProgram, names[i], "empty, passed over"));
        ++empty;
        continue;
      }
      samples.Names.push_back(names[i]);
      samples.Fronts.push_back(std::move(fronts[i]));
    }
  }
  if (samples.Names.size() < 2) return Fail(output, "at least two samples are needed");

  counters.Fronts.assign(counters.Names.size(), std::string());
  for (size_t i = 0; i < counters.Names.size(); ++i) {
    const Result read = ReadSampleHead(counters.Names[i], static_cast<size_t>(FrontBlockLimit),
                                       nullptr, counters.Fronts[i]);
    if (!read) return FailOn(output, counters.Names[i], read.Message);
  }

  // The package of -p, before anything is learned.
  LoadedPackage package;
  if (o.HaveAgainst && !LoadAgainst(o.Against, package, output)) return 2;

  Background background;
  if (!LoadBackground(o, background, output)) return 2;
  if (background.Loaded) o.Learn.Ordinary = &background;

  // Samples that split into groups by the bytes they begin with are said to; with -o FOLDER
  // each group has a definition of its own, learned from its samples alone.
  std::vector<std::vector<size_t>> groups;
  if (!o.HaveUpdate) {
    const std::vector<std::string_view> fronts(samples.Fronts.begin(), samples.Fronts.end());
    groups = SignatureGroups(fronts);
  }
  const bool toFolder = o.HaveOutput && IsDirectoryPath(o.Output);
  if (groups.size() >= 2) {
    std::string line = "groups: " + std::to_string(groups.size());
    for (size_t k = 0; k < groups.size(); ++k) {
      line += (k == 0 ? ": " : ", ") + std::to_string(k + 1) + ": " +
              Plural(groups[k].size(), "sample", "samples") + " beginning " +
              GroupSignature(Subset(samples, groups[k]));
    }
    output.Err(line + "\n");
    if (!toFolder) {
      output.Err(kProgram + ": the samples fall into " + std::to_string(groups.size()) +
                 " groups by their signature: -o FOLDER writes one definition for each\n");
    }
  }
  if (toFolder && groups.size() >= 2) {
    int status = 0;
    for (size_t k = 0; k < groups.size(); ++k) {
      LearnInfo info = o.Info;
      info.Type += "-" + std::to_string(k + 1);
      const std::string path = JoinPath(o.Output, SafeName(info.Type) + ".vesk.xml");
      output.Err("group " + std::to_string(k + 1) + ": " + MessageName(path) + "\n");
      if (const std::string refusal = FolderOutputRefusal(kProgram, path, inputs);
          !refusal.empty()) {
        output.Err(refusal);
        status = 2;
        continue;
      }
      // A group of fewer than 5 samples keeps only its signature.
      Options own = o;
      own.Learn.SignatureOnly = groups[k].size() < 5;
      status = std::max(status, LearnAndWrite(own, Subset(samples, groups[k]), counters, info, old,
                                              package, &path, jobs, output));
    }
    return status;
  }
  std::string path = o.Output;
  if (toFolder) {
    path = JoinPath(o.Output, SafeName(o.HaveUpdate ? old.Info.Type : o.Info.Type) + ".vesk.xml");
    if (const std::string refusal = FolderOutputRefusal(kProgram, path, inputs); !refusal.empty()) {
      output.Err(refusal);
      return 2;
    }
  }
  // Samples that share no string may split into groups by the strings most of them hold.
  const bool splits = !o.HaveUpdate && groups.size() < 2 && o.Learn.Strings != StringMode::Off &&
                      o.Learn.MaxStrings > 0;
  std::string nothing;
  const int status =
      LearnAndWrite(o, samples, counters, o.Info, old, package, o.HaveOutput ? &path : nullptr,
                    jobs, output, splits ? &nothing : nullptr);
  if (nothing.empty()) return status;
  StringSplit split;
  if (const Result splitting = SplitByStrings(samples.Source(), o.Learn, split); !splitting) {
    return FailOn(output, samples.Names[split.Failed], splitting.Message);
  }
  const size_t count = samples.Names.size();
  const bool covered =
      !split.Groups.empty() && split.Left.size() * 100 <= count * (100 - CoverShare);
  const bool quorum =
      !split.Groups.empty() && split.Groups[0].Samples.size() * 100 >= count * QuorumShare;
  if (!split.Groups.empty()) {
    std::string line = "groups by their strings: " + std::to_string(split.Groups.size());
    for (size_t k = 0; k < split.Groups.size(); ++k) {
      line += (k == 0 ? ": " : ", ") + std::to_string(k + 1) + ": " +
              Plural(split.Groups[k].Samples.size(), "sample", "samples") + " holding " +
              Quoted(split.Groups[k].String);
    }
    output.Err(line + "; in none: " + Plural(split.Left.size(), "sample", "samples") + "\n");
  }
  if (!(toFolder && covered) && !quorum) {
    if (covered) {
      return Fail(output,
                  nothing + "; they fall into " + std::to_string(split.Groups.size()) +
                      " groups by the strings they hold: -o FOLDER writes one definition for each",
                  1);
    }
    return Fail(output, nothing, 1);
  }
  if (!(toFolder && covered)) {
    // One string held by a quorum: the definition of the samples that hold it, the rest named.
    const StringGroup& group = split.Groups[0];
    output.Err("held by " + std::to_string(group.Samples.size()) + " of " + std::to_string(count) +
               " samples: " + Quoted(group.String) + ": learned from those, " +
               Plural(count - group.Samples.size(), "sample", "samples") + " left out\n");
    std::vector<char> in(count, 0);
    for (const size_t i : group.Samples) in[i] = 1;
    for (size_t i = 0; i < count; ++i) {
      if (in[i] == 0) output.Err("  left out: " + MessageName(samples.Names[i]) + "\n");
    }
    return LearnAndWrite(o, Subset(samples, group.Samples), counters, o.Info, old, package,
                         o.HaveOutput ? &path : nullptr, jobs, output);
  }
  for (const size_t i : split.Left)
    output.Err("  in none: " + MessageName(samples.Names[i]) + "\n");
  int worst = 0;
  for (size_t k = 0; k < split.Groups.size(); ++k) {
    LearnInfo info = o.Info;
    info.Type += "-" + std::to_string(k + 1);
    const std::string own = JoinPath(o.Output, SafeName(info.Type) + ".vesk.xml");
    output.Err("group " + std::to_string(k + 1) + ": " + MessageName(own) + "\n");
    if (const std::string refusal = OutputRefusal(kProgram, own, inputs); !refusal.empty()) {
      output.Err(refusal);
      worst = 2;
      continue;
    }
    const int one = LearnAndWrite(o, Subset(samples, split.Groups[k].Samples), counters, info, old,
                                  package, &own, jobs, output);
    worst = std::max(worst, one);
  }
  return worst;
}

}  // namespace polderix
