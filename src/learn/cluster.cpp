// Files of many types sorted into groups by their signatures. Text is keyed by the marks of
// its syntax and its first line (or, where too few share that, the line's first bytes, then
// its first word, then the marks it begins with); other files by their first two bytes, an ELF
// file also by whether it names an interpreter, a group split further at the first byte its
// members disagree on where that byte takes only a few values, most members in parts of enough.
#include <algorithm>
#include <map>

#include "learn/learn.h"

namespace polderix {

namespace {

// A group is split at a byte that takes at most this many values among its members.
constexpr size_t kSplitValues = 4;
// Up to this far into the front a split is looked for.
constexpr size_t kSplitReach = 64;
// The longest first line a text group is keyed by, and the part of it by which the text of
// too small a group is keyed again.
constexpr size_t kLineKey = 40;
constexpr size_t kLinePrefix = 12;

bool Blank(char c) {
  return c == ' ' || c == '\t';
}
bool WordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a front reads as text: no control bytes but tabs, line ends and form feeds.
bool LooksText(std::string_view front) {
  if (front.empty()) return false;
  for (const char ch : front) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')) return false;
  }
  return true;
}

// The line breaks a text begins with and its first line of content, up to kLineKey bytes of
// it, a carriage return at its end left out.
std::string_view LeadLine(std::string_view front) {
  size_t start = 0;
  while (start < front.size() && (front[start] == '\n' || front[start] == '\r')) ++start;
  size_t end = front.find('\n', start);
  if (end == std::string_view::npos) end = front.size();
  if (end > start && front[end - 1] == '\r') --end;
  return front.substr(0, std::min(end, start + kLineKey));
}

// The first word of a lead line and the blank after it; empty when the line has no blank or
// the word is as long as kLinePrefix.
std::string_view FirstWord(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == '\n' || line[start] == '\r')) ++start;
  for (size_t i = start; i < line.size() && i < start + kLinePrefix; ++i) {
    if (Blank(line[i])) return i == start ? std::string_view() : line.substr(0, i + 1);
  }
  return {};
}

// The marks a lead line begins with (a comment's, a rule's), up to kLeadMarks of them; empty
// for fewer than two.
constexpr size_t kLeadMarks = 6;
std::string_view LeadMarks(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == '\n' || line[start] == '\r')) ++start;
  size_t end = start;
  while (end < line.size() && end < start + kLeadMarks && !WordByte(line[end]) &&
         !Blank(line[end]) && static_cast<unsigned char>(line[end]) < 0x80)
    ++end;
  return end >= start + 2 ? line.substr(0, end) : std::string_view();
}

// The lines of a text, each without the blanks it begins with.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    size_t start = at;
    while (start < end && Blank(text[start])) ++start;
    if (!each(text.substr(start, end - start), start == at)) return;
    at = end + 1;
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A name after a keyword: the keyword, one or more blanks, then a word; where the name ends.
size_t AfterName(std::string_view line, std::string_view keyword) {
  if (!StartsWith(line, keyword)) return 0;
  size_t i = keyword.size();
  if (i >= line.size() || !Blank(line[i])) return 0;
  while (i < line.size() && Blank(line[i])) ++i;
  const size_t name = i;
  while (i < line.size() && (WordByte(line[i]) || line[i] == '.')) ++i;
  return i > name && !(line[name] >= '0' && line[name] <= '9') ? i : 0;
}

bool EqualFolded(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if ((a[k] >= 'A' && a[k] <= 'Z' ? a[k] + 32 : a[k]) != lower[k]) return false;
  }
  return true;
}

// A line that a keyword (of either case) begins, a blank, a name and a semicolon or comma end:
// "unit Strings;", "uses SysUtils,".
bool Keyword(std::string_view line, std::string_view lower) {
  if (line.size() <= lower.size() + 2 || !EqualFolded(line.substr(0, lower.size()), lower) ||
      !Blank(line[lower.size()]))
    return false;
  size_t i = lower.size();
  while (i < line.size() && Blank(line[i])) ++i;
  const size_t name = i;
  while (i < line.size() && (WordByte(line[i]) || line[i] == '.')) ++i;
  return i > name && i < line.size() && (line[i] == ';' || line[i] == ',');
}

