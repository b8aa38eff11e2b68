#include "identify_cli/identify_cli.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <new>

#include "identify/extension.h"
#include "identify/file.h"
#include "identify/identify.h"
#include "identify/index.h"
#include "identify/package_file.h"
#include "package/format.h"
#include "package/loader.h"
#include "platform/ordered_pool.h"
#include "platform/platform.h"
#include "shell/lists.h"
#include "shell/names.h"
#include "shell/output.h"
#include "text/options.h"
#include "text/program_texts.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr char kHex[] = "0123456789ABCDEF";

// Set by the build: the package built on the machine, empty where there is none.
#ifndef POLDERIX_SYSTEM_PACKAGE
#define POLDERIX_SYSTEM_PACKAGE ""
#endif

std::string SystemPackageText() {
  const std::string_view system = POLDERIX_SYSTEM_PACKAGE;
  return system.empty() ? "none on this system" : std::string(system);
}

std::string UsageText() {
  const std::string p(IdentifyProgram);
  return "Usage: " + p + " [OPTION]... FILE...\n" +  //
         "  or:  " + p + " [OPTION]... --explain WHICH FILE...\n" +
         "Identify each FILE with a package of file-type definitions: print the file type of\n"
         "the best candidate, or else empty, text or data. FILE - is standard input.\n"
         "\n"
         "  -p, --package FILE  a package; repeated, several ranked as one, the first first\n"
         "                        among equals (default: the list $POLDERIX_PACKAGE, else\n"
         "                        the user's ~/.local/share/polderix/veskdefs.vsk and the\n"
         "                        system package (" +
         SystemPackageText() +
         "),\n"
         "                        else the installed one; --version names them)\n"
         "  -m, --mime, --mime-type\n"
         "                      print the MIME type instead of the file type\n"
         "  -a, --all           print every candidate, ranked, with its evidence, extension\n"
         "                        and MIME type\n"
         "      --json          one JSON object per line and file, every candidate in it\n"
         "  -b, --brief         leave the file names out of the lines\n"
         "  -0, --print0        a NUL byte after each file name\n"
         "  -F, --separator SEP print SEP after each file name instead of ':'\n"
         "      --scan BYTES    look for strings in the first BYTES bytes (default 1048576)\n"
         "      --no-extension  never name a file by its extension: by default, when no\n"
         "                        definition matches by content, those of the name's\n"
         "                        extension are the candidates (\"(by extension)\")\n"
         "  -r                  descend into directories, names in byte order\n"
         "  -L, --dereference   follow every symbolic link, also into directories under -r\n"
         "  -h, --no-dereference\n"
         "                      follow no symbolic link: print where it points\n"
         "                        (default: follow links to files, descend into none)\n"
         "  -f LIST             read file names from LIST, one per line (- for standard input)\n"
         "      --explain WHICH show how the definitions that WHICH names (a 1-based index, a\n"
         "                        definition file name or a file type) match each FILE\n"
         "  -j N                read and match on N threads (default: one per processor)\n"
         "      --help          display this help and exit\n"
         "  -v, --version       output version information and the package it would use,\n"
         "                        and exit\n"
         "\n"
         "Exit status: 0 when every file could be read, 1 when some file could not, 2 for bad\n"
         "usage, a package that cannot be read or is invalid, or output that cannot be written.\n";
}

int BadUsage(const IdentifyOutput& output, const std::string& problem) {
  output.Err(UsageErrorText(IdentifyProgram, problem));
  return 2;
}

