#include "inspect/lint.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/format.h"
#include "package/patterns.h"
#include "package/strings.h"
#include "platform/output_file.h"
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
  const DefinitionMarkup& markup;
  const std::vector<int32_t>& lines;  // markup.Lines
  std::vector<LintFinding>& findings;

  int32_t LineOf(int32_t i) const { return lines[static_cast<size_t>(i) - 1]; }
  void Add(int32_t line, LintRule rule, std::string message) const {
    findings.push_back({file, line, std::move(message), rule});
  }
  // A finding about the text of entry i, which --fix may rewrite.
  void AddAt(int32_t i, LintRule rule, std::string message) const {
    findings.push_back({file, LineOf(i), std::move(message), rule, i});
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

// A number field (Tag, FileNum, Pos): a text without a number reads as 0, and whatever
// follows the number is ignored ("0x10" reads as 0).
void CheckNumber(const Linter& l, int32_t i, std::string_view name) {
  const std::string& value = ValueAt(l.table, i);
  const size_t used = NumberLength(value);
  const std::string quotedName = "\"" + std::string(name) + "\"";
  if (used == 0) {
    l.Add(l.LineOf(i), LintRule::NoNumber, quotedName + " has no number: 0 is used");
    return;
  }
  if (used == value.size()) return;
  std::string message = quotedName + " reads as " + IntToDecimal(RoundToInt(ParseNumber(value))) +
                        ": " + Quoted(std::string_view(value).substr(used)) + " after " +
                        Quoted(std::string_view(value).substr(0, used)) + " is ignored";
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    message += " (a hexadecimal number is written &H" + value.substr(2) + ")";
  }
  l.AddAt(i, LintRule::NumberWithText, message);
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
      CheckNumber(l, k, field.Element);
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
  if (h.size() % 2 == 1) {
    l.Add(l.LineOf(i), LintRule::OddHexDigits,
          "odd number of hex digits in \"Bytes\": the last one is ignored");
  }
  const size_t k = NotHexDigitAt(h);
  if (k != std::string::npos) {
    std::string message =
        Quoted(h.substr(k, 1)) + " in \"Bytes\" is not a hex digit: packed as " + PackedHex(h);
    // "FF D8 FF" is packed as FF 00 08 FF: the digits are read two by two, spaces included.
    if (h.find(' ') != std::string::npos) {
      std::string digits = h;
      std::erase(digits, ' ');
      message +=
          " (the text is read two characters at a time, spaces too: write " + Quoted(digits) + ")";
    }
    l.AddAt(i, LintRule::NotHexDigit, message);
  }
}

// What the pattern walk shows of one pattern besides where it stops: Bytes it passes over,
// a Pos of another Pattern element, a Pos without a number.
void CheckPlace(const Linter& l, const PatternPlace& p) {
  for (int32_t i = p.BytesAt + 1; i < p.PosAt; ++i) {
    if (PathAt(l.table, i) == BytesPath) {
      l.Add(l.LineOf(i), LintRule::BytesNeverReached,
            "\"Bytes\" never reached: the \"Bytes\" of " + l.LineText(p.BytesAt) +
                " took the \"Pos\" of " + l.LineText(p.PosAt));
    }
  }
  const std::vector<int64_t>& holders = l.markup.Holders;
  if (holders.size() == l.lines.size() &&
      holders[static_cast<size_t>(p.BytesAt) - 1] != holders[static_cast<size_t>(p.PosAt) - 1]) {
    l.Add(l.LineOf(p.BytesAt), LintRule::PosOfAnotherPattern,
          "\"Bytes\" takes the \"Pos\" of another pattern (" + l.LineText(p.PosAt) + ")");
  }
  CheckNumber(l, p.PosAt, "Pos");
}

