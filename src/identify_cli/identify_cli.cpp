#include "identify_cli/identify_cli.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "identify/identify.h"
#include "identify/index.h"
#include "identify/package_file.h"
#include "package/format.h"
#include "package/loader.h"
#include "platform/platform.h"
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
         "the best candidate, or unknown.\n"
         "\n"
         "  -p, --package FILE  the package (default: $POLDERIX_PACKAGE, else the first of\n"
         "                        veskdefs.vsk in the current directory, the system package\n"
         "                        (" +
         SystemPackageText() +
         "), the installed\n"
         "                        share/polderix/veskdefs.vsk; --version names it)\n"
         "  -m, --mime          print the MIME type instead of the file type\n"
         "  -a, --all           print every candidate, ranked, with its evidence, extension\n"
         "                        and MIME type\n"
         "      --json          one JSON object per line and file, every candidate in it\n"
         "      --scan BYTES    look for strings in the first BYTES bytes (default 1048576)\n"
         "  -r                  descend into directories, names in byte order\n"
         "  -f LIST             read file names from LIST, one per line (- for standard input)\n"
         "      --explain WHICH show how the definitions that WHICH names (a 1-based index, a\n"
         "                        definition file name or a file type) match each FILE\n"
         "  -j N                read and match on N threads (default: one per processor)\n"
         "      --help          display this help and exit\n"
         "  -v, --version       output version information and the package it would use,\n"
         "                        and exit\n"
         "\n"
         "Exit status: 0 when every file could be read, 1 when some file could not, 2 for bad\n"
         "usage or a package that cannot be read or is invalid.\n";
}

int BadUsage(const IdentifyOutput& output, const std::string& problem) {
  output.Err(UsageErrorText(IdentifyProgram, problem));
  return 2;
}

// A text for a terminal: control bytes, the double quote and the backslash as \xNN.
std::string Shown(std::string_view bytes, bool quoted) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (quoted && (b == '"' || b == '\\'))) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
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

