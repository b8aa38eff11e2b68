// Small builders shared by the inspect tests: element tables, DEF chunks from the real
// encoder, packages, definition files, and temporary folders (temp_folder.h).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/assembly.h"
#include "package/encoder.h"
#include "reader/element_table.h"
#include "temp_folder.h"

namespace polderix::test {

inline ElementTable Table(std::initializer_list<std::pair<std::string, std::string>> entries) {
  ElementTable table;
  for (const auto& [path, value] : entries) {
    table.Paths.push_back(path);
    table.Values.push_back(value);
  }
  return table;
}

// The encoder's DEF chunk (what the run would show for it is not needed here).
inline std::string Encode(const std::string& fileName, const ElementTable& table,
                          bool stripMode = false) {
  return EncodeDefinition(fileName, table, EntryCount(table),
                          stripMode ? StripMode::On : StripMode::Off)
      .Chunk;
}

inline std::string Package(const std::vector<std::string>& chunks) {
  std::string defChunks;
  for (const std::string& chunk : chunks) defChunks += chunk;
  return AssemblePackage(defChunks, static_cast<int32_t>(chunks.size()));
}

// The worked example: one definition read from example.vesk.xml.
inline ElementTable ExampleTable() {
  return Table({{"\\Vesk\\Info\\FileType", "Example format"},
                {"\\Vesk\\Info\\Ext", "EXF"},
                {"\\Vesk\\General\\FileNum", "3"},
                {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "455846"},
                {"\\Vesk\\FrontBlock\\Pattern\\Pos", "0"},
                {"\\Vesk\\GlobalStrings\\String", "it's"}});
}

inline std::string ExamplePackage() {
  return Package({Encode("example.vesk.xml", ExampleTable())});
}

// Lines joined with CR LF, each line ended by one.
inline std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace polderix::test
