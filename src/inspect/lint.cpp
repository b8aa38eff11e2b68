#include "inspect/lint.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/format.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

namespace {

// Between double quotes, control bytes and the double quote as \xNN.
std::string Quoted(std::string_view text) {
  return QuotedBytes(text, Escape::ControlsAndQuote);
}

std::string Decimal(int64_t v) {
  return std::to_string(v);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the number reading of a text finds a number at all (a text without one reads as 0):
// after leading blanks, a radix prefix with at least one digit of its base, or a decimal
// number with at least one digit.
bool HasNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (s.size() - i >= 2 && s[i] == '&') {
    const char base = s[i + 1];
    if (base == 'H' || base == 'h') return i + 2 < s.size() && IsHexDigit(s[i + 2]);
    if (base == 'O' || base == 'o') return i + 2 < s.size() && s[i + 2] >= '0' && s[i + 2] <= '7';
    if (base == 'B' || base == 'b') return i + 2 < s.size() && (s[i + 2] == '0' || s[i + 2] == '1');
  }
  while (i < s.size() && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && IsDigit(s[i])) return true;
  return i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1]);
}

// The first entity or character reference in a text ("&amp;", "&#38;", "&#x26;"), or empty.
std::string_view EntityIn(std::string_view s) {
  const auto nameStart = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
  };
  const auto nameChar = [&](char c) { return nameStart(c) || IsDigit(c) || c == '.' || c == '-'; };
  for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1)) {
    size_t i = amp + 1;
    if (i < s.size() && s[i] == '#') {
      ++i;
      const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
      if (hex) ++i;
      const size_t digits = i;
      while (i < s.size() && (hex ? IsHexDigit(s[i]) : IsDigit(s[i]))) ++i;
      if (i == digits) continue;
    } else {
      if (i >= s.size() || !nameStart(s[i])) continue;
      while (i < s.size() && nameChar(s[i])) ++i;
    }
    if (i < s.size() && s[i] == ';') return s.substr(amp, i + 1 - amp);
  }
  return {};
}

// What the reader does not hand over, found by the same normalisation and token scan: for
// every entry the element that holds the entry's element (a pattern's Pattern element), and
// a comment that is still open at the end.
struct Markup {
  std::vector<int64_t> Holders;  // per entry: the element at depth - 1, or -1
  bool CommentOpen = false;
  int32_t CommentLine = 0;
};

Markup ScanMarkup(std::string_view bytes) {
  // CR LF deleted and tabs turned into spaces in one pass; lineStarts holds the offsets of
  // the normalised text at which lines 2, 3, ... of the original begin.
  std::string text;
  std::vector<size_t> lineStarts;
  text.reserve(bytes.size());
  for (size_t r = 0; r < bytes.size(); ++r) {
    const char c = bytes[r];
    if (c == '\r' && r + 1 < bytes.size() && bytes[r + 1] == '\n') {
      lineStarts.push_back(text.size());
      ++r;
      continue;
    }
    text.push_back(c == '\t' ? ' ' : c);
    if (c == '\n') lineStarts.push_back(text.size());
  }
  const auto lineAt = [&](size_t offset) {
    return static_cast<int32_t>(
        1 + (std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) - lineStarts.begin()));
  };

  Markup markup;
  const bool commentRules = text.find("!--") != std::string::npos;
  bool inComment = false;
  size_t commentStart = 0;
  int64_t depth = 0;
  int64_t nextElement = 0;
  std::vector<int64_t> open;  // the element at each position 1..depth
  size_t pos = 0;
  for (size_t t = text.find_first_of("<>"); t != std::string::npos;
       t = text.find_first_of("<>", pos)) {
    const bool isTag = text[t] == '>';
    size_t b = pos;
    size_t e = t;
    pos = t + 1;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
    if (e > b) {
      while (text[b] == ' ') ++b;
    }
    const std::string_view token(text.data() + b, e - b);
    if (commentRules) {
      if (token.starts_with("!--")) {
        inComment = !(token.size() >= 5 && token.ends_with("--"));
        commentStart = b;
        continue;
      }
      if (inComment) {
        if (token.ends_with("--")) inComment = false;
        continue;
      }
    }
    if (token.empty()) continue;
    if (isTag) {
      if (token.front() == '?' && token.back() == '?') continue;
      if (token.front() == '!' || token.back() == '/') continue;
      if (token.front() == '/') {
        --depth;
      } else if (++depth >= 1) {
        if (open.size() < static_cast<size_t>(depth)) open.resize(static_cast<size_t>(depth));
        open[static_cast<size_t>(depth) - 1] = nextElement++;
      }
      continue;
    }
    markup.Holders.push_back(depth >= 2 ? open[static_cast<size_t>(depth) - 2] : -1);
  }
  if (inComment) {
    markup.CommentOpen = true;
    markup.CommentLine = lineAt(commentStart);
  }
  return markup;
}

