/*
 * Builds a definition file as one string, appended from top to bottom. WriteDefinitionXml sets the
 * order of the parts, WriteSection picks one section's fields out of the InfoFields table, and
 * Line and Element append the finished lines. Nothing is escaped as an entity: characters that
 * would break an element are replaced byte for byte beforehand, by FieldText for Info values and
 * by StringText for strings.
 */
#include "package/definition_xml.h"

#include <algorithm>

#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kEnd = "\r\n";

void Line(std::string& out, size_t indent, std::string_view text) {
  out.append(indent, ' ');
  out += text;
  out += kEnd;
}

// Writes value as given, so the caller must already have replaced any "<" or ">" in it.
void Element(std::string& out, size_t indent, std::string_view name, std::string_view value) {
  out.append(indent, ' ');
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
  out += kEnd;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// The element names of a path below \Vesk ("\Vesk\Info\ExtraInfo\Tag": Info, ExtraInfo, Tag).
std::vector<std::string_view> PathNames(std::string_view path) {
  std::vector<std::string_view> names;
  // The prefix is taken off by length alone, so path has to start with it; min guards a shorter
  // path, since removing more than is there is undefined.
  path.remove_prefix(std::min(path.size(), RootPrefix.size()));
  while (!path.empty()) {
    path.remove_prefix(1);  // the backslash
    const size_t end = std::min(path.find('\\'), path.size());
    names.push_back(path.substr(0, end));
    path.remove_prefix(end);
  }
  return names;
}

// The fields of the table written under \Vesk\SECTION, each with the element between the
// section and its own (ExtraInfo), or none.
struct Placed {
  InfoField Field;
  std::string_view Group;  // empty: directly in the section
  std::string_view Name;
};

// Writes the written fields of section, in the table's order, those of one group together
// where the first of them stands; the section only when it has one, unless always.
void WriteSection(std::string& out, const DefinitionXml& d, std::string_view section, bool always) {
  std::vector<Placed> placed;
  for (const InfoFieldInfo& info : InfoFields) {
    if (info.Path.empty() || !d[info.Field].has_value()) continue;
    const std::vector<std::string_view> names = PathNames(info.Path);
    // A path with a single name is the section itself and has no element to write.
    if (names.size() < 2 || names.front() != section) continue;
    placed.push_back({info.Field, names.size() > 2 ? names[1] : std::string_view(), names.back()});
  }
  if (placed.empty() && !always) return;
  Line(out, 2, "<" + std::string(section) + ">");
  std::vector<bool> done(placed.size(), false);
  for (size_t i = 0; i < placed.size(); ++i) {
    if (done[i]) continue;
    if (placed[i].Group.empty()) {
      Element(out, 4, placed[i].Name, FieldText(*d[placed[i].Field]));
      continue;
    }
    const std::string_view group = placed[i].Group;
    Line(out, 4, "<" + std::string(group) + ">");
    // Starting at i is enough, as an earlier member would have written the whole group. With
    // fields A, X in a group, B, Y in the same group, the output is A, the group with X and Y,
    // then B; done makes the outer loop pass over Y.
    for (size_t j = i; j < placed.size(); ++j) {
      if (placed[j].Group != group) continue;
      Element(out, 6, placed[j].Name, FieldText(*d[placed[j].Field]));
      done[j] = true;
    }
    Line(out, 4, "</" + std::string(group) + ">");
  }
  Line(out, 2, "</" + std::string(section) + ">");
}

// Unlike WritableText, this keeps blanks at the ends and turns a zero byte into an apostrophe, so
// the length stays the same.
std::string StringText(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c == '\0') {
      c = '\'';
    } else if (c == '<') {
      c = '(';
    } else if (c == '>') {
      c = ')';
    } else if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

}  // namespace

std::string CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[n] is the first byte left out; while it is a continuation byte the cut would split a
  // sequence. For bytes 61 C3 A9 and max 2, n goes from 2 to 1 and only 61 is kept.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string WritableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '<') {
      c = '(';
    } else if (c == '>') {
      c = ')';
    } else if (c == '\t' || c == '\r' || c == '\n' || c == '\0') {
      c = ' ';
    }
  }
  // Trimming comes last so that tabs and line ends turned into blanks go too.
  return std::string(TrimBlanks(out));
}

std::string FieldText(std::string_view text) {
  std::string out = WritableText(text);
  if (out.size() <= static_cast<size_t>(Field16Max)) return out;
  // The cut can leave a blank at the new end, hence the second trim.
  return std::string(TrimBlanks(CutUtf8(out, static_cast<size_t>(Field16Max))));
}

std::string WriteDefinitionXml(const DefinitionXml& d) {
  std::string out;
  Line(out, 0, "<?xml version='1.0'?>");
  if (!d.Comment.empty()) Line(out, 0, "<!-- " + d.Comment + " -->");
  Line(out, 0, "<Vesk ver='0.1'>");
  WriteSection(out, d, "Info", true);
  WriteSection(out, d, "General", false);
  if (!d.Patterns.empty()) {
    Line(out, 2, "<FrontBlock>");
    for (const DefinitionPatternXml& p : d.Patterns) {
      Line(out, 4, "<Pattern>");
      if (!p.Bytes.empty()) Element(out, 6, "Bytes", UpperHex(p.Bytes));
      Element(out, 6, "Pos", std::to_string(p.Position));
      Line(out, 4, "</Pattern>");
    }
    Line(out, 2, "</FrontBlock>");
  }
  // Strings that are all empty must not leave an empty GlobalStrings element.
  const bool strings = std::any_of(d.Strings.begin(), d.Strings.end(),
                                   [](const std::string& s) { return !s.empty(); });
  if (strings) {
    Line(out, 2, "<GlobalStrings>");
    for (const std::string& s : d.Strings) {
      if (!s.empty()) Element(out, 4, "String", StringText(s));
    }
    Line(out, 2, "</GlobalStrings>");
  }
  Line(out, 0, "</Vesk>");
  return out;
}

}  // namespace polderix
