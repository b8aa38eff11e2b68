#include "import_cli/import_cli.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "import/convert.h"
#include "import/mimeinfo.h"
#include "platform/folder_files.h"
#include "platform/platform.h"
#include "shell/names.h"
#include "shell/output.h"
#include "text/options.h"
#include "text/program_texts.h"
#include "text/text.h"

namespace polderix {

namespace {

// The defaults the measurement of bench/run-import-bench.sh chose.
constexpr int32_t kDefaultExpand = 32;
constexpr int32_t kDefaultMinString = 12;
constexpr int32_t kDefaultMinPriority = 40;
// An XML file larger than this is not read.
constexpr size_t kXmlLimit = size_t{1} << 30;

std::string UsageText() {
  const std::string p(ImportProgram);
  return "Usage: " + p + " [OPTION]... XML... -o FOLDER\n" +
         "Write a folder of file-type definitions (*.vesk.xml) from the magic of MIME-info XML\n"
         "files (such as /usr/share/mime/packages/*.xml), and report what became of each type.\n"
         "\n"
         "  -o, --output FOLDER  the folder to write; it is made when missing and must be empty\n"
         "                         unless --force is given\n"
         "  -f, --force          write into a folder that holds files: the definitions an\n"
         "                         earlier import wrote there are replaced or removed, every\n"
         "                         other file is left as it is (a definition file of the same\n"
         "                         name that the import did not write stops it)\n"
         "  -k, --keep-going     an XML file that cannot be read or is not well-formed\n"
         "                         MIME-info is reported and left out, the others imported\n"
         "      --json           the report as one JSON document\n"
         "      --expand N       an offset range of at most N starts becomes one definition\n"
         "                         per start (default " +
         std::to_string(kDefaultExpand) +
         ")\n"
         "      --min-string N   a value of at least N bytes that cannot be a pattern may\n"
         "                         become a string found anywhere (default " +
         std::to_string(kDefaultMinString) +
         "; 0: never)\n"
         "      --min-priority N leave out magic of a priority below N (default " +
         std::to_string(kDefaultMinPriority) +
         ")\n"
         "      --help           display this help and exit\n"
         "      --version        output version information and exit\n"
         "\n"
         "Exit status: 0 when the folder was written, 1 when no type could be converted or the\n"
         "folder could not be written, 2 for bad usage, an XML file that cannot be read or is\n"
         "not well-formed MIME-info (without --keep-going), or a folder that is not empty\n"
         "(without --force).\n";
}

int BadUsage(const ImportOutput& output, const std::string& problem) {
  output.Err(UsageErrorText(ImportProgram, problem));
  return 2;
}

void Problem(const ImportOutput& output, const std::string& text) {
  output.Err(std::string(ImportProgram) + ": " + text + "\n");
}

// A problem of a file or folder: its name shown as every message shows names.
void Problem(const ImportOutput& output, const std::string& name, const std::string& text) {
  output.Err(FileMessage(ImportProgram, name, text));
}

struct Options {
  std::vector<std::string> Files;
  std::string Folder;
  bool HaveFolder = false;
  bool Force = false;
  bool KeepGoing = false;
  bool Json = false;
  ImportLimits Limits{kDefaultExpand, kDefaultMinString, kDefaultMinPriority};
};

bool ParseLimit(const std::string& text, int32_t& value) {
  int64_t v = 0;
  if (!ParseDigits(text, 6, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

enum ImportOption : int32_t {
  kHelp,
  kVersion,
  kOutput,
  kForce,
  kKeepGoing,
  kJson,
  kExpand,
  kMinString,
  kMinPriority,
};

constexpr OptionForm kOptions[] = {
    {kHelp, 0, "--help", false},
    {kVersion, 0, "--version", false},
    {kOutput, 'o', "--output", true},
    {kForce, 'f', "--force", false},
    {kKeepGoing, 'k', "--keep-going", false},
    {kJson, 0, "--json", false},
    {kExpand, 0, "--expand", true},
    {kMinString, 0, "--min-string", true},
    {kMinPriority, 0, "--min-priority", true},
};

// Parses the command line; 0 to go on, otherwise the exit status (help, version, bad usage).
int ParseOptions(const std::vector<std::string>& parameters, const ImportOutput& output, Options& o,
                 bool& done) {
  done = false;
  for (const Argument& a : ParseArguments(parameters, kOptions)) {
    const std::string& v = a.Value;
    if (a.Kind == ArgumentKind::Operand) {
      o.Files.push_back(v);
      continue;
    }
    if (a.Kind != ArgumentKind::Option) return BadUsage(output, ArgumentProblem(a));
    switch (a.Id) {
      case kHelp:
        output.Out(UsageText());
        done = true;
        return 0;
      case kVersion:
        output.Out(VersionText(ImportProgram));
        done = true;
        return 0;
      case kOutput:
        o.Folder = v;
        o.HaveFolder = true;
        break;
      case kForce:
        o.Force = true;
        break;
      case kKeepGoing:
        o.KeepGoing = true;
        break;
      case kJson:
        o.Json = true;
        break;
      case kExpand:
        if (!ParseLimit(v, o.Limits.ExpandLimit)) {
          return BadUsage(output, "invalid range limit '" + v + "'");
        }
        break;
      case kMinString:
        if (!ParseLimit(v, o.Limits.MinString)) {
          return BadUsage(output, "invalid string length '" + v + "'");
        }
        break;
      case kMinPriority:
        if (!ParseLimit(v, o.Limits.MinPriority)) {
          return BadUsage(output, "invalid priority '" + v + "'");
        }
        break;
      default:
        break;
    }
  }
  if (o.Files.empty()) return BadUsage(output, "missing XML file operand");
  if (!o.HaveFolder) return BadUsage(output, "missing output folder (-o FOLDER)");
  return 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

std::string_view StatusWord(ImportStatus s) {
  switch (s) {
    case ImportStatus::Converted:
      return "converted";
    case ImportStatus::Approximated:
      return "approximated";
    case ImportStatus::Skipped:
      break;
  }
  return "skipped";
}

std::string Count(int32_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string TextReport(const ImportResult& r, const std::string& folder, bool written) {
  std::string out;
  for (const TypeReport& t : r.Types) {
    // One line whatever the type's text holds, as every text form shows names.
    std::string line = t.Type + ": " + std::string(StatusWord(t.Status));
    if (t.Status != ImportStatus::Skipped) line += " (" + Count(t.Definitions, "definition") + ")";
    for (size_t k = 0; k < t.Notes.size(); ++k) line += (k == 0 ? ": " : "; ") + t.Notes[k];
    AppendEscapedName(out, line);
    out += "\n";
  }
  out += Count(static_cast<int32_t>(r.Types.size()), "type") + ": " + std::to_string(r.Converted) +
         " converted, " + std::to_string(r.Approximated) + " approximated, " +
         std::to_string(r.Skipped) + " skipped (" + std::to_string(r.WithoutMagic) +
         " without magic); ";
  if (written) {
    out += Count(static_cast<int32_t>(r.Definitions.size()), "definition") + " written to " +
           EscapedName(folder) + "\n";
  } else {
    out += "nothing written\n";
  }
  return out;
}

std::string JsonReport(const ImportResult& r, const std::string& folder, bool written) {
  std::string out = "{\"types\": [";
  for (size_t i = 0; i < r.Types.size(); ++i) {
    const TypeReport& t = r.Types[i];
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"type\": " + JsonString(t.Type) + ", \"status\": \"" +
           std::string(StatusWord(t.Status)) +
           "\", \"definitions\": " + std::to_string(t.Definitions) + ", \"notes\": [";
    for (size_t k = 0; k < t.Notes.size(); ++k) {
      out += (k == 0 ? "" : ", ") + JsonString(t.Notes[k]);
    }
    out += "]}";
  }
  out += "],\n \"summary\": {\"types\": " + std::to_string(r.Types.size()) +
         ", \"converted\": " + std::to_string(r.Converted) +
         ", \"approximated\": " + std::to_string(r.Approximated) +
         ", \"skipped\": " + std::to_string(r.Skipped) +
         ", \"without_magic\": " + std::to_string(r.WithoutMagic) +
         ", \"definitions\": " + std::to_string(written ? r.Definitions.size() : 0) +
         ", \"folder\": " + JsonString(folder) + ", \"written\": " + (written ? "true" : "false") +
         "}}\n";
  return out;
}

// A definition file that an earlier import wrote: a regular file (never a link, which is not
// followed) that begins with the import's mark. With cut, also one that holds no more than the
// first bytes of the mark, or none: what a run killed while it wrote a file left of it.
bool WrittenByImport(const std::string& path, bool cut = false) {
  std::string head;
  const FileStatus status = ReadFileAt(nullptr, path, false, [&](const ReadSome& read, uint64_t) {
    head.resize(DefinitionHead.size());
    size_t got = 0;
    while (got < head.size()) {
      const int64_t n = read(head.data() + got, head.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
  });
  if (status.Kind != FileKind::Regular) return false;
  return head == DefinitionHead || (cut && DefinitionHead.starts_with(head));
}

// The folder in which a run writes its definitions before they take their places: inside the
// output folder, so that each is put in place by one rename on one file system.
constexpr std::string_view kStagePrefix = ".polderix-import.";

bool IsStageName(const std::string& name) {
  if (name.size() != kStagePrefix.size() + 6 || !name.starts_with(kStagePrefix)) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(kStagePrefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// Whether a folder holds more than the stage folders of killed runs (a first import killed
// leaves one behind, and the next run is no less a first one).
bool HoldsMore(const std::vector<DirectoryEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const DirectoryEntry& e) {
    return !e.Directory || e.Link || !IsStageName(e.Name);
  });
}

// Removes what a run killed while it wrote left in folder: the definitions it had written in
// its stage folder (only files with the import's mark, or with its first bytes alone, as the
// file being written was left) and the stage folder when that empties.
void RemoveAbandonedStage(const std::string& stage) {
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(stage, entries)) return;
  for (const DirectoryEntry& e : entries) {
    const std::string path = Join(stage, e.Name);
    if (!e.Directory && !e.Link && WrittenByImport(path, true)) RemoveFileAt(path);
  }
  RemoveEmptyDirectory(stage);
}

// The written definitions of the types that could not be written move out of result: those
// types count as skipped, with the reason.
void SkipUnwritten(ImportResult& result, const std::vector<std::string>& why) {
  std::vector<ImportedDefinition> kept;
  for (ImportedDefinition& d : result.Definitions) {
    if (why[d.Type].empty()) kept.push_back(std::move(d));
  }
  result.Definitions = std::move(kept);
  for (size_t t = 0; t < result.Types.size(); ++t) {
    if (why[t].empty()) continue;
    TypeReport& r = result.Types[t];
    (r.Status == ImportStatus::Converted ? result.Converted : result.Approximated) -= 1;
    ++result.Skipped;
    r.Status = ImportStatus::Skipped;
    r.Definitions = 0;
    r.Notes.push_back(why[t]);
  }
}

// Writes the definitions into the folder: made when missing; when it holds anything, refused
// without --force, and with it the earlier import's definitions are replaced or removed and
// nothing else is touched. Every definition is first written into a stage folder inside it,
// and only when all are written do they take their places, one rename each, and the earlier
// import's definitions that the new one does not write go; a failure before that leaves the
// folder as it was. A type whose file alone cannot be written (its name) is skipped and the
// others written. 0 when written, otherwise the exit status.
int WriteFolder(const Options& o, ImportResult& result, const ImportOutput& output, bool& done) {
  done = false;
  bool made = false;
  if (!IsDirectoryPath(o.Folder)) {
    if (PathExists(o.Folder)) {
      Problem(output, o.Folder, "not a directory");
      return 2;
    }
    if (const Result step = MakeDirectory(o.Folder); step) {
      made = true;
    } else if (!IsDirectoryPath(o.Folder)) {  // else another run made it
      Problem(output, o.Folder, "cannot be made: " + step.Message);
      return 1;
    }
  }
  // One run at a time writes the folder: another waits until this one is done (and then finds
  // its definitions as an earlier import's), and a stage folder found is never a live one.
  int lock = -1;
  if (const Result step = LockDirectory(o.Folder, lock); !step) {
    Problem(output, o.Folder, "cannot be locked: " + step.Message);
    if (made) RemoveEmptyDirectory(o.Folder);
    return 1;
  }
  struct Unlock {
    int Lock;
    ~Unlock() { UnlockDirectory(Lock); }
  } unlock{lock};
  std::vector<DirectoryEntry> entries;
  if (const Result listed = ListDirectory(o.Folder, entries); !listed) {
    Problem(output, o.Folder,
            "cannot be read" + (listed.Message.empty() ? "" : ": " + listed.Message));
    return 2;
  }
  if (!o.Force && HoldsMore(entries)) {
    Problem(output, o.Folder,
            "not empty (--force replaces the definitions an earlier import wrote there)");
    return 2;
  }
  // What is there, by name with letters in one case: a file system that does not tell the
  // case of letters apart holds one file for both.
  std::multimap<std::string, const DirectoryEntry*> there;
  for (const DirectoryEntry& e : entries) {
    if (e.Directory && IsStageName(e.Name)) {
      RemoveAbandonedStage(Join(o.Folder, e.Name));
      continue;
    }
    there.emplace(UpperAscii(e.Name), &e);
  }
  std::set<std::string> fresh;
  for (const ImportedDefinition& d : result.Definitions) {
    fresh.insert(UpperAscii(d.FileName));
    const auto [from, to] = there.equal_range(UpperAscii(d.FileName));
    for (auto it = from; it != to; ++it) {
      const DirectoryEntry& e = *it->second;
      const std::string path = Join(o.Folder, e.Name);
      if (e.Directory || e.Link || !WrittenByImport(path)) {
        Problem(output, path, "not written by " + std::string(ImportProgram) + ": not replaced");
        return 2;
      }
    }
  }
  std::vector<std::string> stale;
  for (const DirectoryEntry& e : entries) {
    if (e.Directory || e.Link || !e.Name.ends_with(".vesk.xml") || IsStageName(e.Name)) continue;
    if (WrittenByImport(Join(o.Folder, e.Name))) stale.push_back(e.Name);
  }

  std::string stage;
  if (const Result step = MakeUniqueDirectory(Join(o.Folder, std::string(kStagePrefix)), stage);
      !step) {
    Problem(output, Join(o.Folder, std::string(kStagePrefix) + "XXXXXX"),
            "cannot be made: " + step.Message);
    if (made) RemoveEmptyDirectory(o.Folder);
    return 1;
  }
  std::vector<std::string> staged;  // the names written into the stage
  const auto abandon = [&] {
    for (const std::string& name : staged) RemoveFileAt(Join(stage, name));
    RemoveEmptyDirectory(stage);
    if (made) RemoveEmptyDirectory(o.Folder);
  };
  std::vector<std::string> why(result.Types.size());
  for (const ImportedDefinition& d : result.Definitions) {
    if (!why[d.Type].empty()) continue;
    bool nameFault = false;
    const Result step = WriteNewFile(Join(stage, d.FileName), d.Text, nameFault);
    if (step) {
      staged.push_back(d.FileName);
    } else if (nameFault) {
      why[d.Type] = d.FileName + " cannot be written: " + step.Message;
    } else {
      Problem(output, Join(o.Folder, d.FileName), "cannot be written: " + step.Message);
      abandon();
      return 1;
    }
  }
  // The files of a type that failed leave the stage again.
  std::vector<std::string> written;
  std::set<std::string> failedNames;
  for (const ImportedDefinition& d : result.Definitions) {
    if (!why[d.Type].empty()) failedNames.insert(d.FileName);
  }
  for (const std::string& name : staged) {
    if (failedNames.count(name) != 0) {
      RemoveFileAt(Join(stage, name));
    } else {
      written.push_back(name);
    }
  }
  staged = written;
  SkipUnwritten(result, why);
  if (written.empty()) {
    abandon();
    return -1;
  }
  // Each definition takes its place by a rename, and each earlier definition that goes (one
  // the new one replaces, or one it no longer writes) moves into the stage first: every step is
  // a move that can be undone, so that where one fails (a folder whose sticky bit keeps another
  // user's files, say) all go back and the folder is as it was. Only then do the earlier
  // definitions in the stage go.
  struct Move {
    std::string From, To;
  };
  std::vector<Move> moves;
  const auto move = [&](const std::string& from, const std::string& to) {
    const Result step = MoveFileOver(from, to);
    if (step) moves.push_back({from, to});
    return step;
  };
  const auto undo = [&] {
    for (size_t j = moves.size(); j-- > 0;) MoveFileOver(moves[j].To, moves[j].From);
  };
  const auto aside = [&](const std::string& name) { return Join(stage, name + ".old"); };
  std::set<std::string> existing;
  for (const DirectoryEntry& e : entries) existing.insert(e.Name);
  std::vector<std::string> gone;  // the earlier definitions moved into the stage
  for (const std::string& name : written) {
    const std::string path = Join(o.Folder, name);
    Result step;
    if (existing.count(name) != 0) {
      step = move(path, aside(name));
      if (step) gone.push_back(name);
    }
    if (step) step = move(Join(stage, name), path);
    if (!step) {
      Problem(output, path, "cannot be put in place: " + step.Message);
      undo();
      abandon();
      return 1;
    }
  }
  // The earlier definitions the new import does not write go. One whose name differs from a
  // new one only in the case of letters goes only where the folder now lists both names (a
  // file system that does not tell case apart holds the new definition under it).
  std::set<std::string> now;
  if (!stale.empty()) {
    std::vector<DirectoryEntry> after;
    if (ListDirectory(o.Folder, after)) {
      for (const DirectoryEntry& e : after) now.insert(e.Name);
    }
  }
  const std::set<std::string> exact(written.begin(), written.end());
  for (const std::string& name : stale) {
    if (exact.count(name) != 0) continue;  // replaced
    if (fresh.count(UpperAscii(name)) != 0) {
      const bool both = now.count(name) != 0 &&
                        std::any_of(written.begin(), written.end(), [&](const std::string& w) {
                          return UpperAscii(w) == UpperAscii(name) && now.count(w) != 0;
                        });
      if (!both) continue;
    }
    const std::string path = Join(o.Folder, name);
    if (const Result step = move(path, aside(name)); !step) {
      Problem(output, path, "cannot be removed: " + step.Message);
      undo();
      for (const std::string& g : gone) RemoveFileAt(aside(g));  // none is left there
      abandon();
      return 1;
    }
    gone.push_back(name);
  }
  done = true;
  // What is left in the stage goes; should any of it stay, the next run with --force removes
  // it.
  for (const std::string& name : gone) RemoveFileAt(aside(name));
  RemoveEmptyDirectory(stage);
  return 0;
}

}  // namespace

int RunImport(const std::vector<std::string>& parameters, const ImportOutput& output) {
  Options o;
  bool done = false;
  if (const int status = ParseOptions(parameters, output, o, done); status != 0 || done) {
    return status;
  }
  // Standard output that is one of the XML files is refused before any is read.
  {
    RunInputs inputs;
    for (const std::string& file : o.Files) inputs.Add(file);
    if (const std::string refusal = StandardOutputRefusal(ImportProgram, inputs);
        !refusal.empty()) {
      output.Err(refusal);
      return 2;
    }
  }
  // A folder that is not to be written is refused before any work.
  if (IsDirectoryPath(o.Folder) && !o.Force) {
    std::vector<DirectoryEntry> entries;
    if (ListDirectory(o.Folder, entries) && HoldsMore(entries)) {
      Problem(output, o.Folder,
              "not empty (--force replaces the definitions an earlier import wrote there)");
      return 2;
    }
  }
  MimeDatabase database;
  // With --keep-going a file that fails is left out whole: what it would have added to or
  // deleted from the types of the files before it never counts.
  const std::string leftOut = o.KeepGoing ? ": left out" : "";
  for (const std::string& file : o.Files) {
    std::string xml;
    uint64_t size = 0;
    // Read whole or not at all: past the limit only its first byte more, to know it is there.
    Result read = ReadFileHeadOfSize(
        file, 0,
        [](std::string_view, uint64_t reported) {
          return reported > kXmlLimit ? 0 : kXmlLimit + 1;
        },
        xml, size);
    if (read && (xml.size() > kXmlLimit || size > kXmlLimit)) {
      read.Fail(ErrorKind::Invalid, "larger than " + std::to_string(kXmlLimit) +
                                        " bytes, the most an XML file may have");
      xml = std::string();
    }
    if (!read) {
      Problem(output, file, read.Message + leftOut);
      if (o.KeepGoing) continue;
      return 2;
    }
    if (!o.KeepGoing) {
      if (const Result parsed = ParseMimeInfo(xml, database); !parsed) {
        Problem(output, file, parsed.Message);
        return 2;
      }
      continue;
    }
    MimeDatabase attempt = database;
    if (const Result parsed = ParseMimeInfo(xml, attempt); !parsed) {
      Problem(output, file, parsed.Message + leftOut);
      continue;
    }
    database = std::move(attempt);
  }
  ImportResult result = ConvertDatabase(database, o.Limits);
  const auto report = [&](bool written) {
    output.Out(o.Json ? JsonReport(result, o.Folder, written)
                      : TextReport(result, o.Folder, written));
  };
  if (result.Definitions.empty()) {
    report(false);
    Problem(output, "no type could be converted: nothing written");
    return 1;
  }
  bool written = false;
  const int status = WriteFolder(o, result, output, written);
  if (written) {
    report(true);
  } else if (status == -1) {
    report(false);
    Problem(output, "no type could be written: nothing written");
    return 1;
  }
  return status;
}

}  // namespace polderix