// The line of the first "<" or ">" that has no partner, for a file whose counts differ.
int32_t UnmatchedLine(std::string_view bytes, char& which) {
  int32_t line = 1;
  int32_t openLine = 0;
  bool open = false;
  for (const char c : bytes) {
    if (c == '<') {
      if (open) {
        which = '<';
        return openLine;
      }
      open = true;
      openLine = line;
    } else if (c == '>') {
      if (!open) {
        which = '>';
        return line;
      }
      open = false;
    } else if (c == '\n') {
      ++line;
    }
  }
  which = '<';
  return open ? openLine : 1;
}

// The bytes a Bytes text is packed as, in hexadecimal, cut after 16 bytes.
std::string PackedHex(std::string_view h) {
  const size_t m = h.size() / 2;
  std::string out;
  for (size_t k = 0; k < m && k < 16; ++k) {
    const int32_t v = RoundToInt(ParseNumber("&H" + std::string(h.substr(2 * k, 2)))) & 0xFF;
    if (k > 0) out += ' ';
    out += HexDigits[v >> 4];
    out += HexDigits[v & 15];
  }
  if (m > 16) out += " ...";
  return out;
}

struct Linter {
  const std::string& file;
  const ElementTable& table;
  const std::vector<int32_t>& lines;
  const Markup& markup;
  bool holdersKnown;
  std::vector<LintFinding>& findings;

  int32_t LineOf(int32_t i) const { return lines[static_cast<size_t>(i) - 1]; }
  void Add(int32_t line, LintRule rule, std::string message) const {
    findings.push_back({file, line, std::move(message), rule});
  }
  std::string LineText(int32_t i) const { return "line " + Decimal(LineOf(i)); }
};

void CheckText(const Linter& l, int32_t i, std::string_view name) {
  const std::string& value = ValueAt(l.table, i);
  const std::string_view entity = EntityIn(value);
  if (!entity.empty()) {
    l.Add(l.LineOf(i), LintRule::UndecodedEntity,
          Quoted(entity) + " in \"" + std::string(name) + "\" is not decoded: packed as it stands");
  }
}

// The fields read once, by their first occurrence: every INFO field read from an element.
void CheckSingleFields(const Linter& l) {
  for (const InfoFieldInfo& field : InfoFields) {
    if (field.Path.empty()) continue;
    const int32_t k = FindPath(l.table, 1, field.Path);
    if (k == 0) continue;
    const std::string name(field.Element);
    const int32_t again = FindPath(l.table, k + 1, field.Path);
    if (again != 0) {
      l.Add(l.LineOf(k + again), LintRule::RepeatedField,
            "second \"" + name + "\" ignored: the first one (" + l.LineText(k) + ") is packed");
    }
    const std::string& value = ValueAt(l.table, k);
    if (field.Kind == FieldKind::Number) {
      if (!HasNumber(value))
        l.Add(l.LineOf(k), LintRule::NoNumber, "\"" + name + "\" has no number: 0 is used");
      continue;
    }
    CheckText(l, k, field.Element);
    if (Length(value) > Field16Max) {
      l.Add(l.LineOf(k), LintRule::FieldTooLarge,
            "\"" + name + "\" too large (" + Decimal(Length(value)) +
                " bytes, at most 65535): packed empty");
    }
  }
}