struct Options {
  std::string Package;
  bool HavePackage = false;
  bool Mime = false;
  bool All = false;
  bool Json = false;
  bool Recursive = false;
  int64_t Scan = DefaultScanLimit;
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

// The line of --version that names the package the options so far and the places choose.
std::string PackageLine(const Options& o, const PackagePlaces& places) {
  const PackageChoice choice = ChoosePackage(o.HavePackage ? &o.Package : nullptr, places);
  if (!choice.Found) return "Package: none found\n";
  return "Package: " + choice.Path + " (" + std::string(PackageSourceName(choice.Source)) + ")\n";
}

// Parses the command line; 0 to go on, otherwise the exit status (help, version, bad usage).
int ParseOptions(const std::vector<std::string>& parameters, const PackagePlaces& places,
                 const IdentifyOutput& output, Options& o, bool& done) {
  done = false;
  bool options = true;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    // The value of an option: the rest of this parameter or the next one.
    auto value = [&](const std::string& name, std::string_view attached, std::string& out) {
      if (!attached.empty()) {
        out = std::string(attached);
        return true;
      }
      if (i + 1 >= parameters.size()) return false;
      out = parameters[++i];
      (void)name;
      return true;
    };
    if (!options || p == "-" || p.empty() || p[0] != '-') {
      o.Sources.push_back({false, p});
      continue;
    }
    if (p == "--") {
      options = false;
      continue;
    }
    if (p.rfind("--", 0) == 0) {
      const size_t eq = p.find('=');
      const std::string name = p.substr(0, eq);
      const std::string_view attached =
          eq == std::string::npos ? std::string_view() : std::string_view(p).substr(eq + 1);
      if (eq != std::string::npos && attached.empty()) {
        return BadUsage(output, "option '" + name + "' requires an argument");
      }
      const bool takesValue = name == "--package" || name == "--scan" || name == "--explain";
      if (!takesValue && eq != std::string::npos) {
        return BadUsage(output, "option '" + name + "' doesn't allow an argument");
      }
      std::string v;
      if (takesValue && !value(name, attached, v)) {
        return BadUsage(output, "option '" + name + "' requires an argument");
      }
      if (name == "--help") {
        output.Out(UsageText());
        done = true;
        return 0;
      } else if (name == "--version") {
        output.Out(VersionText(IdentifyProgram) + PackageLine(o, places));
        done = true;
        return 0;
      } else if (name == "--package") {
        o.Package = v;
        o.HavePackage = true;
      } else if (name == "--mime") {
        o.Mime = true;
      } else if (name == "--all") {
        o.All = true;
      } else if (name == "--json") {
        o.Json = true;
      } else if (name == "--scan") {
        if (!ParseCount(v, int64_t{1} << 40, o.Scan)) {
          return BadUsage(output, "invalid scan limit '" + v + "'");
        }
      } else if (name == "--explain") {
        o.Explain = true;
        o.Which = v;
      } else {
        return BadUsage(output, "unrecognized option '" + p + "'");
      }
      continue;
    }
    // Short options, several in one parameter; one that takes a value ends it.
    for (size_t k = 1; k < p.size(); ++k) {
      const char c = p[k];
      const std::string_view rest = std::string_view(p).substr(k + 1);
      std::string v;
      if (c == 'v') {
        output.Out(VersionText(IdentifyProgram) + PackageLine(o, places));
        done = true;
        return 0;
      } else if (c == 'm') {
        o.Mime = true;
      } else if (c == 'a') {
        o.All = true;
      } else if (c == 'r') {
        o.Recursive = true;
      } else if (c == 'p' || c == 'f' || c == 'j') {
        if (!value(std::string(1, c), rest, v)) {
          return BadUsage(output, std::string("option requires an argument -- '") + c + "'");
        }
        if (c == 'p') {
          o.Package = v;
          o.HavePackage = true;
        } else if (c == 'f') {
          o.Sources.push_back({true, v});
        } else if (!ParseCount(v, 1024, o.Jobs) || o.Jobs < 1) {
          return BadUsage(output, "invalid thread count '" + v + "'");
        }
        break;
      } else {
        return BadUsage(output, std::string("invalid option -- '") + c + "'");
      }
    }
  }
  if (o.Sources.empty()) return BadUsage(output, "missing file operand");
  return 0;
}