// The pattern walk as the packer makes it (WalkPatterns), and where and why it stops: the
// number of patterns packed.
int32_t CheckPatterns(const Linter& l) {
  const ElementTable& table = l.table;
  const int32_t n = EntryCount(table);
  int32_t packed = 0;
  const PatternWalkEnd end = WalkPatterns(table, n, [&](const PatternPlace& p) {
    ++packed;
    CheckPlace(l, p);
    CheckBytesText(l, p.BytesAt);
    if (p.OverLimit) {
      l.Add(l.LineOf(p.BytesAt), LintRule::TooManyPatterns,
            "more than 65535 patterns: packed empty");
    }
  });
  const PatternPlace& last = end.Last;
  const std::string dropped = ": dropped with every later pattern";
  switch (end.End) {
    case PatternEnd::NoMoreBytes:
      if (end.Next == n && PathAt(table, n) == BytesPath) {
        l.Add(l.LineOf(n), LintRule::BytesNeverReached,
              "\"Bytes\" never reached: it is the last text of the file");
      }
      return packed;
    case PatternEnd::NoPos:
      l.Add(l.LineOf(last.BytesAt), LintRule::BytesWithoutPos,
            "\"Bytes\" without a \"Pos\" after it" + dropped + " (the packer waits for a key)");
      break;
    case PatternEnd::NegativePosition: {
      CheckPlace(l, last);
      const std::string& posText = ValueAt(table, last.PosAt);
      std::string message = "negative position " + IntToDecimal(last.Position);
      if (posText != IntToDecimal(last.Position)) {
        message += " (read from " + Quoted(posText) + ")";
      }
      l.Add(l.LineOf(last.PosAt), LintRule::NegativePosition, message + dropped);
      break;
    }
    case PatternEnd::BeyondFrontBlock:
      CheckPlace(l, last);
      l.Add(l.LineOf(last.BytesAt), LintRule::PatternBeyondFrontBlock,
            "pattern ends beyond " + Decimal(FrontBlockLimit) + " (position " +
                (last.Position < 0 ? Quoted(ValueAt(table, last.PosAt)) : Decimal(last.Position)) +
                ", " + Decimal(last.Size) + " bytes)" + dropped);
      break;
  }
  for (int32_t i = last.BytesAt + 1; i <= n; ++i) {
    if (PathAt(table, i) == BytesPath) {
      l.Add(l.LineOf(i), LintRule::PatternDropped,
            "pattern dropped with the one of " + l.LineText(last.BytesAt));
    }
  }
  return packed;
}

// The string walk as the packer makes it (WalkStrings): each string's text, and the string
// beyond the count a package holds: the number of strings packed.
int32_t CheckStrings(const Linter& l) {
  int32_t packed = 0;
  WalkStrings(l.table, EntryCount(l.table), [&](const StringPlace& p) {
    ++packed;
    CheckText(l, p.At, "String");
    if (p.OverLimit) {
      l.Add(l.LineOf(p.At), LintRule::TooManyStrings, "more than 65535 strings: packed empty");
    }
  });
  return packed;
}

}  // namespace

namespace {

// The findings of a definition's bytes, with the table and markup they were found in (empty
// when the brackets are unbalanced).
struct Linted {
  std::vector<LintFinding> Findings;
  ElementTable Table;
  DefinitionMarkup Markup;
};

Linted LintBytes(const std::string& fileName, std::string_view bytes) {
  Linted linted;
  std::vector<LintFinding>& findings = linted.Findings;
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
    return linted;
  }
  ElementTable& table = linted.Table;
  DefinitionMarkup& markup = linted.Markup;
  const int32_t n = ParseDefinition(bytes, table, &markup);
  const std::vector<int32_t>& lines = markup.Lines;
  if (markup.OpenCommentLine != 0) {
    add(markup.OpenCommentLine, LintRule::UnclosedComment,
        "unclosed comment: the rest of the file is ignored");
  }
  if (n == 0 && markup.PathsTooLarge) {
    add(1, LintRule::PathsTooLarge,
        "element paths over " + Decimal(static_cast<int64_t>(ElementPathBudget(bytes.size()))) +
            " bytes in all (text at every level of a deep nesting): packed empty");
  } else if (n == 0) {
    add(1, LintRule::NoElementText, "no element text: packed empty");
  } else if (LeftOf(PathAt(table, 1), Length(RootPrefix)) != RootPrefix) {
    const std::string& path = PathAt(table, 1);
    std::string cause;
    std::string lost;
    // The cause as the packer's warning gives it.
    const StartFault fault = FileStartFault(bytes);
    if (fault == StartFault::BareLineFeed) {
      cause = " (bare LF line ends)";
      lost = ", the whole definition is lost (the packer needs CR LF line ends)";
    } else if (fault == StartFault::ByteOrderMark) {
      cause = " (byte-order mark)";
    } else if (path.empty()) {
      cause = " (text outside every element)";
    }
    add(lines[0], LintRule::BadRoot,
        "first path " + Quoted(path) + " does not begin with \"\\Vesk\"" + cause +
            ": packed empty" + lost);
  } else if (FindPath(table, 1, FileTypePath) == 0) {
    add(1, LintRule::NoFileType, "no \"FileType\" (\\Vesk\\Info\\FileType): packed empty");
  } else {
    const Linter l{fileName, table, markup, lines, findings};
    CheckSingleFields(l);
    const int32_t patterns = CheckPatterns(l);
    const int32_t strings = CheckStrings(l);
    // Matched by nothing in a file's bytes, a definition is a candidate only by its extension:
    // said of one that has no other finding (which would say why its patterns are gone).
    const int32_t ext = FindPath(table, 1, ExtPath);
    if (findings.empty() && patterns == 0 && strings == 0 &&
        (ext == 0 || ValueAt(table, ext).empty())) {
      add(l.LineOf(FindPath(table, 1, FileTypePath)), LintRule::NeverMatched,
          "no pattern, no string and no \"Ext\": never matched");
    }
    if (Length(fileName) > Field16Max) {
      add(1, LintRule::FileNameTooLarge,
          "file name too large (" + Decimal(Length(fileName)) +
              " bytes, at most 65535): packed empty");
    }
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const LintFinding& a, const LintFinding& b) { return a.Line < b.Line; });
  return linted;
}

}  // namespace