// A text for a terminal, appended to out: control bytes, the double quote and the backslash
// as \xNN. The runs of bytes that need nothing go in whole.
void AppendShown(std::string& out, std::string_view bytes, bool quoted) {
  while (!bytes.empty()) {
    size_t run = PlainRun(bytes);
    if (quoted) run = std::min(run, bytes.substr(0, run).find_first_of("\"\\"));
    out.append(bytes.data(), run);
    if (run == bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[run]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    bytes.remove_prefix(run + 1);
  }
}

std::string Shown(std::string_view bytes, bool quoted) {
  std::string out;
  AppendShown(out, bytes, quoted);
  return out;
}

bool ParseCount(std::string_view text, int64_t max, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// How symbolic links are taken (shell/lists.h): by default a link to a file is read as that
// file and -r descends into no linked directory; -L follows every link, -h none.
using Links = LinkRule;

struct Options {
  std::vector<std::string> Packages;  // -p, in the order given
  bool Mime = false;
  bool All = false;
  bool Json = false;
  bool Brief = false;
  bool Print0 = false;
  std::string Separator = ":";
  bool HaveSeparator = false;
  Links LinkRule = Links::Default;
  bool Recursive = false;
  int64_t Scan = DefaultScanLimit;
  bool Names = true;  // the extension as the last resort (--no-extension: not)
  bool Explain = false;
  std::string Which;
  int64_t Jobs = 0;
  // The files in the order given: operands, and the lists of -f where they stand.
  struct Source {
    bool List = false;
    std::string Value;
  };
  std::vector<Source> Sources;
};

bool IsStandardInput(const std::string& name) {
  return name == "-" || name == "/dev/stdin";
}

// The options that make no sense together, refused rather than ignored; empty when none.
std::string Conflict(const Options& o, const std::vector<std::string>& given) {
  auto named = [&](const std::string& option) {
    return std::find(given.begin(), given.end(), option) != given.end();
  };
  // Each pair: the options, and the words of the refusal.
  const struct {
    bool Both;
    const char* First;
    const char* Second;
  } pairs[] = {
      {o.Json && o.Mime, "--json", "-m"},
      {o.Json && o.All, "--json", "-a"},
      {o.Json && o.Brief, "--json", "-b"},
      {o.Json && o.Print0, "--json", "-0"},
      {o.Json && o.HaveSeparator, "--json", "-F"},
      {o.All && o.Mime, "-a", "-m"},
      {o.All && o.Brief, "-a", "-b"},
      {o.Brief && o.Print0, "-b", "-0"},
      {o.Brief && o.HaveSeparator, "-b", "-F"},
      {o.Explain && o.Mime, "--explain", "-m"},
      {o.Explain && o.All, "--explain", "-a"},
      {o.Explain && o.Json, "--explain", "--json"},
      {o.Explain && o.Brief, "--explain", "-b"},
      {o.Explain && o.Print0, "--explain", "-0"},
      {o.Explain && o.HaveSeparator, "--explain", "-F"},
      {o.Explain && !o.Names, "--explain", "--no-extension"},
      {named("-L") && named("-h"), "-L", "-h"},
  };
  for (const auto& p : pairs) {
    if (p.Both) return std::string(p.First) + " and " + p.Second + " cannot be used together";
  }
  std::vector<std::string> lists;
  bool fileFromInput = false;
  for (const Options::Source& s : o.Sources) {
    if (s.List) lists.push_back(s.Value);
    if (!s.List && IsStandardInput(s.Value)) fileFromInput = true;
  }
  return StandardInputConflict(lists, fileFromInput);
}

// The lines of --version that name the packages the options so far and the places choose, in
// the order they rank.
std::string PackageLines(const Options& o, const PackagePlaces& places) {
  const std::vector<PackageChoice> chosen = ChoosePackages(o.Packages, places);
  if (chosen.empty()) return "Package: none found\n";
  std::string lines;
  for (const PackageChoice& choice : chosen) {
    lines +=
        "Package: " + choice.Path + " (" + std::string(PackageSourceName(choice.Source)) + ")\n";
  }
  return lines;
}

enum IdentifyOption : int32_t {
  kHelp,
  kVersion,
  kPackage,
  kMime,
  kMimeType,
  kAll,
  kJson,
  kBrief,
  kPrint0,
  kSeparator,
  kDereference,
  kNoDereference,
  kScan,
  kNoExtension,
  kExplain,
  kRecursive,
  kList,
  kJobs,
};

constexpr OptionForm kOptions[] = {
    {kHelp, 0, "--help", false},
    {kVersion, 'v', "--version", false},
    {kPackage, 'p', "--package", true},
    {kMime, 'm', "--mime", false},
    {kMimeType, 0, "--mime-type", false},
    {kAll, 'a', "--all", false},
    {kJson, 0, "--json", false},
    {kBrief, 'b', "--brief", false},
    {kPrint0, '0', "--print0", false},
    {kSeparator, 'F', "--separator", true},
    {kDereference, 'L', "--dereference", false},
    {kNoDereference, 'h', "--no-dereference", false},
    {kScan, 0, "--scan", true},
    {kNoExtension, 0, "--no-extension", false},
    {kExplain, 0, "--explain", true},
    {kRecursive, 'r', "", false},
    {kList, 'f', "", true},
    {kJobs, 'j', "", true},
};

// Parses the command line; 0 to go on, otherwise the exit status (help, version, bad usage).
int ParseOptions(const std::vector<std::string>& parameters, const PackagePlaces& places,
                 const IdentifyOutput& output, Options& o, bool& done) {
  done = false;
  std::vector<std::string> links;  // -L and -h as given, for the refusal of both
  for (const Argument& a : ParseArguments(parameters, kOptions)) {
    const std::string& v = a.Value;
    if (a.Kind == ArgumentKind::Operand) {
      o.Sources.push_back({false, v});
      continue;
    }
    if (a.Kind != ArgumentKind::Option) return BadUsage(output, ArgumentProblem(a));
    switch (a.Id) {
      case kHelp:
        output.Out(UsageText());
        done = true;
        return 0;
      case kVersion:
        output.Out(VersionText(IdentifyProgram) + PackageLines(o, places));
        done = true;
        return 0;
      case kPackage:
        o.Packages.push_back(v);
        break;
      case kMime:
      case kMimeType:
        o.Mime = true;
        break;
      case kAll:
        o.All = true;
        break;
      case kJson:
        o.Json = true;
        break;
      case kBrief:
        o.Brief = true;
        break;
      case kPrint0:
        o.Print0 = true;
        break;
      case kSeparator:
        o.Separator = v;
        o.HaveSeparator = true;
        break;
      case kDereference:
        o.LinkRule = Links::Follow;
        links.emplace_back("-L");
        break;
      case kNoDereference:
        o.LinkRule = Links::Never;
        links.emplace_back("-h");
        break;
      case kScan:
        if (!ParseCount(v, int64_t{1} << 40, o.Scan)) {
          return BadUsage(output, "invalid scan limit '" + v + "'");
        }
        break;
      case kNoExtension:
        o.Names = false;
        break;
      case kExplain:
        o.Explain = true;
        o.Which = v;
        break;
      case kRecursive:
        o.Recursive = true;
        break;
      case kList:
        o.Sources.push_back({true, v});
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
  if (o.Sources.empty()) return BadUsage(output, "missing file operand");
  if (const std::string conflict = Conflict(o, links); !conflict.empty()) {
    return BadUsage(output, conflict);
  }
  return 0;
}

// The packages in use, ranked as one.
struct Packages {
  LoadedPackage Joined;
  std::vector<std::string> Paths;
  std::vector<int32_t> Starts;  // per package, the number of the definitions before its first
};

// Opens the packages: the named ones, else those the places choose, and joins them.
int OpenPackages(const Options& o, const PackagePlaces& places, const IdentifyOutput& output,
                 Packages& opened) {
  const std::string p(IdentifyProgram);
  const std::vector<PackageChoice> chosen = ChoosePackages(o.Packages, places);
  if (chosen.empty()) {
    output.Err(p + ": no package: neither the user's nor the system's " +
               std::string(PackageFileName) + " is there, nor one installed; name one with -p " +
               "FILE\n");
    return 2;
  }
  std::vector<LoadedPackage> parts;
  int32_t before = 0;
  for (const PackageChoice& choice : chosen) {
    PackageFile file = OpenPackageFile(choice.Path, InfoRecords::Matching);
    if (file.Fault != PackageFault::None) {
      // Named as --version names it, so that it reads as a package and not as a FILE.
      output.Err(p + ": " + choice.Path + " (" + std::string(PackageSourceName(choice.Source)) +
                 "): " + file.Problem + "\n");
      return 2;
    }
    opened.Paths.push_back(choice.Path);
    opened.Starts.push_back(before);
    before += static_cast<int32_t>(
        std::min<size_t>(file.Package.Definitions.size(), static_cast<size_t>(INT32_MAX - before)));
    parts.push_back(std::move(file.Package));
  }
  if (const polderix::Result joined = JoinPackages(parts, opened.Joined); !joined) {
    output.Err(p + ": " + joined.Message + "\n");
    return 2;
  }
  return 0;
}

struct Result {
  std::string Out;
  std::string Err;
  bool Failed = false;
  // Memory ran out for the file and then for its error too: the error is made where the
  // result is emitted.
  bool NoRoom = false;
};

// One file to read: a name given (a path, or standard input), or an entry found in a
// directory that -r walks, opened through that directory.
struct Source {
  DirectoryHandle Dir;   // the directory Open is relative to; none for a name given
  std::string Open;      // the name to open
  std::string Shown;     // the name printed: the path as given or as walked
  bool Input = false;    // standard input
  bool Found = false;    // found in a directory by -r
  bool Regular = false;  // found so, a regular file by the listing: opened without a status first
};

struct Context {
  const Options* O = nullptr;
  const LoadedPackage* Package = nullptr;
  // With several packages, per package the number of the definitions before its first; null
  // with one.
  const std::vector<int32_t>* Starts = nullptr;
  const IdentifyIndex* Index = nullptr;
  const ExtensionIndex* Names = nullptr;  // null under --no-extension
  std::vector<int32_t> Explained;
  // Standard output when it is a regular file, which no file read may be (its lines would be
  // read back, or the file grow while read).
  FileIdentity Output;
};

std::string InfoOf(const LoadedDefinition& d, std::string_view tag) {
  const std::string* v = FindInfo(d, tag);
  return v == nullptr ? std::string() : *v;
}

// The name before what is said of it in the text forms, appended to out: "NAME: ", with -0 a
// NUL after the name, with -F another separator, with -b nothing.
void AppendLead(const Context& c, const std::string& name, std::string& out) {
  if (c.O->Brief) return;
  AppendEscapedName(out, name);
  if (c.O->Print0) out += '\0';
  out += c.O->Separator;
  out += ' ';
}

std::string Lead(const Context& c, const std::string& name) {
  std::string out;
  AppendLead(c, name, out);
  return out;
}

// A name as an error shows it: a name longer than any the system takes is cut short.
constexpr size_t kShownNameLimit = 1024;
std::string ErrorName(const std::string& name, bool cut) {
  if (!cut || name.size() <= kShownNameLimit) return EscapedName(name);
  return EscapedName(std::string_view(name).substr(0, kShownNameLimit)) + "...";
}

void FileError(const Context& c, const std::string& name, const std::string& problem, Result& r,
               bool cut = false) {
  r.Failed = true;
  r.Err = std::string(IdentifyProgram) + ": " + ErrorName(name, cut) + ": " + problem + "\n";
  if (c.O->Json) {
    r.Out = "{\"file\": " + JsonString(name) + ", \"error\": " + JsonString(problem) + "}\n";
  }
}

// A file that is not read (a directory, a special file, a symbolic link not followed or one
// that leads nowhere): what it is, as a file type of its own; a link also says where it points.
std::string DescriptionText(const Context& c, const std::string& name, FileKind kind,
                            const FileDescription& d, const std::string& target) {
  const bool link = kind == FileKind::Link || kind == FileKind::Dangling || kind == FileKind::Loop;
  if (c.O->Json) {
    std::string out = "{\"file\": " + JsonString(name) +
                      ", \"candidates\": [], \"fallback\": " + JsonString(d.Mime);
    if (link) out += ", \"link\": " + JsonString(target);
    if (link && kind != FileKind::Link) out += ", \"broken\": true";
    return out + "}\n";
  }
  std::string out = Lead(c, name);
  if (c.O->Mime) return out + std::string(d.Mime) + "\n";
  out += d.Words;
  if (link) out += " " + EscapedName(target);
  return out + "\n";
}

std::string ExplainText(const Context& c, const std::string& name, const FileExplanation& f) {
  std::string out;
  const std::string shown = EscapedName(name);
  for (const Explanation& e : f.Explanations) {
    const int32_t k = e.Index;
    const LoadedDefinition& d = c.Package->Definitions[static_cast<size_t>(k) - 1];
    out += shown + ": definition " + std::to_string(k);
    if (d.Empty) {
      out += ": empty entry, never a candidate\n";
      continue;
    }
    const std::string* file = FindInfo(d, "NAME");
    if (file != nullptr) out += " (" + Shown(*file, false) + ")";
    out += ": " + Shown(InfoOf(d, "TYPE"), false) + "\n";
    for (const PatternExplanation& p : e.Patterns) {
      out += "  pattern at " + std::to_string(p.Position) + ": expected " + UpperHex(p.Expected) +
             ", found ";
      if (p.Found.size() < p.Expected.size()) {
        out += (p.Found.empty() ? std::string("nothing") : UpperHex(p.Found)) +
               " (the file ends after " + std::to_string(f.BytesRead) +
               (f.BytesRead == 1 ? " byte)" : " bytes)");
      } else {
        out += UpperHex(p.Found);
      }
      out += p.Matched ? ": matches\n" : ": no match\n";
    }
    for (const StringExplanation& s : e.Strings) {
      out += "  string \"" + Shown(s.Text, true) + "\": ";
      out += s.Matched ? "found at " + std::to_string(s.Offset) + "\n"
                       : "not found in the first " + std::to_string(c.O->Scan) + " bytes\n";
    }
    if (e.Patterns.empty() && e.Strings.empty()) {
      const std::string ext = InfoOf(d, "EXT ");
      out += ext.empty() ? "  no pattern and no string: never a candidate\n"
                         : "  no pattern and no string: a candidate by extension only (." +
                               Shown(ext, false) + ")\n";
    } else if (e.Candidate) {
      out += "  candidate: yes, evidence " + std::to_string(e.Evidence) + "\n";
    } else {
      out += "  candidate: no\n";
    }
  }
  return out;
}

// What follows a file type found by the name's extension alone.
constexpr const char* kByExtension = " (by extension)";

// "(EXT, MIME)" of a line of -a, leaving out what is empty or absent.
std::string Details(const LoadedDefinition& d) {
  std::string inside = Shown(InfoOf(d, "EXT "), false);
  const std::string* mime = FindInfo(d, "MIME");
  if (mime != nullptr && !mime->empty()) {
    inside += (inside.empty() ? "" : ", ") + Shown(*mime, false);
  }
  return inside.empty() ? std::string() : " (" + inside + ")";
}

// The 1-based number of the package that holds definition index (1-based, of them all).
size_t PackageOf(const std::vector<int32_t>& starts, int32_t index) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), index - 1) -
                             starts.begin());
}

