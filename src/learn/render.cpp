#include <algorithm>

#include "learn/learn.h"
#include "package/assembly.h"
#include "package/definition_xml.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

std::string RenderDefinition(const LearnedDefinition& d) {
  const LearnInfo& info = d.Info;
  DefinitionXml xml;
  // Only the texts that say something are written.
  const auto text = [&xml](InfoField field, const std::string& value) {
    if (!value.empty()) xml[field] = value;
  };
  text(InfoField::Type, info.Type);
  text(InfoField::Ext, info.Ext);
  text(InfoField::Mime, info.Mime);
  if (info.HasTag) xml[InfoField::Tag] = std::to_string(info.Tag);
  text(InfoField::Rem, info.Remark);
  text(InfoField::RefUrl, info.Url);
  text(InfoField::User, info.User);
  text(InfoField::Mail, info.Email);
  text(InfoField::Home, info.Home);
  if (d.HasFileNum) xml[InfoField::FileNum] = std::to_string(d.FileNum);
  for (const LearnedPattern& p : d.Patterns) xml.Patterns.push_back({p.Position, p.Bytes});
  std::stable_sort(xml.Patterns.begin(), xml.Patterns.end(),
                   [](const DefinitionPatternXml& a, const DefinitionPatternXml& b) {
                     return a.Position < b.Position;
                   });
  xml.Strings = d.Strings;
  return WriteDefinitionXml(xml);
}

bool ReadLearnedDefinition(std::string_view bytes, const std::string& fileName,
                           LearnedDefinition& definition, std::string& problem) {
  ElementTable table;
  const int32_t n = ParseDefinition(bytes, table);
  const EncodedDefinition encoded = EncodeDefinition(fileName, table, n, StripMode::Off);
  LoadedPackage package;
  if (!LoadPackage(AssemblePackage(encoded.Chunk, 1), package) || package.Definitions.size() != 1 ||
      package.Definitions[0].Empty) {
    problem = n == 0 ? "not a definition the packer can read"
                     : "the packer would pack it empty (no \\Vesk root or no FileType)";
    return false;
  }
  if (!encoded.Notes.Warnings.empty()) {
    problem = "the packer warns about it: " + encoded.Notes.Warnings.front();
    return false;
  }
  const LoadedDefinition& loaded = package.Definitions[0];
  definition = LearnedDefinition();
  LearnInfo& info = definition.Info;
  const auto text = [&](std::string_view tag, std::string& into) {
    const std::string* v = FindInfo(loaded, tag);
    if (v != nullptr) into = *v;
  };
  text("TYPE", info.Type);
  text("EXT ", info.Ext);
  text("MIME", info.Mime);
  text("USER", info.User);
  text("REM ", info.Remark);
  text("RURL", info.Url);
  text("MAIL", info.Email);
  text("HOME", info.Home);
  if (const std::string* tag = FindInfo(loaded, "TAG "); tag != nullptr) {
    info.HasTag = true;
    info.Tag = InfoNumber(*tag);
  }
  if (const std::string* num = FindInfo(loaded, "FNUM"); num != nullptr) {
    definition.HasFileNum = true;
    definition.FileNum = InfoNumber(*num);
  }
  for (const LoadedPattern& p : loaded.Patterns) {
    definition.Patterns.push_back({p.Position, p.Bytes});
  }
  definition.Strings = loaded.Strings;
  return true;
}

}  // namespace polderix
