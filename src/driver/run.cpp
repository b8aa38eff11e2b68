#include "driver/run.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/console.h"
#include "platform/platform.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/format.h"
#include "reader/element_table.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kDefinitionPattern = "*.vesk.xml";
// A listing that fails part way ends the run: its names are not the folder's.
constexpr std::string_view kListingFailed = "* Error: Unable to read the directory";

int EndRun(int status) {
  FlushConsole();
  return status;
}

// Room for the rest of the DEF chunks, estimated from those so far. Only the bytes written
// are ever touched, so a generous estimate costs address space, not memory, and saves the
// copies and page faults of growing a large buffer step by step.
void ReserveForAll(std::string& package, int32_t done, int32_t definitionCount) {
  const uint64_t perDefinition = (package.size() - PackageHeaderSize) / static_cast<uint64_t>(done);
  uint64_t estimate =
      PackageHeaderSize + 2 * perDefinition * static_cast<uint64_t>(definitionCount);
  estimate = std::min<uint64_t>(estimate + (uint64_t{1} << 16), uint64_t{1} << 30);
  if (estimate <= package.capacity()) return;
  try {
    package.reserve(static_cast<size_t>(estimate));
  } catch (const std::bad_alloc&) {
    // Only a hint: the buffer grows as it must.
  }
}

// The DEF chunk of one definition. One whose table or chunk does not fit in the memory left is
// reported and packed like an unreadable one.
std::string ReadAndEncode(const std::string& name, ElementTable& table, bool stripMode) {
  try {
    const int32_t entries = ReadDefinition(name, table);
    return EncodeDefinition(name, table, entries, stripMode);
  } catch (const std::bad_alloc&) {
    std::vector<std::string>().swap(table.Paths);
    std::vector<std::string>().swap(table.Values);
    return EncodeDefinition(name, table, 0, stripMode);
  }
}

// Reads and encodes every definition in list order, assembles the package and replaces the
// package file with it.
int RunPackage(const std::vector<std::string>& definitionFiles, int32_t definitionCount,
               bool stripMode) {
  ElementTable table;
  // The package is built in one buffer: room for its headers, then each DEF chunk in turn.
  std::string package(PackageHeaderSize, '\0');
  constexpr int32_t kEstimateAfter = 32;
  // When the package outgrows the memory left, the rest is still read and shown as usual and
  // only its size counted; the package is then not written.
  bool outOfMemory = false;
  uint64_t size = PackageHeaderSize;
  PrintLine("Reading defs...");
  for (int32_t i = 1; i <= definitionCount; ++i) {
    const std::string& name = definitionFiles[static_cast<size_t>(i - 1)];
    std::string chunk = ReadAndEncode(name, table, stripMode);
    if (size - PackageHeaderSize + chunk.size() > MaxDefChunksSize) {
      // The package's 32-bit lengths cannot describe it: this definition is refused.
      PrintLine("* Warn: Field too large in " + name);
      chunk.assign(EmptyDefChunk);
    }
    size += chunk.size();
    if (outOfMemory) continue;
    try {
      AppendText(package, chunk);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      std::string().swap(package);
      continue;
    }
    if (i == kEstimateAfter) ReserveForAll(package, i, definitionCount);
  }
  if (!outOfMemory) AssemblePackageInPlace(package, definitionCount);
  ClearProgress();
  // The true size, also for a package beyond 2 GiB.
  PrintLine("Package size: " + std::to_string(size));

  const std::string fileName(PackageFileName);
  if (outOfMemory || !ReplaceFile(fileName, package)) {
    PrintLine("* Error: Unable to write " + fileName);
    return EndRun(1);
  }
  PrintLine("File " + fileName + " written.");
  return EndRun(0);
}

}  // namespace

int RunPolderix(const std::vector<std::string>& parameters) {
  ShowBanner();

  ParamResult params = TakeParameters(MakeParamLine(parameters));
  if (params.Outcome == ParamOutcome::Help) {
    ShowUsage();
    return EndRun(1);
  }
  if (params.Outcome == ParamOutcome::Illegal) {
    BlankLine();
    PrintLine("* Error: Illegal parameter '" + params.Illegal + "'");
    ShowUsage();
    return EndRun(1);
  }

  // Counting pass.
  const FileList counted = ListFiles(kDefinitionPattern);
  if (!counted.Complete) {
    BlankLine();
    PrintLine(kListingFailed);
    return EndRun(1);
  }
  int32_t found = static_cast<int32_t>(counted.size());
  if (found == 0) {
    BlankLine();
    PrintLine("No definitions available!");
    PrintLine("You may download an up to date defs library from Vesk's page at " +
              std::string(HomePage));
    return EndRun(1);
  }
  BlankLine();
  PrintLine("Definitions found: " + IntToDecimal(found));

  // Listing pass: room for exactly the names counted; names added since are dropped.
  FileList definitionFiles = ListFiles(kDefinitionPattern);
  if (!definitionFiles.Complete) {
    PrintLine(kListingFailed);
    return EndRun(1);
  }
  if (definitionFiles.size() > static_cast<size_t>(found)) {
    definitionFiles.resize(static_cast<size_t>(found));
  }
  int32_t definitionCount = static_cast<int32_t>(definitionFiles.size());

  return RunPackage(definitionFiles, definitionCount, params.StripMode);
}

}  // namespace polderix