std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (Blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The interpreter a "#!" line names: the last part of its path, or the command "env" runs,
// without a version ("python3.11" is "python").
std::string Interpreter(std::string_view line) {
  size_t i = 2;
  const auto word = [&] {
    while (i < line.size() && Blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !Blank(line[i]) && line[i] != '\r') ++i;
    return line.substr(start, i - start);
  };
  std::string_view path = word();
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name == "env") {
    do {
      name = word();
    } while (!name.empty() && (name[0] == '-' || name.find('=') != std::string_view::npos));
  }
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.'))
    name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

std::string TextMarks(std::string_view head) {
  if (StartsWith(head, "#!")) return "#!" + Interpreter(LeadLine(head));
  size_t first = 0;
  while (first < head.size() && (Blank(head[first]) || head[first] == '\n' || head[first] == '\r'))
    ++first;
  const std::string_view text = head.substr(first);
  // Markup: its first element's name ("<svg", "<html"), past declarations and comments.
  if (StartsWith(text, "<")) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
      size_t end = at + 1;
      while (end < text.size() && (WordByte(text[end]) || text[end] == '-' || text[end] == ':'))
        ++end;
      if (end > at + 1 && !(text[at + 1] >= '0' && text[at + 1] <= '9')) {
        std::string name = "<";
        for (size_t k = at + 1; k < end; ++k)
          name += static_cast<char>(text[k] >= 'A' && text[k] <= 'Z' ? text[k] + 32 : text[k]);
        return name;
      }
    }
    return "<";
  }
  // JSON: an object whose first member is a quoted name, or an array of values.
  if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
    size_t k = 1;
    while (k < text.size() && (Blank(text[k]) || text[k] == '\n' || text[k] == '\r')) ++k;
    if (k < text.size()) {
      const char c = text[k];
      if (c == '"' || (text[0] == '{' && c == '}') ||
          (text[0] == '[' &&
           (c == '{' || c == '[' || c == ']' || c == '-' || (c >= '0' && c <= '9'))))
        return "{";
    }
  }
  // Lines of code, the strongest first: imports and definitions ending in a colon ("def"),
  // modules' imports of a quoted name, exports, requires and "use strict" ("export"), a unit,
  // program or uses line ("unit"), a namespace, template or class ("namespace"),
  // directives of a preprocessor ("#").
  bool defs = false, modules = false, declarations = false, directives = false, units = false;
  ForEachLine(head, [&](std::string_view line, bool atStart) {
    line = TrimEnd(line);
    const bool quoted = line.find_first_of("'\"") != std::string_view::npos;
    if (line == "'use strict'" || line == "'use strict';" || line == "\"use strict\"" ||
        line == "\"use strict\";" || StartsWith(line, "module.exports") ||
        StartsWith(line, "exports.") ||
        ((StartsWith(line, "const ") || StartsWith(line, "let ") || StartsWith(line, "var ")) &&
         line.find("require(") != std::string_view::npos) ||
        (StartsWith(line, "import ") && quoted) ||
        (StartsWith(line, "export ") &&
         (AfterName(line, "export") != 0 || StartsWith(line, "export {") ||
          StartsWith(line, "export *")))) {
      modules = true;
    } else if ((AfterName(line, "import") != 0 && !quoted) ||
               (AfterName(line, "from") != 0 && line.find(" import ") != std::string_view::npos)) {
      defs = true;
    } else if (const size_t name = AfterName(line, "def");
               name != 0 && name < line.size() && line[name] == '(' && line.back() == ':') {
      defs = true;
    } else if (const size_t c = AfterName(line, "class"); c != 0) {
      if (line.back() == ':' && (c == line.size() - 1 || line[c] == '(')) {
        defs = true;
      } else {
        declarations = true;
      }
    } else if (AfterName(line, "namespace") != 0 || StartsWith(line, "namespace {") ||
               StartsWith(line, "template<") || StartsWith(line, "template <")) {
      declarations = true;
    } else if (atStart &&
               (Keyword(line, "unit") || Keyword(line, "program") || Keyword(line, "library") ||
                EqualFolded(line, "interface") || EqualFolded(line, "implementation") ||
                EqualFolded(line, "uses") || Keyword(line, "uses"))) {
      units = true;
    } else if (atStart && StartsWith(line, "#")) {
      size_t k = 1;
      while (k < line.size() && Blank(line[k])) ++k;
      const std::string_view directive = line.substr(k);
      for (const std::string_view d :
           {"include", "define", "ifdef", "ifndef", "pragma", "undef", "endif", "elif"}) {
        if (StartsWith(directive, d) &&
            (directive.size() == d.size() || !WordByte(directive[d.size()])))
          directives = true;
      }
      if (StartsWith(line, "#if ")) directives = true;
    }
    return !defs;
  });
  if (defs) return "def";
  if (modules) return "export";
  if (units) return "unit";
  if (declarations) return "namespace";
  if (directives) return "#";
  return "";
}

namespace {

// For an ELF file, whether a program header of its front names an interpreter ("I"), none does
// ("N"), or its program headers lie past the front ("?"); empty for any other file.
std::string ElfInterpreter(std::string_view front) {
  if (front.size() < 52 || !StartsWith(front,
                                       "\x7F"
                                       "ELF"))
    return {};
  const bool wide = front[4] == 2;
  const bool big = front[5] == 2;
  const auto number = [&](size_t at, size_t length) {
    uint64_t v = 0;
    for (size_t k = 0; k < length; ++k) {
      const auto b = static_cast<unsigned char>(front[at + (big ? k : length - 1 - k)]);
      v = (v << 8) | b;
    }
    return v;
  };
  if (wide && front.size() < 64) return "?";
  const uint64_t offset = wide ? number(32, 8) : number(28, 4);
  const uint64_t size = wide ? number(54, 2) : number(42, 2);
  const uint64_t count = wide ? number(56, 2) : number(44, 2);
  if (size < 4) return "N";
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = offset + k * size;
    if (at > front.size() || front.size() - at < 4) return "?";
    if (number(static_cast<size_t>(at), 4) == 3) return "I";  // PT_INTERP
  }
  return "N";
}