namespace {

// The finding of a definition file that cannot be read, with why ("not a regular file", the
// system's words).
std::string Unreadable(const Result& read) {
  const bool system = read.SystemError != 0 &&
                      (read.Kind == ErrorKind::CannotOpen || read.Kind == ErrorKind::CannotRead);
  return "cannot be read (" + (system ? SystemReason(read.SystemError) : read.Message) +
         "): packed empty";
}

}  // namespace

std::vector<LintFinding> LintDefinition(const std::string& fileName, std::string_view bytes) {
  return LintBytes(fileName, bytes).Findings;
}

Result LintFolder(const std::string& folder, LintReport& report) {
  report = LintReport();
  std::string bytes;
  std::vector<std::string> names;
  if (Result listing = ListFiles(folder, "*.vesk.xml", names); !listing) return listing;
  for (const std::string& name : names) {
    ++report.Files;
    if (const Result read = ReadRegularFile(folder, name, bytes); !read) {
      report.Findings.push_back({name, 1, Unreadable(read), LintRule::UnreadableFile});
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
  return Result();
}

std::string FormatFinding(const LintFinding& finding, std::string_view prefix) {
  return std::string(prefix) + finding.File + ":" + Decimal(finding.Line) +
         ": warning: " + finding.Message;
}

std::string FormatFix(const LintFinding& change, std::string_view prefix) {
  // The file and line as a finding shows them: "...: warning: " and an empty message.
  LintFinding head = change;
  head.Message.clear();
  std::string line = FormatFinding(head, prefix);
  constexpr std::string_view kWarning = "warning: ";
  if (line.ends_with(kWarning)) line.resize(line.size() - kWarning.size());
  return line + "fixed: " + change.Message;
}

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == ',' || c == ':' || c == ';' || c == '-';
}

// The one way to read a spaced or separated hexadecimal text: groups of hexadecimal digits,
// each of an even number, with separators (blank , : ; -) between them. The digits joined, or
// empty when the text is not of that form (then there is no single correction).
std::string JoinedHex(std::string_view text) {
  std::string digits;
  size_t group = 0;
  bool separated = false;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (NotHexDigitAt(text.substr(k, 1)) == std::string_view::npos) {
      digits += c;
      ++group;
      continue;
    }
    // A separator stands between two groups, each even.
    if (!IsSeparator(c) || group % 2 == 1 || digits.empty()) return {};
    if (group > 0) separated = true;
    group = 0;
  }
  if (!separated || group == 0 || group % 2 == 1) return {};
  return digits;
}

// "&H" and the digits for a number written "0x" and hexadecimal digits, nothing else; empty
// otherwise.
std::string AmpersandHex(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return {};
  if (NotHexDigitAt(text.substr(2)) != std::string_view::npos) return {};
  return "&H" + std::string(text.substr(2));
}

// The element's name: the last part of its path.
std::string ElementName(const std::string& path) {
  const size_t at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Every LF that no CR precedes gets one; the number of them.
int32_t AddCarriageReturns(std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  int32_t added = 0;
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] == '\n' && (k == 0 || bytes[k - 1] != '\r')) {
      out += '\r';
      ++added;
    }
    out += bytes[k];
  }
  bytes.swap(out);
  return added;
}