// What is said of a file identified, appended to out.
void AppendIdentifyText(const Context& c, const std::string& name, const FileIdentification& f,
                        std::string& out) {
  const std::vector<Candidate>& candidates = f.Candidates;
  const std::vector<LoadedDefinition>& defs = c.Package->Definitions;
  auto def = [&](const Candidate& k) -> const LoadedDefinition& {
    return defs[static_cast<size_t>(k.Index) - 1];
  };
  if (c.O->Json) {
    out += "{\"file\": " + JsonString(name) + ", \"candidates\": [";
    for (size_t i = 0; i < candidates.size(); ++i) {
      const LoadedDefinition& d = def(candidates[i]);
      const std::string* mime = FindInfo(d, "MIME");
      out += i == 0 ? "" : ", ";
      out += "{\"index\": " + std::to_string(candidates[i].Index) +
             ", \"type\": " + JsonString(InfoOf(d, "TYPE")) +
             ", \"ext\": " + JsonString(InfoOf(d, "EXT ")) +
             ", \"mime\": " + (mime == nullptr ? std::string("null") : JsonString(*mime)) +
             ", \"evidence\": " + std::to_string(candidates[i].Evidence);
      if (c.Starts != nullptr) {
        out += ", \"package\": " + std::to_string(PackageOf(*c.Starts, candidates[i].Index));
      }
      if (candidates[i].Basis == CandidateBasis::Extension) out += ", \"basis\": \"extension\"";
      out += "}";
    }
    out += "]";
    if (candidates.empty()) out += ", \"fallback\": " + JsonString(FallbackMime(f.Fallback));
    if (!f.Warning.empty()) out += ", \"warning\": " + JsonString(f.Warning);
    out += "}\n";
    return;
  }
  if (candidates.empty()) {
    AppendLead(c, name, out);
    out += c.O->Mime ? FallbackMime(f.Fallback) : FallbackWord(f.Fallback);
    out += '\n';
    return;
  }
  if (c.O->All) {
    AppendEscapedName(out, name);
    if (c.O->Print0) out += '\0';
    out += c.O->Separator + "\n";
    for (const Candidate& k : candidates) {
      const LoadedDefinition& d = def(k);
      out += "  evidence " + std::to_string(k.Evidence) + ": " + Shown(InfoOf(d, "TYPE"), false) +
             Details(d) + (k.Basis == CandidateBasis::Extension ? kByExtension : "") + "\n";
    }
    if (!f.Warning.empty()) out += "  " + Shown(f.Warning, false) + "\n";
    return;
  }
  const LoadedDefinition& best = def(candidates.front());
  AppendLead(c, name, out);
  if (c.O->Mime) {
    const std::string* mime = FindInfo(best, "MIME");
    if (mime == nullptr) {
      out += kOctetStream;
    } else {
      AppendShown(out, *mime, false);
    }
  } else {
    if (const std::string* type = FindInfo(best, "TYPE"); type != nullptr) {
      AppendShown(out, *type, false);
    }
    if (candidates.front().Basis == CandidateBasis::Extension) out += kByExtension;
  }
  out += '\n';
}

