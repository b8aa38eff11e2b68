#include "driver/run.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/pipeline.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/format.h"
#include "package/pack_folder.h"
#include "platform/platform.h"
#include "text/text.h"

namespace polderix {

namespace {

// The packer packs the definitions of the current directory.
const std::string kHere = ".";
// A listing that fails part way ends the run: its names are not the folder's.
constexpr std::string_view kListingFailed = "* Error: Unable to read the directory";

int EndRun(Console& console, int status) {
  console.Flush();
  return status;
}

// Chunks are gathered up to this size and then written in one piece.
constexpr size_t kWritePiece = size_t{1} << 20;

// The package as it goes to its file: the header's room, then each DEF chunk as it comes;
// the header is written over its room at the end. A write that fails abandons the file, but
// the size is still counted, for the screen.
struct PackageStream {
  Replacement File;
  bool Ok = false;
  uint64_t ChunksSize = 0;  // bytes of DEF chunks so far
  std::string Pending;      // chunks not yet written

  PackageStream() = default;
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;
  ~PackageStream() { AbortReplacement(File); }  // nothing left when the run ends otherwise

  // The temporary files killed runs left are the caller's to remove (RemoveAbandonedTempsAmong).
  void Begin() {
    Ok = static_cast<bool>(BeginReplacement(std::string(PackageFileName), File, false));
    if (Ok) Pending.assign(PackageHeaderSize, '\0');
  }
  void Put(std::string_view bytes) {
    if (Ok && !AppendToReplacement(File, bytes)) {
      AbortReplacement(File);
      Ok = false;
    }
  }
  void Write() {
    Put(Pending);
    Pending.clear();
  }
  void Append(std::string_view chunk) {
    ChunksSize += chunk.size();
    if (!Ok) return;
    if (chunk.size() >= kWritePiece) {
      // A large chunk is written as it stands, after what was gathered before it.
      Write();
      Put(chunk);
      return;
    }
    // Where there is no room to gather the chunk the run ends out of memory (std::bad_alloc),
    // the file abandoned by the destructor.
    Pending.append(chunk);
    if (Pending.size() >= kWritePiece) Write();
  }
  bool Commit(int32_t definitionCount) {
    if (!Pending.empty()) Write();
    if (Ok && !WriteReplacementAt(File, 0, PackageHeader(ChunksSize, definitionCount))) {
      AbortReplacement(File);
      Ok = false;
    }
    return Ok && static_cast<bool>(CommitReplacement(File));
  }
};

// Reads and encodes every definition, shows what each says in list order and streams its
// chunk into the package file.
// temps: the entries of the folder's listing that may be temporary files that killed runs left
// beside the package; those that are are removed once the package is begun.
int RunPackage(Console& console, const NameList& definitionFiles, int32_t definitionCount,
               DefinitionReader& reader, const std::vector<std::string>& temps) {
  PackageStream package;
  package.Begin();
  RemoveAbandonedTempsAmong(std::string(PackageFileName), temps);
  console.PrintLine("Reading defs...");
  reader.ForEach(
      [&](int32_t index, EncodedDefinition& encoded) {
        const std::string_view name = definitionFiles[static_cast<size_t>(index)];
        console.ShowDefinition(name, encoded.Notes);
        // The package's 32-bit lengths cannot describe it: this definition is refused.
        if (!FitChunk(package.ChunksSize, encoded))
          console.PrintLine("* Warn: Field too large in " + std::string(name));
        package.Append(encoded.Chunk);
      },
      [&console] { console.FlushIfConsole(); });
  console.ClearProgress();
  // The true size, also for a package beyond 2 GiB.
  console.PrintLine("Package size: " + std::to_string(PackageHeaderSize + package.ChunksSize));

  const std::string fileName(PackageFileName);
  if (!package.Commit(definitionCount)) {
    console.PrintLine("* Error: Unable to write " + fileName);
    return EndRun(console, 1);
  }
  console.PrintLine("File " + fileName + " written.");
  return EndRun(console, 0);
}

}  // namespace

int RunPolderix(Console& console, const std::vector<std::string>& parameters, int workers) {
  console.ShowBanner();

  ParamResult params = TakeParameters(MakeParamLine(parameters));
  if (params.Outcome == ParamOutcome::Help) {
    console.ShowUsage();
    return EndRun(console, 1);
  }
  if (params.Outcome == ParamOutcome::Illegal) {
    console.BlankLine();
    console.PrintLine("* Error: Illegal parameter '" + params.Illegal + "'");
    console.ShowUsage();
    return EndRun(console, 1);
  }

  if (workers < 1) workers = WorkersFor(UsableProcessors());
  const StripMode strip = params.StripMode ? StripMode::On : StripMode::Off;
  // One read of the directory both counts the definitions and lists them, and the workers read
  // the definitions listed while the rest is still being read.
  ListedNames listed;
  DefinitionReader reader(kHere, listed, strip, workers);
  // The same read finds the temporary files killed runs may have left beside the package.
  std::vector<std::string> temps;
  const Result listing = ListDefinitionsAsRead(
      kHere, listed.List, listed.Guard, [&reader](size_t count) { reader.Listed(count); },
      [&temps](std::string_view entry) {
        if (MayBeTempBeside(entry, std::string(PackageFileName))) temps.emplace_back(entry);
      });
  const NameList& definitionFiles = listed.List;
  // Where memory ran out for the listing the run ends out of memory, as anywhere else.
  if (listing.OutOfMemory()) throw std::bad_alloc();
  if (!listing) {
    console.BlankLine();
    console.PrintLine(kListingFailed);
    return EndRun(console, 1);
  }
  const auto found = static_cast<int32_t>(definitionFiles.size());
  if (found == 0) {
    console.BlankLine();
    console.PrintLine("No definitions available!");
    console.PrintLine("You may download an up to date defs library from Vesk's page at " +
                      std::string(HomePage));
    return EndRun(console, 1);
  }
  console.BlankLine();
  console.PrintLine("Definitions found: " + IntToDecimal(found));
  return RunPackage(console, definitionFiles, found, reader, temps);
}

}  // namespace polderix