void CheckBytesText(const Linter& l, int32_t i) {
  const std::string& h = ValueAt(l.table, i);
  const size_t used = h.size() / 2 * 2;
  if (h.size() % 2 == 1) {
    l.Add(l.LineOf(i), LintRule::OddHexDigits,
          "odd number of hex digits in \"Bytes\": the last one is ignored");
  }
  for (size_t k = 0; k < used; ++k) {
    if (!IsHexDigit(h[k])) {
      l.Add(l.LineOf(i), LintRule::NotHexDigit,
            Quoted(h.substr(k, 1)) + " in \"Bytes\" is not a hex digit: packed as " + PackedHex(h));
      break;
    }
  }
}

// The pattern walk as the packer makes it: every Bytes with the first Pos after it, while at
// least two entries are left, up to the first pattern without a Pos, with a negative position
// or ending beyond the front block.
void CheckPatterns(const Linter& l) {
  const ElementTable& table = l.table;
  const int32_t n = EntryCount(table);
  int32_t start = 1;
  int32_t packed = 0;
  int32_t stoppedAt = 0;
  const std::string dropped = ": dropped with every later pattern";
  while (start < n) {
    int32_t r = FindPath(table, start, BytesPath);
    if (r == 0) break;
    const int32_t bytesAt = start + r - 1;
    start = bytesAt + 1;
    r = FindPath(table, start, PosPath);
    if (r == 0) {
      l.Add(l.LineOf(bytesAt), LintRule::BytesWithoutPos,
            "\"Bytes\" without a \"Pos\" after it" + dropped + " (the packer waits for a key)");
      stoppedAt = bytesAt;
      break;
    }
    const int32_t posAt = start + r - 1;
    start = posAt + 1;
    for (int32_t i = bytesAt + 1; i < posAt; ++i) {
      if (PathAt(table, i) == BytesPath) {
        l.Add(l.LineOf(i), LintRule::BytesNeverReached,
              "\"Bytes\" never reached: the \"Bytes\" of " + l.LineText(bytesAt) +
                  " took the \"Pos\" of " + l.LineText(posAt));
      }
    }
    if (l.holdersKnown && l.markup.Holders[static_cast<size_t>(bytesAt) - 1] !=
                              l.markup.Holders[static_cast<size_t>(posAt) - 1]) {
      l.Add(l.LineOf(bytesAt), LintRule::PosOfAnotherPattern,
            "\"Bytes\" takes the \"Pos\" of another pattern (" + l.LineText(posAt) + ")");
    }
    const std::string& posText = ValueAt(table, posAt);
    if (!HasNumber(posText))
      l.Add(l.LineOf(posAt), LintRule::NoNumber, "\"Pos\" has no number: 0 is used");
    const int32_t position = RoundToInt(ParseNumber(posText));
    const int64_t size = Length(ValueAt(table, bytesAt)) / 2;
    if (position < 0) {
      std::string message = "negative position " + IntToDecimal(position);
      if (posText != IntToDecimal(position)) message += " (read from " + Quoted(posText) + ")";
      l.Add(l.LineOf(posAt), LintRule::NegativePosition, message + dropped);
      stoppedAt = bytesAt;
      break;
    }
    if (position + size > FrontBlockLimit) {
      l.Add(l.LineOf(bytesAt), LintRule::PatternBeyondFrontBlock,
            "pattern ends beyond " + Decimal(FrontBlockLimit) + " (position " + Decimal(position) +
                ", " + Decimal(size) + " bytes)" + dropped);
      stoppedAt = bytesAt;
      break;
    }
    CheckBytesText(l, bytesAt);
    if (++packed == Field16Max + 1) {
      l.Add(l.LineOf(bytesAt), LintRule::TooManyPatterns, "more than 65535 patterns: packed empty");
    }
  }
  if (stoppedAt != 0) {
    for (int32_t i = stoppedAt + 1; i <= n; ++i) {
      if (PathAt(table, i) == BytesPath) {
        l.Add(l.LineOf(i), LintRule::PatternDropped,
              "pattern dropped with the one of " + l.LineText(stoppedAt));
      }
    }
  } else if (start == n && PathAt(table, n) == BytesPath) {
    l.Add(l.LineOf(n), LintRule::BytesNeverReached,
          "\"Bytes\" never reached: it is the last text of the file");
  }
}

