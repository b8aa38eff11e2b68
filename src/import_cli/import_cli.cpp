#include "import_cli/import_cli.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "import/convert.h"
#include "import/mimeinfo.h"
#include "platform/folder_files.h"
#include "platform/platform.h"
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
    out += t.Type + ": " + std::string(StatusWord(t.Status));
    if (t.Status != ImportStatus::Skipped) out += " (" + Count(t.Definitions, "definition") + ")";
    for (size_t k = 0; k < t.Notes.size(); ++k) out += (k == 0 ? ": " : "; ") + t.Notes[k];
    out += "\n";
  }
  out += Count(static_cast<int32_t>(r.Types.size()), "type") + ": " + std::to_string(r.Converted) +
         " converted, " + std::to_string(r.Approximated) + " approximated, " +
         std::to_string(r.Skipped) + " skipped (" + std::to_string(r.WithoutMagic) +
         " without magic); ";
  if (written) {
    out += Count(static_cast<int32_t>(r.Definitions.size()), "definition") + " written to " +
           folder + "\n";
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

// A definition file that an earlier import wrote: it begins with the import's mark.
bool WrittenByImport(const std::string& path) {
  std::string head;
  return ReadFileHead(path, DefinitionHead.size(), nullptr, head).Ok && head == DefinitionHead;
}

// Readies the folder: made when missing; when it holds anything, refused without force, and
// with force the earlier import's definitions that the new one does not write are removed.
// 0 to go on, otherwise the exit status.
int PrepareFolder(const Options& o, const ImportResult& result, const ImportOutput& output) {
  if (!IsDirectoryPath(o.Folder)) {
    std::string head;
    if (ReadFileHead(o.Folder, 0, nullptr, head).Kind != ErrorKind::NoSuchFile) {
      Problem(output, o.Folder + ": not a directory");
      return 2;
    }
    if (!MakeDirectory(o.Folder)) {
      Problem(output, o.Folder + ": cannot be made");
      return 1;
    }
    return 0;
  }
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(o.Folder, entries).Ok) {
    Problem(output, o.Folder + ": cannot be read");
    return 2;
  }
  if (entries.empty()) return 0;
  if (!o.Force) {
    Problem(output, o.Folder +
                        ": not empty (--force replaces the definitions an earlier import wrote "
                        "there)");
    return 2;
  }
  std::set<std::string> fresh;
  for (const ImportedDefinition& d : result.Definitions) fresh.insert(d.FileName);
  std::vector<std::string> stale;
  for (const DirectoryEntry& e : entries) {
    if (e.Directory || !e.Name.ends_with(".vesk.xml")) {
      if (fresh.count(e.Name) != 0) {
        Problem(output, Join(o.Folder, e.Name) + ": not written by " + std::string(ImportProgram) +
                            ": not replaced");
        return 2;
      }
      continue;
    }
    const std::string path = Join(o.Folder, e.Name);
    const bool ours = WrittenByImport(path);
    if (fresh.count(e.Name) != 0) {
      if (!ours) {
        Problem(output, path + ": not written by " + std::string(ImportProgram) + ": not replaced");
        return 2;
      }
    } else if (ours) {
      stale.push_back(path);
    }
  }
  for (const std::string& path : stale) {
    if (!RemoveFileAt(path)) {
      Problem(output, path + ": cannot be removed");
      return 1;
    }
  }
  return 0;
}

}  // namespace

int RunImport(const std::vector<std::string>& parameters, const ImportOutput& output) {
  Options o;
  bool done = false;
  if (const int status = ParseOptions(parameters, output, o, done); status != 0 || done) {
    return status;
  }
  // A folder that is not to be written is refused before any work.
  if (IsDirectoryPath(o.Folder) && !o.Force) {
    std::vector<DirectoryEntry> entries;
    if (ListDirectory(o.Folder, entries).Ok && !entries.empty()) {
      Problem(output, o.Folder +
                          ": not empty (--force replaces the definitions an earlier import "
                          "wrote there)");
      return 2;
    }
  }
  MimeDatabase database;
  // With --keep-going a file that fails is left out whole: what it would have added to or
  // deleted from the types of the files before it never counts.
  const std::string leftOut = o.KeepGoing ? ": left out" : "";
  for (const std::string& file : o.Files) {
    std::string xml;
    if (const Result read = ReadFileHead(file, kXmlLimit, nullptr, xml); !read.Ok) {
      Problem(output, file + ": " + read.Message + leftOut);
      if (o.KeepGoing) continue;
      return 2;
    }
    if (!o.KeepGoing) {
      if (const Result parsed = ParseMimeInfo(xml, database); !parsed.Ok) {
        Problem(output, file + ": " + parsed.Message);
        return 2;
      }
      continue;
    }
    MimeDatabase attempt = database;
    if (const Result parsed = ParseMimeInfo(xml, attempt); !parsed.Ok) {
      Problem(output, file + ": " + parsed.Message + leftOut);
      continue;
    }
    database = std::move(attempt);
  }
  const ImportResult result = ConvertDatabase(database, o.Limits);
  const auto report = [&](bool written) {
    output.Out(o.Json ? JsonReport(result, o.Folder, written)
                      : TextReport(result, o.Folder, written));
  };
  if (result.Definitions.empty()) {
    report(false);
    Problem(output, "no type could be converted: nothing written");
    return 1;
  }
  if (const int status = PrepareFolder(o, result, output); status != 0) return status;
  for (const ImportedDefinition& d : result.Definitions) {
    const std::string path = Join(o.Folder, d.FileName);
    if (!WriteWholeFile(path, d.Text)) {
      Problem(output, path + ": cannot be written");
      return 1;
    }
  }
  report(true);
  return 0;
}

}  // namespace polderix
