#include "inspect/inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>

#include "identify/package_file.h"
#include "inspect/lint.h"
#include "inspect/prove.h"
#include "package/format.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "shell/lists.h"
#include "shell/names.h"
#include "shell/output.h"
#include "text/options.h"
#include "text/program_texts.h"

namespace polderix {

namespace {

// name within folder, with a slash between them unless folder ends in a separator.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsInSeparator(folder)) return folder + name;
  return folder + "/" + name;
}

// How each INFO record is named, in the order of InfoFields: for a person, and as a JSON key.
struct InfoName {
  std::string_view Label;
  std::string_view Key;
};
constexpr InfoName kInfoNames[] = {
    {"File type", "fileType"},     {"Extension", "extension"},
    {"MIME type", "mimeType"},     {"Tag", "tag"},
    {"File name", "fileName"},     {"User", "user"},
    {"Remark", "remark"},          {"Reference URL", "referenceUrl"},
    {"File number", "fileNumber"}, {"E-mail", "email"},
    {"Home page", "homePage"},
};
static_assert(std::size(kInfoNames) == InfoFieldCount);

// A loaded package holds only the tags of InfoFields.
const InfoName& NameOf(std::string_view tag) {
  return kInfoNames[static_cast<size_t>(std::max(InfoTagIndex(tag), 0))];
}

bool IsNumberTag(std::string_view tag) {
  const int32_t index = InfoTagIndex(tag);
  return index >= 0 && InfoFields[index].Kind == FieldKind::Number;
}

// A text for a terminal: control bytes as \xNN, zero bytes as apostrophes where asked.
std::string Shown(std::string_view bytes, bool zeroAsApostrophe) {
  if (!zeroAsApostrophe) return EscapeBytes(bytes, Escape::Controls);
  std::string text(bytes);
  std::replace(text.begin(), text.end(), '\0', '\'');
  return EscapeBytes(text, Escape::Controls);
}

struct Summary {
  uint64_t Definitions = 0;
  uint64_t Empty = 0;
  uint64_t Patterns = 0;
  uint64_t Strings = 0;
};

Summary Summarise(const LoadedPackage& package) {
  Summary s;
  for (const LoadedDefinition& d : package.Definitions) {
    ++s.Definitions;
    if (d.Empty) ++s.Empty;
    s.Patterns += d.Patterns.size();
    s.Strings += d.Strings.size();
  }
  return s;
}

std::string Field(std::string_view label, std::string_view value) {
  std::string line = "  " + std::string(label) + ":";
  line.append(line.size() < 18 ? 18 - line.size() : 1, ' ');
  return line + std::string(value) + "\n";
}

std::string UsageText() {
  std::string p(InspectProgram);
  return "Usage: " + p + " [--json] PACKAGE\n" +                //
         "  or:  " + p + " --lint [FOLDER]\n" +                 //
         "  or:  " + p + " --lint --json|--sarif [FOLDER]\n" +  //
         "  or:  " + p + " --lint --fix [FOLDER]\n" + "  or:  " + p +
         " --test [--json] [--junit FILE] [FOLDER]\n" +
         "Show what a package holds, after checking every byte of it; or check the\n"
         "definitions of FOLDER (the current folder by default) as the packer reads them;\n"
         "or prove them on their samples.\n"
         "\n"
         "      --json     show the package as one JSON document\n"
         "      --lint     report what the packer passes over or packs otherwise than\n"
         "                   written, one line each: FILE:LINE: warning: MESSAGE\n"
         "                   (with --json one JSON object per finding and line: file,\n"
         "                   line, rule, message)\n"
         "      --sarif    with --lint: the findings as one SARIF 2.1.0 log\n"
         "      --fix      with --lint: correct, file by file, what has one correction\n"
         "                   (bare LF line ends, a byte-order mark, a spaced hex text,\n"
         "                   a number written 0x10), one line each: FILE:LINE: fixed:\n"
         "                   MESSAGE; then what is left, as --lint reports it\n"
         "      --test     pack FOLDER in memory and identify every sample with it: the\n"
         "                   files under samples/NAME/ must be identified as NAME.vesk.xml\n"
         "                   alone, those under unknown-samples/ by no definition; one line\n"
         "                   per failed sample and a summary (with --json one JSON object\n"
         "                   per sample and line, then the summary)\n"
         "      --junit FILE  with --test: also write the results to FILE as JUnit XML\n"
         "      --help     display this help and exit\n"
         "      --version  output version information and exit\n"
         "\n"
         "Exit status: 0 for a valid package, a folder without findings or one whose\n"
         "samples all passed; 1 for an invalid package (FILE: offset N: what is wrong),\n"
         "any finding or any failed sample; 2 for bad usage or a file or folder that\n"
         "cannot be read.\n";
}

// An error line: the program, the file or folder it concerns (shown as every message shows
// names), and what is wrong.
std::string ErrorLine(std::string_view path, std::string_view problem) {
  return FileMessage(InspectProgram, path, problem);
}

// What keeps a folder named from being linted or proved, in the words polderix-identify uses
// for its names: empty when it is a folder.
std::string FolderProblem(const std::string& folder) {
  const FileIdentity id = IdentityOf(folder);
  if (id.Directory) return {};
  if (id.Exists) return "not a folder";
  if (id.Error == ENOENT) return "no such file";
  return WithReason("cannot be read", id.Error);
}

// A folder's listing that failed, in words: with the system's reason where it gave one.
std::string Unlisted(const Result& listed) {
  if (listed.SystemError != 0) return WithReason("cannot be listed", listed.SystemError);
  return "cannot be listed";
}

// An output (standard output, the JUnit file) that is one of inputs, refused: the message, or
// empty.
std::string Refusal(const RunInputs& inputs, const std::string* junit) {
  std::string refusal = junit != nullptr ? OutputRefusal(InspectProgram, *junit, inputs) : "";
  if (refusal.empty()) refusal = StandardOutputRefusal(InspectProgram, inputs);
  return refusal;
}

// Whether an output may be one of the files read: standard output or the JUnit file is a
// regular file.
bool MayBeInput(const std::string* junit) {
  return StreamIdentity(1).Regular || (junit != nullptr && IdentityOf(*junit).Regular);
}

// The refusal of an output that is one of the files a lint or proof of folder reads (its
// definitions, and with samples every file under samples/ and unknown-samples/), found by
// listing them before anything is read; a listing that fails is said as the run would say it.
// Empty when the outputs may be written.
std::string FolderRefusal(const std::string& folder, bool samples, const std::string* junit) {
  if (!MayBeInput(junit)) return {};
  RunInputs inputs;
  std::vector<std::string> definitions;
  if (const Result listing = ListFiles(folder, "*.vesk.xml", definitions); !listing) {
    return ErrorLine(folder, listing.OutOfMemory() ? "out of memory" : Unlisted(listing));
  }
  for (const std::string& name : definitions) inputs.Add(Joined(folder, name));
  if (samples) {
    std::string problem;
    TreeWalker walker;
    FoundFiles found;
    walker.File = [&](const DirectoryHandle& dir, const DirectoryEntry& entry,
                      const std::string& path) {
      found.Found(dir, entry.Name, path);
      inputs.Add(path, found.Identity(path));
    };
    walker.Problem = [&](const std::string& path, const std::string& p) {
      if (problem.empty()) problem = ErrorLine(path, p);
    };
    walker.Going = [&] { return problem.empty(); };
    for (const char* under : {"samples", "unknown-samples"}) {
      WalkTree(Joined(folder, under), LinkRule::Default, walker);
    }
    if (!problem.empty()) return problem;
  }
  return Refusal(inputs, junit);
}

int BadUsage(std::string& err, const std::string& problem) {
  err += UsageErrorText(InspectProgram, problem);
  return 2;
}

// Whether the folder can be linted (or fixed): a folder, and standard output none of its
// definitions; else the error line in err.
bool FolderToLint(const std::string& folderName, std::string& err) {
  if (const std::string problem = FolderProblem(folderName); !problem.empty()) {
    err += ErrorLine(folderName, problem);
    return false;
  }
  if (const std::string refusal = FolderRefusal(folderName, false, nullptr); !refusal.empty()) {
    err += refusal;
    return false;
  }
  return true;
}

enum class LintForm { Text, Json, Sarif };

int Lint(const std::string* folder, LintForm form, std::string& out, std::string& err) {
  const std::string folderName = folder != nullptr ? *folder : std::string(".");
  if (!FolderToLint(folderName, err)) return 2;
  const std::string prefix = folder != nullptr ? Joined(*folder, "") : std::string();
  LintReport report;
  if (const Result listing = LintFolder(folderName, report); !listing) {
    err += ErrorLine(folderName, Unlisted(listing));
    return 2;
  }
  const int status = report.Files == 0 || !report.Findings.empty() ? 1 : 0;
  if (form == LintForm::Json) {
    out += LintJson(report, prefix, folderName);
    return status;
  }
  if (form == LintForm::Sarif) {
    out += LintSarif(report, prefix, folderName, Version);
    return status;
  }
  // One line each whatever the names hold, as every text form shows names.
  for (const LintFinding& finding : report.Findings) {
    out += EscapedName(FormatFinding(finding, prefix)) + "\n";
  }
  if (report.Files == 0) {
    out += EscapedName(folderName) + ": warning: " + std::string(NoDefinitionFileMessage) + "\n";
  }
  return status;
}

// --lint --fix: what was fixed in each file, then what is left in it.
int Fix(const std::string* folder, std::string& out, std::string& err) {
  const std::string folderName = folder != nullptr ? *folder : std::string(".");
  if (!FolderToLint(folderName, err)) return 2;
  const std::string prefix = folder != nullptr ? Joined(*folder, "") : std::string();
  FixReport report;
  if (const Result listing = FixFolder(folderName, report); !listing) {
    err += ErrorLine(folderName, Unlisted(listing));
    return 2;
  }
  // One line each whatever the names hold, as the lint shows them.
  bool left = report.Files.empty();
  for (const FileFix& file : report.Files) {
    for (const LintFinding& change : file.Changes) {
      out += EscapedName(FormatFix(change, prefix)) + "\n";
    }
    if (!file.NotWritten.empty()) {
      err += ErrorLine(prefix + file.File, file.NotWritten + ": not fixed, left as it was");
      left = true;
    }
    for (const LintFinding& finding : file.Left) {
      out += EscapedName(FormatFinding(finding, prefix)) + "\n";
    }
    if (!file.Left.empty()) left = true;
  }
  if (report.Files.empty()) {
    out += EscapedName(folderName) + ": warning: " + std::string(NoDefinitionFileMessage) + "\n";
  }
  return left ? 1 : 0;
}

// A problem of --test: in the folder itself (path empty), or at a path within it, shown after
// prefix as the results show it.
std::string TestError(const std::string& folder, const std::string& prefix, const std::string& path,
                      const std::string& problem) {
  return ErrorLine(path.empty() ? folder : prefix + path, problem);
}

int Test(const std::string* folder, bool json, const std::string* junit, std::string& out,
         std::string& err) {
  const std::string folderName = folder != nullptr ? *folder : std::string(".");
  std::string prefix;
  if (folder != nullptr) prefix = Joined(*folder, "");
  if (const std::string problem = FolderProblem(folderName); !problem.empty()) {
    err += TestError(folderName, prefix, "", problem);
    return 2;
  }
  if (const std::string refusal = FolderRefusal(folderName, true, junit); !refusal.empty()) {
    err += refusal;
    return 2;
  }
  FolderProof proof;
  if (const Result proved = ProveFolder(folderName, proof); !proved) {
    err += TestError(folderName, prefix, proof.Path, proved.Message);
    return 2;
  }
  if (proof.Definitions.empty()) {
    err += TestError(folderName, prefix, "", std::string(NoDefinitionFileMessage));
    return 2;
  }
  if (junit != nullptr) {
    ProgramOutput written;
    written.Out = [&out](std::string_view text) { out.append(text); };
    written.Err = [&err](std::string_view text) { err.append(text); };
    if (!WriteOutputFile(InspectProgram, *junit, ProofJunit(proof, prefix), written)) return 2;
  }
  out += json ? ProofJson(proof, prefix) : ProofText(proof, prefix);
  for (const SampleOutcome& s : proof.Samples) {
    if (s.Result != SampleResult::Pass) return 1;
  }
  return 0;
}

}  // namespace