// Works on s into r, which it clears first (the room of its strings is reused).
void Work(const Context& c, const Source& s, FileRoom& room, Result& r) {
  r.Out.clear();
  r.Err.clear();
  r.Failed = false;
  r.NoRoom = false;
  const bool follow = c.O->LinkRule != Links::Never;
  bool outOfMemory = false;
  try {
    if (c.O->Explain && c.Output.Regular && !s.Input && SameFile(IdentityOf(s.Shown), c.Output)) {
      FileError(c, s.Shown, "is also standard output: left out", r);
      return;
    }
    if (c.O->Explain) {
      FileExplanation f =
          s.Input ? ExplainStandardInput(*c.Package, c.Explained, c.O->Scan, room)
                  : ExplainFileAt(*c.Package, c.Explained, s.Dir, s.Open, follow, c.O->Scan, room);
      if (f.Kind == FileKind::Directory && s.Found) {
        f = ExplainFileAt(*c.Package, c.Explained, s.Dir, s.Open, false, c.O->Scan, room);
      }
      if (f.Kind == FileKind::Regular) {
        r.Out = ExplainText(c, s.Shown, f);
      } else if (const FileDescription d = DescribeUnread(f.Kind, f.Special); !d.Words.empty()) {
        r.Out = DescriptionText(c, s.Shown, f.Kind, d, f.Target);
      } else {
        FileError(c, s.Shown, f.Problem, r, !s.Found);
      }
      return;
    }
    FileIdentification& f = room.Identified;
    if (s.Input) {
      f = IdentifyStandardInput(*c.Index, c.O->Scan, room);
    } else {
      IdentifyFileAt(*c.Index, s.Dir, s.Open, follow, c.O->Scan, room, f, s.Regular);
      if (f.Kind == FileKind::Regular && c.Names != nullptr) {
        RankByName(*c.Names, s.Shown, f.Fallback, f.Candidates, f.Warning);
      }
    }
    // A link found by -r that leads to a directory is not descended into: it is shown as the
    // link it is.
    if (f.Kind == FileKind::Directory && s.Found && c.O->LinkRule == Links::Default) {
      IdentifyFileAt(*c.Index, s.Dir, s.Open, false, c.O->Scan, room, f);
    }
    // The file that is standard output, by the numbers its read gave (by its name where the
    // system gives none): its lines would be read back or the file grow while read.
    if (f.Kind == FileKind::Regular && c.Output.Regular && !s.Input &&
        ((f.Device | f.Inode) != 0 ? f.Device == c.Output.Device && f.Inode == c.Output.Inode
                                   : SameFile(IdentityOf(s.Shown), c.Output))) {
      FileError(c, s.Shown, "is also standard output: left out", r);
    } else if (f.Kind == FileKind::Regular) {
      AppendIdentifyText(c, s.Shown, f, r.Out);
    } else if (const FileDescription d = DescribeUnread(f.Kind, f.Special); !d.Words.empty()) {
      r.Out = DescriptionText(c, s.Shown, f.Kind, d, f.Target);
    } else {
      FileError(c, s.Shown, f.Problem, r, !s.Found);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // the error line is made outside the handler
  }
  if (outOfMemory) {
    r = Result();
    room = FileRoom();
    FileError(c, s.Shown, "out of memory", r);
  }
}

// Work, on a worker: where even the result's error cannot be made, NoRoom says so, and
// nothing leaves the worker.
void WorkAside(const Context& c, const Source& s, FileRoom& room, Result& r) noexcept {
  try {
    Work(c, s, room, r);
    return;
  } catch (...) {
  }
  room = FileRoom();
  r = Result();
  r.Failed = true;
  r.NoRoom = true;
}

// Runs the work on the threads and hands the results over strictly in the order of the
// names. Names go to the threads in batches, so that the threads seldom meet at the lock; at
// most a window of batches is in flight, so memory stays bounded whatever the number of files.
// Batches in flight per thread: one being worked on, one waiting for it.
constexpr size_t kBatchesPerThread = 2;

class Pipeline {
 public:
  Pipeline(const Context& c, const IdentifyOutput& output, int64_t jobs)
      : c_(c),
        output_(output),
        window_(static_cast<size_t>(jobs) * kBatchesPerThread),
        batches_(jobs > 1 ? window_ : 0),
        pool_(Shape(window_), Work(), 0) {
    // As many threads as can be started; with none, the work is done on this one.
    if (jobs > 1) threaded_ = pool_.Start(jobs) > 0;
  }
  // On the normal way out Finish has emitted everything; when something leaves the run
  // earlier, the workers are stopped and nothing more is emitted.
  ~Pipeline() { pool_.Stop(); }

  // False once standard output failed: nothing more is worth reading.
  bool Going() const { return !output_.Broken || !output_.Broken(); }

  void Add(Source source) {
    if (!Going()) return;
    if (!threaded_) {
      WorkAside(c_, source, room_, result_);
      Emit(result_);
      return;
    }
    Item item;
    item.S = std::move(source);
    Put(std::move(item));
  }
  // A name given, read as a file (no directory behind it): on this thread, the room of the
  // source and of its result is kept from name to name.
  void AddPath(const std::string& name) {
    if (!Going()) return;
    if (!threaded_) {
      source_.Open = name;
      source_.Shown = name;
      WorkAside(c_, source_, room_, result_);
      Emit(result_);
      return;
    }
    Source s;
    s.Open = name;
    s.Shown = name;
    Add(std::move(s));
  }
  // A result known without reading (a folder that cannot be listed), in its place.
  void AddResult(Result r) {
    if (!Going()) return;
    if (!threaded_) {
      Emit(r);
      return;
    }
    Item item;
    item.Known = true;
    item.R = std::move(r);
    Put(std::move(item));
  }
  void Finish() {
    if (!threaded_) return;
    if (!filling_.empty()) Submit();
    DrainUntil(1);
    pool_.Stop();
  }
  bool AnyFailed() const { return failed_; }

 private:
  static constexpr size_t kBatch = 32;
  struct Item {
    Source S;
    bool Known = false;
    Result R;
  };
  struct Done {};

  static PoolShape Shape(size_t window) {
    PoolShape shape;
    shape.Window = static_cast<int64_t>(std::max<size_t>(window, 1));
    // Threads are started only while the run keeps room for its own work.
    shape.KeepFree = size_t{4} << 20;
    return shape;
  }

  // A batch is worked on by one thread; nothing leaves it (WorkAside).
  OrderedPool<Done, FileRoom>::Work Work() {
    return [this](int64_t index, FileRoom& room, Done&) {
      for (Item& item : BatchOf(index)) {
        if (!item.Known) WorkAside(c_, item.S, room, item.R);
        item.S.Dir.reset();  // the directory's descriptor goes as soon as it is done with
      }
      return PoolStep();
    };
  }

  std::vector<Item>& BatchOf(int64_t index) {
    return batches_[static_cast<size_t>(index) % batches_.size()];
  }

  void Put(Item item) {
    filling_.push_back(std::move(item));
    if (filling_.size() == kBatch) Submit();
  }

  // The batch goes into the ring in the place of the next task, which is free: fewer than a
  // window are in flight.
  void Submit() {
    BatchOf(submitted_) = std::move(filling_);
    filling_.clear();
    pool_.Extend(++submitted_);
    DrainUntil(window_);
  }

  // Emits the finished batches in order until fewer than limit are in flight.
  void DrainUntil(size_t limit) {
    for (;;) {
      Done done;
      while (pool_.TryTake(done)) EmitBatch();
      if (static_cast<size_t>(pool_.Untaken()) < limit) return;
      if (pool_.Take(done, nullptr)) EmitBatch();
    }
  }

  // The batch of the result just taken.
  void EmitBatch() {
    std::vector<Item> batch = std::move(BatchOf(emitted_++));
    std::string out;
    for (Item& item : batch) {
      if (item.R.NoRoom) FileError(c_, item.S.Shown, "out of memory", item.R);
      if (item.R.Failed) failed_ = true;
      if (item.R.Err.empty()) {
        out += item.R.Out;
        continue;
      }
      // Errors keep their place among the lines.
      out += item.R.Out;
      if (!out.empty()) output_.Out(out);
      out.clear();
      output_.Err(item.R.Err);
    }
    if (!out.empty()) output_.Out(out);
  }

  void Emit(const Result& r) {
    if (r.Failed) failed_ = true;
    if (!r.Out.empty()) output_.Out(r.Out);
    if (!r.Err.empty()) output_.Err(r.Err);
  }

  const Context& c_;
  const IdentifyOutput& output_;
  const size_t window_;
  FileRoom room_;  // for the work done on this thread when there is no other
  Source source_;  // the name given being worked on there
  Result result_;  // and its result
  std::vector<std::vector<Item>> batches_;  // the ring of batches in flight, by task
  OrderedPool<Done, FileRoom> pool_;
  bool threaded_ = false;
  std::vector<Item> filling_;
  int64_t submitted_ = 0;
  int64_t emitted_ = 0;
  bool failed_ = false;
};

// Walks the tree of name when it is a directory (shell/lists.h): every file found goes to the
// pipeline where its name stands, every folder that cannot be listed as an error in its place.
bool Walk(const Context& c, Pipeline& pipeline, const std::string& name) {
  TreeWalker walker;
  walker.File = [&](const DirectoryHandle& dir, const DirectoryEntry& entry,
                    const std::string& path) {
    Source s;
    s.Dir = dir;
    s.Open = entry.Name;
    s.Shown = path;
    s.Found = true;
    s.Regular = entry.Regular;
    pipeline.Add(std::move(s));
  };
  walker.Problem = [&](const std::string& path, const std::string& problem) {
    Result r;
    FileError(c, path, problem, r);
    pipeline.AddResult(std::move(r));
  };
  walker.Going = [&] { return pipeline.Going(); };
  return WalkTree(name, c.O->LinkRule, walker);
}

// A directory named under -r that cannot be opened as one is an error, not described as a
// directory; true when name was one.
bool UnlistedDirectory(const Context& c, Pipeline& pipeline, const std::string& name) {
  FileStatus status;
  OpenDirectoryAt(nullptr, name, c.O->LinkRule != LinkRule::Never, status);
  if (status.Kind != FileKind::Failed || !IsDirectoryPath(name)) return false;
  Result r;
  FileError(c, name, "cannot be listed: " + status.Problem, r, true);
  pipeline.AddResult(std::move(r));
  return true;
}

// A name given: a file, standard input, or with -r a folder whose tree is walked.
void AddName(const Context& c, Pipeline& pipeline, const std::string& name) {
  if (!IsStandardInput(name) && !c.O->Recursive) {
    pipeline.AddPath(name);
    return;
  }
  Source s;
  s.Open = name;
  s.Shown = name;
  if (IsStandardInput(name)) {
    s.Input = true;
    s.Shown = "/dev/stdin";
  } else if (c.O->Recursive) {
    if (Walk(c, pipeline, name)) return;
    if (UnlistedDirectory(c, pipeline, name)) return;
  }
  pipeline.Add(std::move(s));
}

// The names of a list (shell/lists.h), each where it stands; a line too long for a name is an
// error in its place, and the list goes on. False when the list could not be read to its end or
// held a line too long.
bool AddList(const Context& c, Pipeline& pipeline, const std::string& list,
             const IdentifyOutput& output) {
  bool anyLongLine = false;
  ListReader reader;
  reader.Name = [&](std::string&& name) { AddName(c, pipeline, name); };
  reader.LineProblem = [&](const std::string& problem) {
    Result r;
    FileError(c, list, problem, r);
    pipeline.AddResult(std::move(r));
    anyLongLine = true;
  };
  reader.Going = [&] { return pipeline.Going(); };
  if (const std::string problem = ReadNameList(list, reader); !problem.empty()) {
    output.Err(FileMessage(IdentifyProgram, list, problem));
    return false;
  }
  return !anyLongLine;
}

}  // namespace