void CheckStrings(const Linter& l) {
  int32_t start = 1;
  int32_t count = 0;
  while (start <= EntryCount(l.table)) {
    const int32_t r = FindPath(l.table, start, StringPath);
    if (r == 0) break;
    const int32_t i = start + r - 1;
    CheckText(l, i, "String");
    if (++count == Field16Max + 1)
      l.Add(l.LineOf(i), LintRule::TooManyStrings, "more than 65535 strings: packed empty");
    start = i + 1;
  }
}

}  // namespace

std::vector<LintFinding> LintDefinition(const std::string& fileName, std::string_view bytes) {
  std::vector<LintFinding> findings;
  const auto add = [&](int32_t line, LintRule rule, std::string message) {
    findings.push_back({fileName, line, std::move(message), rule});
  };
  const int64_t lt = std::count(bytes.begin(), bytes.end(), '<');
  const int64_t gt = std::count(bytes.begin(), bytes.end(), '>');
  if (lt != gt) {
    char which = '<';
    const int32_t line = UnmatchedLine(bytes, which);
    add(line, LintRule::UnbalancedBrackets,
        "unbalanced \"<\" and \">\" (" + Decimal(lt) + " and " + Decimal(gt) +
            ", first unmatched \"" + which + "\" here): packed empty");
    return findings;
  }
  ElementTable table;
  std::vector<int32_t> lines;
  const int32_t n = ParseDefinition(bytes, table, &lines);
  const Markup markup = ScanMarkup(bytes);
  if (markup.CommentOpen) {
    add(markup.CommentLine, LintRule::UnclosedComment,
        "unclosed comment: the rest of the file is ignored");
  }
  if (n == 0 && !markup.Holders.empty()) {
    add(1, LintRule::PathsTooLarge,
        "element paths over " + Decimal(static_cast<int64_t>(ElementPathBudget(bytes.size()))) +
            " bytes in all (text at every level of a deep nesting): packed empty");
  } else if (n == 0) {
    add(1, LintRule::NoElementText, "no element text: packed empty");
  } else if (LeftOf(PathAt(table, 1), Length(RootPrefix)) != RootPrefix) {
    const std::string& path = PathAt(table, 1);
    const std::string& value = ValueAt(table, 1);
    std::string cause;
    if (!path.empty()) {
      // The root element's name is the cause; the path shows it.
    } else if (value.starts_with("\xEF\xBB\xBF")) {
      cause = " (byte-order mark)";
    } else if (value.find('\n') != std::string::npos) {
      cause = " (bare LF line ends)";
    } else {
      cause = " (text outside every element)";
    }
    add(lines[0], LintRule::BadRoot,
        "first path " + Quoted(path) + " does not begin with \"\\Vesk\"" + cause +
            ": packed empty");
  } else if (FindPath(table, 1, FileTypePath) == 0) {
    add(1, LintRule::NoFileType, "no \"FileType\" (\\Vesk\\Info\\FileType): packed empty");
  } else {
    const Linter l{fileName, table, lines, markup, markup.Holders.size() == static_cast<size_t>(n),
                   findings};
    CheckSingleFields(l);
    CheckPatterns(l);
    CheckStrings(l);
    if (Length(fileName) > Field16Max) {
      add(1, LintRule::FileNameTooLarge,
          "file name too large (" + Decimal(Length(fileName)) +
              " bytes, at most 65535): packed empty");
    }
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const LintFinding& a, const LintFinding& b) { return a.Line < b.Line; });
  return findings;
}