std::string ShowPackage(const LoadedPackage& package, uint64_t size) {
  const Summary s = Summarise(package);
  std::string out;
  out += "Definitions: " + std::to_string(s.Definitions) + "\n";
  out += "Empty: " + std::to_string(s.Empty) + "\n";
  out += "Patterns: " + std::to_string(s.Patterns) + "\n";
  out += "Strings: " + std::to_string(s.Strings) + "\n";
  out += "Size: " + std::to_string(size) + " bytes\n";
  uint64_t index = 0;
  for (const LoadedDefinition& d : package.Definitions) {
    out += "\nDefinition " + std::to_string(++index) + (d.Empty ? " (empty)\n" : "\n");
    for (const LoadedInfo& record : d.Info) {
      const std::string value = IsNumberTag(record.Tag) ? std::to_string(InfoNumber(record.Value))
                                                        : Shown(record.Value, false);
      out += Field(NameOf(record.Tag).Label, value);
    }
    for (const LoadedPattern& pattern : d.Patterns) {
      out += Field("Pattern", std::to_string(pattern.Position) + ": " + UpperHex(pattern.Bytes));
    }
    for (const std::string& str : d.Strings) out += Field("String", Shown(str, true));
  }
  return out;
}

std::string PackageJson(const LoadedPackage& package, uint64_t size) {
  const Summary s = Summarise(package);
  std::string out = "{\n";
  out += "  \"summary\": {\"definitions\": " + std::to_string(s.Definitions) +
         ", \"empty\": " + std::to_string(s.Empty) +
         ", \"patterns\": " + std::to_string(s.Patterns) +
         ", \"strings\": " + std::to_string(s.Strings) + ", \"size\": " + std::to_string(size) +
         "},\n";
  out += "  \"definitions\": [";
  uint64_t index = 0;
  for (const LoadedDefinition& d : package.Definitions) {
    out += index == 0 ? "\n" : ",\n";
    out += "    {\"index\": " + std::to_string(++index) +
           ", \"empty\": " + (d.Empty ? "true" : "false");
    if (d.Empty) {
      out += "}";
      continue;
    }
    for (const LoadedInfo& record : d.Info) {
      out += ",\n      " + JsonString(NameOf(record.Tag).Key) + ": ";
      out += IsNumberTag(record.Tag) ? std::to_string(InfoNumber(record.Value))
                                     : JsonString(record.Value);
    }
    out += ",\n      \"patterns\": [";
    for (size_t i = 0; i < d.Patterns.size(); ++i) {
      out += i == 0 ? "" : ", ";
      out += "{\"position\": " + std::to_string(d.Patterns[i].Position) +
             ", \"bytes\": " + JsonString(UpperHex(d.Patterns[i].Bytes)) + "}";
    }
    out += "],\n      \"strings\": [";
    for (size_t i = 0; i < d.Strings.size(); ++i) {
      out += (i == 0 ? "" : ", ") + JsonString(d.Strings[i]);
    }
    out += "]}";
  }
  out += index == 0 ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

namespace {

enum InspectOption : int32_t { kHelp, kVersion, kJson, kSarif, kLint, kFix, kTest, kJunit };

constexpr OptionForm kOptions[] = {
    {kHelp, 0, "--help", false},   {kVersion, 0, "--version", false}, {kJson, 0, "--json", false},
    {kSarif, 0, "--sarif", false}, {kLint, 0, "--lint", false},       {kTest, 0, "--test", false},
    {kJunit, 0, "--junit", true},  {kFix, 0, "--fix", false},
};

}  // namespace

int RunInspect(const std::vector<std::string>& parameters, std::string& out, std::string& err) {
  bool json = false;
  bool sarif = false;
  bool lint = false;
  bool fix = false;
  bool test = false;
  std::optional<std::string> junit;
  std::vector<std::string> operands;
  for (const Argument& a : ParseArguments(parameters, kOptions)) {
    if (a.Kind == ArgumentKind::Operand) {
      operands.push_back(a.Value);
      continue;
    }
    if (a.Kind == ArgumentKind::MissingValue) return BadUsage(err, ArgumentProblem(a));
    // An option it does not know and a value given to one that takes none are both named
    // whole, as an unrecognized option.
    if (a.Kind != ArgumentKind::Option) {
      return BadUsage(err, "unrecognized option '" + a.Parameter + "'");
    }
    switch (a.Id) {
      case kHelp:
        out += UsageText();
        return 0;
      case kVersion:
        out += VersionText(InspectProgram);
        return 0;
      case kJson:
        json = true;
        break;
      case kSarif:
        sarif = true;
        break;
      case kLint:
        lint = true;
        break;
      case kFix:
        fix = true;
        break;
      case kTest:
        test = true;
        break;
      case kJunit:
        if (a.Value.empty()) return BadUsage(err, "option '--junit' requires a file name");
        junit = a.Value;
        break;
      default:
        break;
    }
  }
  if (json && sarif) return BadUsage(err, "--json and --sarif cannot be combined");
  if (sarif && !lint) return BadUsage(err, "--sarif needs --lint");
  if (lint && test) return BadUsage(err, "--lint and --test cannot be combined");
  if (fix && !lint) return BadUsage(err, "--fix needs --lint");
  if (fix && (json || sarif)) {
    return BadUsage(err,
                    std::string(json ? "--json" : "--sarif") + " and --fix cannot be combined");
  }
  if (junit && !test) return BadUsage(err, "--junit needs --test");
  if (test) {
    if (operands.size() > 1) return BadUsage(err, "extra operand '" + operands[1] + "'");
    return Test(operands.empty() ? nullptr : &operands[0], json, junit ? &*junit : nullptr, out,
                err);
  }
  if (lint) {
    if (operands.size() > 1) return BadUsage(err, "extra operand '" + operands[1] + "'");
    if (fix) return Fix(operands.empty() ? nullptr : &operands[0], out, err);
    const LintForm form = json ? LintForm::Json : sarif ? LintForm::Sarif : LintForm::Text;
    return Lint(operands.empty() ? nullptr : &operands[0], form, out, err);
  }
  if (operands.empty()) return BadUsage(err, "missing package operand");
  if (operands.size() > 1) return BadUsage(err, "extra operand '" + operands[1] + "'");

  {
    RunInputs inputs;
    inputs.Add(operands[0]);
    if (const std::string refusal = Refusal(inputs, nullptr); !refusal.empty()) {
      err += refusal;
      return 2;
    }
  }
  const PackageFile file = OpenPackageFile(operands[0], InfoRecords::All);
  if (file.Fault == PackageFault::Invalid) {
    err += ErrorLine(operands[0], "offset " + std::to_string(file.Offset) + ": " + file.Message);
    return 1;
  }
  if (file.Fault != PackageFault::None) {
    // In polderix-identify's words: "no such file", "cannot be opened: REASON", ...
    err += ErrorLine(operands[0], file.Problem);
    return 2;
  }
  const LoadedPackage& package = file.Package;
  // The text grows with the package.
  try {
    out += json ? PackageJson(package, file.Size) : ShowPackage(package, file.Size);
  } catch (const std::bad_alloc&) {
    std::string().swap(out);
    err += ErrorLine(operands[0], "out of memory");
    return 2;
  }
  return 0;
}

}  // namespace polderix