void Split(const std::vector<std::string_view>& fronts, std::vector<size_t> members, size_t from,
           size_t minimum, std::vector<std::vector<size_t>>& out) {
  for (size_t p = from; p < kSplitReach; ++p) {
    std::map<int, std::vector<size_t>> byValue;  // -1: the front ends before p
    for (const size_t i : members)
      byValue[p < fronts[i].size() ? static_cast<unsigned char>(fronts[i][p]) : -1].push_back(i);
    if (byValue.size() == 1) continue;
    if (byValue.size() > kSplitValues) break;  // a field that varies: the signature ends here
    size_t covered = 0;
    for (const auto& [value, part] : byValue) covered += part.size() >= minimum ? part.size() : 0;
    // Split only where most members (four in five) fall into parts large enough to stand alone.
    if (covered * 5 < members.size() * 4) break;
    for (auto& [value, part] : byValue) {
      if (part.size() >= minimum) Split(fronts, std::move(part), p + 1, minimum, out);
    }
    return;
  }
  out.push_back(std::move(members));
}

}  // namespace

std::vector<std::vector<size_t>> ClusterBySignature(const std::vector<std::string_view>& fronts,
                                                    size_t minimum,
                                                    const std::vector<std::string>* marks,
                                                    const Background* ordinary) {
  // A key of plain text (no marks) that ordinary text holds (a "#" line, "{", "# ") tells
  // nothing of a format: such files are not grouped by it.
  const auto telling = [&](std::string_view kind, std::string_view key) {
    if (ordinary == nullptr || kind.size() > 1) return true;
    for (const char c : key) {
      if (!StringByte(static_cast<unsigned char>(c)) && c != '\n' && c != '\t') return true;
    }
    std::string folded;
    for (const char c : FoldCase(key)) folded += c == '\n' || c == '\t' ? ' ' : c;
    return !OrdinaryString(*ordinary, folded);
  };
  // Each file's keys from the narrowest to the widest: a file goes to the first of its keys
  // that enough files share (text whose first line too few share goes by the line's first
  // bytes, a copyright line or a generator's note whose dates and names vary, then by its
  // first word).
  std::vector<std::vector<std::string>> keys(fronts.size());
  for (size_t i = 0; i < fronts.size(); ++i) {
    const std::string_view front = fronts[i];
    if (front.empty()) continue;
    if (LooksText(front)) {
      const std::string kind = (marks != nullptr ? (*marks)[i] : TextMarks(front)) + "\n";
      const std::string_view line = LeadLine(front);
      // One key at each level, empty where it does not apply, so that keys of a kind meet at
      // one level: the line, its first bytes, its first word, the marks it begins with.
      const std::string_view word = FirstWord(line);
      const std::string_view run = LeadMarks(line);
      const auto key = [&](char level, std::string_view part, bool applies) {
        keys[i].push_back(applies && telling(kind, part) ? level + kind + std::string(part) : "");
      };
      key('T', line, true);
      key('P', line.substr(0, kLinePrefix), line.size() > kLinePrefix);
      key('W', word, !word.empty());
      key('R', run, !run.empty());
      // Markup of too few files with its first element goes by its first line's bytes alone.
      keys[i].push_back(
          kind.size() > 2 && kind[0] == '<' ? "M" + std::string(line.substr(0, kLinePrefix)) : "");
    } else {
      keys[i].push_back("B" + std::string(front.substr(0, 2)) + ElfInterpreter(front));
    }
  }
  std::vector<char> placed(fronts.size(), 0);
  std::vector<std::vector<size_t>> groups;
  size_t levels = 0;
  for (const auto& k : keys) levels = std::max(levels, k.size());
  for (size_t level = 0; level < levels; ++level) {
    std::map<std::string, std::vector<size_t>> keyed;
    for (size_t i = 0; i < fronts.size(); ++i) {
      if (placed[i] == 0 && level < keys[i].size() && !keys[i][level].empty())
        keyed[keys[i][level]].push_back(i);
    }
    for (auto& [key, members] : keyed) {
      if (members.size() < minimum) continue;
      for (const size_t i : members) placed[i] = 1;
      if (key[0] != 'B') {
        groups.push_back(std::move(members));
      } else {
        Split(fronts, std::move(members), 2, minimum, groups);
      }
    }
  }
  // In the order of their first member.
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace polderix