LintReport LintFolder(const std::string& folder) {
  LintReport report;
  std::string bytes;
  const FileList names = ListFiles(folder, "*.vesk.xml");
  if (!names.Complete) {
    report.Complete = false;
    return report;
  }
  for (const std::string& name : names) {
    ++report.Files;
    if (!ReadRegularFile(folder, name, bytes)) {
      report.Findings.push_back(
          {name, 1, "cannot be read: packed empty", LintRule::UnreadableFile});
      continue;
    }
    std::vector<LintFinding> findings;
    try {
      findings = LintDefinition(name, bytes);
    } catch (const std::bad_alloc&) {
      std::string().swap(bytes);
      report.Findings.push_back({name, 1, "too large for the memory left: not checked"});
      continue;
    }
    report.Findings.insert(report.Findings.end(), std::make_move_iterator(findings.begin()),
                           std::make_move_iterator(findings.end()));
  }
  return report;
}

std::string FormatFinding(const LintFinding& finding, std::string_view prefix) {
  return std::string(prefix) + finding.File + ":" + Decimal(finding.Line) +
         ": warning: " + finding.Message;
}

namespace {

// A file name as a relative URI reference: backslashes as slashes, every byte but the
// unreserved ones and the slash percent-encoded.
std::string UriOf(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else if (b == '\\') {
      out += '/';
    } else {
      out += '%';
      out += HexDigits[b >> 4];
      out += HexDigits[b & 15];
    }
  }
  return out;
}

// What a report says, findings and the folder without definition files alike: file (empty
// line for the folder), rule and message.
struct Reported {
  std::string File;
  int32_t Line;  // 0 for the folder
  LintRule Rule;
  std::string_view Message;
};

std::vector<Reported> Reports(const LintReport& report, std::string_view prefix,
                              std::string_view folder) {
  std::vector<Reported> all;
  for (const LintFinding& f : report.Findings) {
    all.push_back({std::string(prefix) + f.File, f.Line, f.Rule, f.Message});
  }
  if (report.Files == 0) {
    all.push_back({std::string(folder), 0, LintRule::NoDefinitionFile, NoDefinitionFileMessage});
  }
  return all;
}

}  // namespace

std::string LintJson(const LintReport& report, std::string_view prefix, std::string_view folder) {
  std::string out;
  for (const Reported& r : Reports(report, prefix, folder)) {
    out += "{\"file\": " + JsonString(r.File) +
           ", \"line\": " + (r.Line == 0 ? std::string("null") : Decimal(r.Line)) +
           ", \"rule\": " + JsonString(RuleInfo(r.Rule).Id) +
           ", \"message\": " + JsonString(r.Message) + "}\n";
  }
  return out;
}

std::string LintSarif(const LintReport& report, std::string_view prefix, std::string_view folder,
                      std::string_view toolVersion) {
  std::string out =
      "{\n"
      "  \"$schema\": "
      "\"https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
      "sarif-schema-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n"
      "  \"runs\": [\n"
      "    {\n"
      "      \"tool\": {\n"
      "        \"driver\": {\n"
      "          \"name\": \"polderix-inspect\",\n"
      "          \"version\": " +
      JsonString(toolVersion) +
      ",\n"
      "          \"rules\": [";
  bool first = true;
  for (const LintRuleInfo& rule : LintRules) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "            {\"id\": " + JsonString(rule.Id) + ", \"name\": " + JsonString(rule.Name) +
           ", \"shortDescription\": {\"text\": " + JsonString(rule.Description) +
           "}, \"defaultConfiguration\": {\"level\": \"warning\"}}";
  }
  out +=
      "\n          ]\n"
      "        }\n"
      "      },\n"
      "      \"results\": [";
  first = true;
  for (const Reported& r : Reports(report, prefix, folder)) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "        {\"ruleId\": " + JsonString(RuleInfo(r.Rule).Id) +
           ", \"ruleIndex\": " + Decimal(static_cast<int64_t>(r.Rule)) +
           ", \"level\": \"warning\", \"message\": {\"text\": " + JsonString(r.Message) +
           "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
           JsonString(UriOf(r.File)) + "}";
    if (r.Line != 0) out += ", \"region\": {\"startLine\": " + Decimal(r.Line) + "}";
    out += "}}]}";
  }
  out += first ? "]\n" : "\n      ]\n";
  out +=
      "    }\n"
      "  ]\n"
      "}\n";
  return out;
}

}  // namespace polderix
