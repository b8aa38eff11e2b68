#include "driver/run.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/platform.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/format.h"
#include "reader/element_table.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kDefinitionPattern = "*.vesk.xml";

int EndRun(int status) {
  FlushConsole();
  return status;
}

// Reads and encodes every definition in list order, assembles the package and replaces the
// package file with it.
int RunPackage(const std::vector<std::string>& definitionFiles, int32_t definitionCount,
               bool stripMode) {
  ElementTable table;
  std::string defChunks;
  PrintLine("Reading defs...");
  for (int32_t i = 1; i <= definitionCount; ++i) {
    const std::string& name = definitionFiles[static_cast<size_t>(i - 1)];
    int32_t entries = ReadDefinition(name, table);
    AppendText(defChunks, EncodeDefinition(name, table, entries, stripMode));
  }
  std::string package = AssemblePackage(defChunks, definitionCount);
  ClearProgress();
  PrintLine("Package size: " + IntToDecimal(Length(package)));

  const std::string fileName(PackageFileName);
  if (!ReplaceFile(fileName, package)) {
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
  int32_t found = static_cast<int32_t>(ListFiles(kDefinitionPattern).size());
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
  std::vector<std::string> definitionFiles = ListFiles(kDefinitionPattern);
  if (definitionFiles.size() > static_cast<size_t>(found)) {
    definitionFiles.resize(static_cast<size_t>(found));
  }
  int32_t definitionCount = static_cast<int32_t>(definitionFiles.size());

  return RunPackage(definitionFiles, definitionCount, params.StripMode);
}

}  // namespace polderix