struct SpanEdit {
  size_t Begin = 0;
  size_t End = 0;
  std::string Text;
};

}  // namespace

DefinitionFix FixDefinition(const std::string& fileName, std::string_view bytes) {
  DefinitionFix fix;
  fix.Bytes.assign(bytes);
  const auto change = [&](int32_t line, std::string message) {
    fix.Changes.push_back({fileName, line, std::move(message), LintRule::UnreadableFile});
  };
  // Each round fixes what the findings of the file as it stands allow; a fix never brings
  // back what an earlier one took away, so the rounds end.
  for (int round = 0; round < 16; ++round) {
    Linted linted = LintBytes(fileName, fix.Bytes);
    bool changed = false;
    std::vector<SpanEdit> edits;
    for (const LintFinding& f : linted.Findings) {
      if (f.Rule == LintRule::BadRoot) {
        // The whole file: nothing else this round, its offsets would move.
        const StartFault fault = FileStartFault(fix.Bytes);
        if (fault == StartFault::BareLineFeed) {
          const int32_t added = AddCarriageReturns(fix.Bytes);
          change(1, "bare LF line ends written CR LF (" + Decimal(added) + " line ends)");
          changed = true;
        } else if (fault == StartFault::ByteOrderMark) {
          fix.Bytes.erase(0, 3);
          change(1, "byte-order mark removed");
          changed = true;
        }
        break;
      }
      if (f.Entry == 0) continue;
      const std::string& value = ValueAt(linted.Table, f.Entry);
      const auto [begin, end] = linted.Markup.Spans[static_cast<size_t>(f.Entry) - 1];
      // A text across lines is left alone: a fix keeps every line where it is.
      if (std::memchr(fix.Bytes.data() + begin, '\n', end - begin) != nullptr) continue;
      std::string corrected;
      if (f.Rule == LintRule::NotHexDigit) {
        corrected = JoinedHex(value);
      } else if (f.Rule == LintRule::NumberWithText) {
        corrected = AmpersandHex(value);
      }
      if (corrected.empty()) continue;
      change(f.Line, "\"" + ElementName(PathAt(linted.Table, f.Entry)) + "\" " + Quoted(value) +
                         " written " + Quoted(corrected));
      edits.push_back({begin, end, std::move(corrected)});
    }
    if (!changed && edits.empty()) {
      fix.Left = std::move(linted.Findings);
      return fix;
    }
    // From the last to the first, so that each span still stands where it was found.
    std::sort(edits.begin(), edits.end(),
              [](const SpanEdit& a, const SpanEdit& b) { return a.Begin > b.Begin; });
    for (const SpanEdit& e : edits) fix.Bytes.replace(e.Begin, e.End - e.Begin, e.Text);
  }
  fix.Left = LintBytes(fileName, fix.Bytes).Findings;
  return fix;
}

Result FixFolder(const std::string& folder, FixReport& report) {
  report = FixReport();
  std::string bytes;
  std::vector<std::string> names;
  if (Result listing = ListFiles(folder, "*.vesk.xml", names); !listing) return listing;
  for (const std::string& name : names) {
    FileFix& file = report.Files.emplace_back();
    file.File = name;
    if (const Result read = ReadRegularFile(folder, name, bytes); !read) {
      file.Left.push_back({name, 1, Unreadable(read), LintRule::UnreadableFile});
      continue;
    }
    DefinitionFix fixed;
    try {
      fixed = FixDefinition(name, bytes);
    } catch (const std::bad_alloc&) {
      std::string().swap(bytes);
      file.Left.push_back({name, 1, "too large for the memory left: not checked"});
      continue;
    }
    if (!fixed.Changes.empty()) {
      const Result written = RewriteRegularFile(folder, name, bytes, fixed.Bytes);
      if (!written) {
        // Left as it was: its findings are those of the file as it stands.
        file.NotWritten = written.Message;
        file.Left = LintDefinition(name, bytes);
        continue;
      }
    }
    file.Changes = std::move(fixed.Changes);
    file.Left = std::move(fixed.Left);
  }
  return Result();
}

namespace {

// A file name as a relative URI reference: every byte but the unreserved ones and the slash
// percent-encoded, so that the name comes back from the URI byte for byte. On Windows, where a
// backslash separates the parts of a path, it becomes a slash; elsewhere it is a byte of a name.
std::string UriOf(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
#ifdef _WIN32
    } else if (b == '\\') {
      out += '/';
#endif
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