int RunIdentify(const std::vector<std::string>& parameters, const PackagePlaces& places,
                const IdentifyOutput& output) {
  Options o;
  bool done = false;
  if (const int status = ParseOptions(parameters, places, output, o, done); status != 0 || done) {
    return status;
  }
  // The package and its index live to the end of the process, which gives their room back
  // faster than taking them apart would (a large package holds millions of small pieces); a
  // later run in the same process frees the earlier ones.
  // A package or a file named that is standard output ends the run before anything is read or
  // written; a file found by -r or in a list is an error in its place.
  if (StreamIdentity(1).Regular) {
    RunInputs named;
    for (const PackageChoice& choice : ChoosePackages(o.Packages, places)) named.Add(choice.Path);
    for (const Options::Source& s : o.Sources) {
      if (!IsStandardInput(s.Value)) named.Add(s.Value);
    }
    if (const std::string refusal = StandardOutputRefusal(IdentifyProgram, named);
        !refusal.empty()) {
      output.Err(refusal);
      return 2;
    }
  }
  static Packages* keptPackages = nullptr;
  static IdentifyIndex* keptIndex = nullptr;
  delete keptIndex;
  keptIndex = nullptr;
  delete keptPackages;
  keptPackages = new Packages();
  if (const int status = OpenPackages(o, places, output, *keptPackages); status != 0) {
    return status;
  }
  const LoadedPackage& package = keptPackages->Joined;
  const std::string p(IdentifyProgram);
  Context c;
  c.O = &o;
  c.Package = &package;
  if (keptPackages->Starts.size() > 1) c.Starts = &keptPackages->Starts;
  c.Output = StreamIdentity(1);
  if (!c.Output.Regular) c.Output = FileIdentity();
  keptIndex = new IdentifyIndex();
  IdentifyIndex& index = *keptIndex;
  ExtensionIndex names;
  if (o.Explain) {
    c.Explained = FindDefinitions(package, o.Which);
    if (c.Explained.empty()) {
      output.Err(p + ": no definition is named '" + o.Which +
                 "' (an index, a file name or a file type)\n");
      return 2;
    }
  } else {
    if (const polderix::Result indexed = BuildIndex(package, index); !indexed) {
      output.Err(p + ": " + keptPackages->Paths.front() + ": " + indexed.Message + "\n");
      return 2;
    }
    c.Index = &index;
    if (o.Names) {
      try {
        names = BuildExtensionIndex(package);
      } catch (const std::bad_alloc&) {
        output.Err(p + ": out of memory\n");
        return 2;
      }
      c.Names = &names;
    }
  }
  // One thread per processor the process may run on (its affinity mask), as the packer counts.
  const int64_t jobs = o.Jobs != 0 ? o.Jobs : UsableProcessors();
  if (o.Recursive) RaiseOpenFileLimit();
  bool listFailed = false;
  {
    Pipeline pipeline(c, output, jobs);
    for (const Options::Source& s : o.Sources) {
      if (s.List) {
        if (!AddList(c, pipeline, s.Value, output)) listFailed = true;
      } else {
        AddName(c, pipeline, s.Value);
      }
    }
    pipeline.Finish();
    if (pipeline.AnyFailed()) listFailed = true;
  }
  return listFailed ? 1 : 0;
}

}  // namespace polderix
