#include <algorithm>

#include "learn/learn.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kEnd = "\r\n";

void Element(std::string& out, int indent, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  out.append(static_cast<size_t>(indent), ' ');
  out += "<";
  out += name;
  out += ">";
  out += value;
  out += "</";
  out += name;
  out += ">";
  out += kEnd;
}

void Line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  out += kEnd;
}

}  // namespace

std::string RenderDefinition(const LearnedDefinition& d) {
  const LearnInfo& info = d.Info;
  std::string out;
  Line(out, 0, "<?xml version='1.0'?>");
  Line(out, 0, "<Vesk ver='0.1'>");
  Line(out, 2, "<Info>");
  Element(out, 4, "FileType", info.Type);
  Element(out, 4, "Ext", info.Ext);
  Element(out, 4, "Mime", info.Mime);
  if (info.HasTag || !info.Remark.empty() || !info.Url.empty()) {
    Line(out, 4, "<ExtraInfo>");
    if (info.HasTag) Element(out, 6, "Tag", std::to_string(info.Tag));
    Element(out, 6, "Rem", info.Remark);
    Element(out, 6, "RefURL", info.Url);
    Line(out, 4, "</ExtraInfo>");
  }
  Element(out, 4, "User", info.User);
  Element(out, 4, "E-Mail", info.Email);
  Element(out, 4, "Home", info.Home);
  Line(out, 2, "</Info>");
  if (d.HasFileNum) {
    Line(out, 2, "<General>");
    Element(out, 4, "FileNum", std::to_string(d.FileNum));
    Line(out, 2, "</General>");
  }
  std::vector<LearnedPattern> patterns = d.Patterns;
  std::stable_sort(
      patterns.begin(), patterns.end(),
      [](const LearnedPattern& a, const LearnedPattern& b) { return a.Position < b.Position; });
  if (!patterns.empty()) {
    Line(out, 2, "<FrontBlock>");
    for (const LearnedPattern& p : patterns) {
      Line(out, 4, "<Pattern>");
      Element(out, 6, "Bytes", UpperHex(p.Bytes));
      Element(out, 6, "Pos", std::to_string(p.Position));
      Line(out, 4, "</Pattern>");
    }
    Line(out, 2, "</FrontBlock>");
  }
  if (!d.Strings.empty()) {
    Line(out, 2, "<GlobalStrings>");
    for (const std::string& s : d.Strings) {
      // A zero byte of a string read from a package stands for the apostrophe it was written as.
      std::string text = s;
      std::replace(text.begin(), text.end(), '\0', '\'');
      Element(out, 4, "String", text);
    }
    Line(out, 2, "</GlobalStrings>");
  }
  Line(out, 0, "</Vesk>");
  return out;
}

bool ReadLearnedDefinition(std::string_view bytes, const std::string& fileName,
                           LearnedDefinition& definition, std::string& problem) {
  ElementTable table;
  const int32_t n = ParseDefinition(bytes, table);
  const EncodedDefinition encoded = EncodeDefinition(fileName, table, n, StripMode::Off);
  const LoadedPackage package = LoadPackage(AssemblePackage(encoded.Chunk, 1));
  if (!package.Ok || package.Definitions.size() != 1 || package.Definitions[0].Empty) {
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