// Opens the package: the named one, else the one the places choose.
int OpenPackage(const Options& o, const PackagePlaces& places, const IdentifyOutput& output,
                PackageFile& opened) {
  const std::string p(IdentifyProgram);
  const PackageChoice choice = ChoosePackage(o.HavePackage ? &o.Package : nullptr, places);
  if (!choice.Found) {
    output.Err(p + ": no package: " + std::string(PackageFileName) +
               " is neither in the current directory nor installed; name one with -p FILE\n");
    return 2;
  }
  opened = OpenPackageFile(choice.Path, InfoRecords::Matching);
  if (opened.Fault != PackageFault::None) {
    output.Err(p + ": " + choice.Path + ": " + opened.Problem + "\n");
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

struct Context {
  const Options* O = nullptr;
  const LoadedPackage* Package = nullptr;
  const IdentifyIndex* Index = nullptr;
  std::vector<int32_t> Explained;
  int64_t ExplainNeed = FrontBlockLimit;
};

std::string InfoOf(const LoadedDefinition& d, std::string_view tag) {
  const std::string* v = FindInfo(d, tag);
  return v == nullptr ? std::string() : *v;
}

void FileError(const Context& c, const std::string& name, const std::string& problem, Result& r) {
  r.Failed = true;
  r.Err = std::string(IdentifyProgram) + ": " + name + ": " + problem + "\n";
  if (c.O->Json)
    r.Out = "{\"file\": " + JsonString(name) + ", \"error\": " + JsonString(problem) + "}\n";
}

std::string ExplainText(const Context& c, const std::string& name, std::string_view head) {
  std::string out;
  for (const int32_t k : c.Explained) {
    const LoadedDefinition& d = c.Package->Definitions[static_cast<size_t>(k) - 1];
    const Explanation e = Explain(*c.Package, k, head, c.O->Scan);
    out += name + ": definition " + std::to_string(k);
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
               " (the file ends after " + std::to_string(head.size()) +
               (head.size() == 1 ? " byte)" : " bytes)");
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
      out += "  no pattern and no string: never a candidate\n";
    } else if (e.Candidate) {
      out += "  candidate: yes, evidence " + std::to_string(e.Evidence) + "\n";
    } else {
      out += "  candidate: no\n";
    }
  }
  return out;
}

std::string IdentifyText(const Context& c, const std::string& name,
                         const std::vector<Candidate>& candidates) {
  const std::vector<LoadedDefinition>& defs = c.Package->Definitions;
  auto def = [&](const Candidate& k) -> const LoadedDefinition& {
    return defs[static_cast<size_t>(k.Index) - 1];
  };
  if (c.O->Json) {
    std::string out = "{\"file\": " + JsonString(name) + ", \"candidates\": [";
    for (size_t i = 0; i < candidates.size(); ++i) {
      const LoadedDefinition& d = def(candidates[i]);
      const std::string* mime = FindInfo(d, "MIME");
      out += i == 0 ? "" : ", ";
      out += "{\"index\": " + std::to_string(candidates[i].Index) +
             ", \"type\": " + JsonString(InfoOf(d, "TYPE")) +
             ", \"ext\": " + JsonString(InfoOf(d, "EXT ")) +
             ", \"mime\": " + (mime == nullptr ? std::string("null") : JsonString(*mime)) +
             ", \"evidence\": " + std::to_string(candidates[i].Evidence) + "}";
    }
    return out + "]}\n";
  }
  if (candidates.empty()) {
    return name + ": " + std::string(c.O->Mime ? kOctetStream : "unknown") + "\n";
  }
  if (c.O->All) {
    std::string out = name + ":\n";
    for (const Candidate& k : candidates) {
      const LoadedDefinition& d = def(k);
      const std::string* mime = FindInfo(d, "MIME");
      out += "  evidence " + std::to_string(k.Evidence) + ": " + Shown(InfoOf(d, "TYPE"), false) +
             " (" + Shown(InfoOf(d, "EXT "), false) +
             (mime == nullptr ? std::string() : ", " + Shown(*mime, false)) + ")\n";
    }
    return out;
  }
  const LoadedDefinition& best = def(candidates.front());
  if (c.O->Mime) {
    const std::string* mime = FindInfo(best, "MIME");
    return name + ": " + (mime == nullptr ? std::string(kOctetStream) : Shown(*mime, false)) + "\n";
  }
  return name + ": " + Shown(InfoOf(best, "TYPE"), false) + "\n";
}

// head: the caller's buffer, kept from file to file (its room is never more than the most one
// file needs).
Result Work(const Context& c, const std::string& name, std::string& head) {
  Result r;
  std::string problem;
  HeadOutcome outcome;
  FrontMatch front;
  bool haveFront = false;
  if (c.O->Explain) {
    outcome = ReadFileHead(name, static_cast<size_t>(c.ExplainNeed), nullptr, head, problem);
  } else {
    const int64_t scan = c.O->Scan;
    const IdentifyIndex& index = *c.Index;
    // With a definition filed by a string, every file is scanned up to the limit: read it all
    // at once.
    const size_t first = index.ByStringDefs.empty()
                             ? static_cast<size_t>(FrontBlockLimit)
                             : static_cast<size_t>(HeadBytesNeeded(index, scan));
    outcome = ReadFileHead(
        name, first,
        [&](std::string_view bytes) {
          front = MatchFront(index, bytes, scan);
          haveFront = true;
          return static_cast<size_t>(front.Needed);
        },
        head, problem);
  }
  if (outcome == HeadOutcome::NotRegular) problem = "not a regular file";
  if (outcome != HeadOutcome::Read) {
    FileError(c, name, problem, r);
    return r;
  }
  bool outOfMemory = false;
  try {
    if (c.O->Explain) {
      r.Out = ExplainText(c, name, head);
    } else {
      if (!haveFront) front = MatchFront(*c.Index, head, c.O->Scan);
      r.Out = IdentifyText(c, name, IdentifyWithFront(*c.Index, front, head, c.O->Scan));
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // the error line is made outside the handler
  }
  if (outOfMemory) {
    r = Result();
    std::string().swap(head);
    FileError(c, name, "out of memory", r);
  }
  return r;
}

// Work, on a worker: where even the result's error cannot be made, NoRoom says so, and
// nothing leaves the worker.
Result WorkAside(const Context& c, const std::string& name, std::string& head) noexcept {
  try {
    return Work(c, name, head);
  } catch (...) {
  }
  std::string().swap(head);
  Result r;
  r.Failed = true;
  r.NoRoom = true;
  return r;
}

// Runs the work on the threads and hands the results over strictly in the order of the
// names. Names go to the threads in batches, so that the threads seldom meet at the lock; at
// most a window of batches is in flight, so memory stays bounded whatever the number of files.
class Pipeline {
 public:
  Pipeline(const Context& c, const IdentifyOutput& output, int64_t jobs)
      : c_(c), output_(output), window_(static_cast<size_t>(jobs) * 2) {
    if (jobs > 1) {
      // As many threads as can be started; with none, the work is done on this one. Nothing
      // may leave the constructor while a started thread runs: its destruction would abort.
      for (int64_t i = 0; i < jobs; ++i) {
        try {
          threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
          break;
        } catch (const std::bad_alloc&) {
          break;
        }
      }
    }
  }
  // On the normal way out Finish has emitted everything; when something leaves the run
  // earlier, the workers are stopped and nothing more is emitted.
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Add(const std::string& name) {
    if (threads_.empty()) {
      Emit(Work(c_, name, head_));
      return;
    }
    Item item;
    item.Name = name;
    Put(std::move(item));
  }
  // A result known without reading (a folder that cannot be listed), in its place.
  void AddResult(Result r) {
    if (threads_.empty()) {
      Emit(std::move(r));
      return;
    }
    Item item;
    item.Known = true;
    item.R = std::move(r);
    Put(std::move(item));
  }
  void Finish() {
    if (threads_.empty()) return;
    if (!filling_.empty()) Submit();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      DrainUntil(lock, 1);
      stop_ = true;
      work_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  bool AnyFailed() const { return failed_; }

 private:
  static constexpr size_t kBatch = 32;
  struct Item {
    std::string Name;
    bool Known = false;
    Result R;
  };
  struct Batch {
    std::vector<Item> Items;
    bool Done = false;
  };

  void Put(Item item) {
    filling_.push_back(std::move(item));
    if (filling_.size() == kBatch) Submit();
  }

  void Submit() {
    auto batch = std::make_unique<Batch>();
    batch->Items = std::move(filling_);
    filling_.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(batch.get());
    inFlight_.push_back(std::move(batch));
    work_.notify_one();
    DrainUntil(lock, window_);
  }

  void Serve() {
    std::string head;  // this worker's buffer for the files it reads
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Batch* batch = queue_.front();
      queue_.pop_front();
      lock.unlock();
      for (Item& item : batch->Items) {
        if (!item.Known) item.R = WorkAside(c_, item.Name, head);
      }
      lock.lock();
      batch->Done = true;
      done_.notify_one();
    }
  }

  // Emits the finished batches in order until fewer than limit are in flight.
  void DrainUntil(std::unique_lock<std::mutex>& lock, size_t limit) {
    for (;;) {
      while (!inFlight_.empty() && inFlight_.front()->Done) {
        std::unique_ptr<Batch> batch = std::move(inFlight_.front());
        inFlight_.pop_front();
        lock.unlock();
        std::string out;
        for (Item& item : batch->Items) {
          if (item.R.NoRoom) FileError(c_, item.Name, "out of memory", item.R);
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
        lock.lock();
      }
      if (inFlight_.size() < limit) return;
      done_.wait(lock);
    }
  }

  void Emit(Result r) {
    if (r.Failed) failed_ = true;
    if (!r.Out.empty()) output_.Out(r.Out);
    if (!r.Err.empty()) output_.Err(r.Err);
  }

  const Context& c_;
  const IdentifyOutput& output_;
  std::string head_;  // the buffer for the files read on this thread
  const size_t window_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Item> filling_;
  std::deque<Batch*> queue_;
  std::deque<std::unique_ptr<Batch>> inFlight_;
  bool stop_ = false;
  bool failed_ = false;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

// A name given: a file, or with -r a folder whose tree is walked, names in byte order.
void AddName(const Context& c, Pipeline& pipeline, const std::string& name) {
  if (!c.O->Recursive || !IsDirectoryPath(name)) {
    pipeline.Add(name);
    return;
  }
  struct Level {
    std::string Path;
    std::vector<DirectoryEntry> Entries;
    size_t Next = 0;
  };
  std::vector<Level> stack;
  auto enter = [&](const std::string& path) {
    Level level;
    level.Path = path;
    if (!ListDirectory(path, level.Entries)) {
      Result r;
      FileError(c, path, "cannot be listed", r);
      pipeline.AddResult(std::move(r));
      return;
    }
    stack.push_back(std::move(level));
  };
  enter(name);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.Next == top.Entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirectoryEntry& entry = top.Entries[top.Next++];
    const std::string path = JoinPath(top.Path, entry.Name);
    if (entry.Directory) {
      enter(path);
    } else {
      pipeline.Add(path);
    }
  }
}

// The names of a list, one per line (a CR before the LF is dropped, empty lines skipped).
bool AddList(const Context& c, Pipeline& pipeline, const std::string& list,
             const IdentifyOutput& output) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (list != "-") {
    if (IsDirectoryPath(list)) {
      output.Err(std::string(IdentifyProgram) + ": " + list + ": not a regular file\n");
      return false;
    }
    file.open(list, std::ios::binary);
    if (!file) {
      output.Err(std::string(IdentifyProgram) + ": " + list + ": cannot be read\n");
      return false;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) AddName(c, pipeline, line);
  }
  if (in->bad()) {
    output.Err(std::string(IdentifyProgram) + ": " + list + ": cannot be read\n");
    return false;
  }
  return true;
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
  static PackageFile* keptPackage = nullptr;
  static IdentifyIndex* keptIndex = nullptr;
  delete keptIndex;
  keptIndex = nullptr;
  delete keptPackage;
  keptPackage = new PackageFile();
  if (const int status = OpenPackage(o, places, output, *keptPackage); status != 0) return status;
  const LoadedPackage& package = keptPackage->Package;
  const std::string p(IdentifyProgram);
  Context c;
  c.O = &o;
  c.Package = &package;
  keptIndex = new IdentifyIndex();
  IdentifyIndex& index = *keptIndex;
  if (o.Explain) {
    c.Explained = FindDefinitions(package, o.Which);
    if (c.Explained.empty()) {
      output.Err(p + ": no definition is named '" + o.Which +
                 "' (an index, a file name or a file type)\n");
      return 2;
    }
    for (const int32_t k : c.Explained) {
      for (const std::string& s : package.Definitions[static_cast<size_t>(k) - 1].Strings) {
        if (!s.empty()) c.ExplainNeed = std::max<int64_t>(FrontBlockLimit, o.Scan);
      }
    }
  } else {
    index = BuildIndex(package);
    if (!index.Ok) {
      output.Err(p + ": " + keptPackage->Path + ": " + index.Message + "\n");
      return 2;
    }
    c.Index = &index;
  }
  // One thread per processor the process may run on (its affinity mask), as the packer counts.
  const int64_t jobs = o.Jobs != 0 ? o.Jobs : UsableProcessors();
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
