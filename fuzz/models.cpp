// Plain step-by-step models of the reader, the encoder and the number rules, written from
// their rules with the text operations and nothing else, against which the fuzz targets
// compare the real code. Built without coverage instrumentation: the fuzzer is steered by
// the code under test alone.
#include "models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "driver/console.h"
#include "package/encoder.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {

namespace {

bool BeginsWith(std::string_view s, std::string_view x) {
  return CompareText(LeftOf(s, Length(x)), x) == 0;
}

bool EndsWith(std::string_view s, std::string_view x) {
  return CompareText(RightOf(s, Length(x)), x) == 0;
}

// The length counts the payload alone, not the id or the length field itself.
std::string Chunk(std::string_view id, std::string_view payload) {
  return std::string(id) + Le32(Length(payload)) + std::string(payload);
}

// Applied before Chunk, so the padding byte is counted in the chunk's length.
std::string Even(std::string payload) {
  if (payload.size() % 2 != 0) payload.push_back('\0');
  return payload;
}

// Uses the real ParseNumber and RoundToInt, not the models below; number_fuzz.cpp is where those
// two are compared with their models.
int32_t ReadNumber(std::string_view value) {
  return RoundToInt(ParseNumber(value));
}

// Appends tag + Le16(length) + value, noting a value too long for its field.
void AddRecord(Model& model, std::string& info, std::string_view tag, std::string_view value) {
  // Le16 cannot hold such a length. The flag tells read_encode_fuzz.cpp to check the structure
  // only, not the exact bytes.
  if (value.size() > 65535) model.ownChoice = true;
  info += std::string(tag) + Le16(Length(value)) + std::string(value);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value 99 fails the test against any base used here, so a character that is no digit gives
// -1, as does a digit too large for the base: '9' in base 8.
int Digit(char c, int base) {
  int d = 99;
  if (IsDigit(c)) d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

}  // namespace

// The model: the whole file as one text, the two replacements, then one token at a time.
// origin[k] is the offset in the file of byte k + 1 of the normalised text.
int32_t ModelParse(std::string_view bytes, ElementTable& table, std::vector<int32_t>& lines) {
  // The one return that leaves table and lines as the caller passed them; a read that finds no
  // values still replaces both with empty lists.
  if (CountChar(bytes, '<') != CountChar(bytes, '>')) return 0;
  std::string text;
  std::vector<size_t> origin;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Both bytes of a CR LF pair are dropped, while a lone CR or LF stays. "a\r\nb" becomes "ab"
    // with origins 0 and 3.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      continue;
    }
    text.push_back(bytes[i]);
    origin.push_back(i);
  }
  // One character for one, so the indexes into origin stay valid.
  text = Replace(text, "\t", " ");

  // Decided once for the whole text: a single "!--" anywhere switches the comment handling on for
  // every token.
  const bool commentRules = FindText(1, text, "!--") != 0;
  std::vector<std::string> stack;
  // Surplus closing tags take the depth below zero; opening tags must then climb back to 1 before
  // a name is stored again.
  int64_t depth = 0;
  bool inComment = false;
  int32_t position = 1;
  ElementTable result;
  lines.clear();
  int32_t line = 1;  // the line of the file's byte at offset counted
  size_t counted = 0;
  for (;;) {
    // The character that ends a token decides its kind: '>' makes it a tag, '<' makes it text.
    // Whatever follows the last of them is never read.
    const int32_t t = FindAnyChar(position, text, "<>");
    if (t == 0) break;
    const bool isTag = CharCodeAt(text, t) == '>';
    const std::string raw = MidOf(text, position, t - position);
    const int32_t tokenStart = position;
    position = t + 1;
    const std::string token = Trim(raw);
    if (commentRules) {
      if (BeginsWith(token, "!--")) {
        // "!--" alone also ends in "--", so the length test keeps it from closing itself; "!----"
        // with its five characters opens and closes at once.
        inComment = !(Length(token) >= 5 && EndsWith(token, "--"));
        continue;
      }
      if (inComment) {
        // Text tokens can end a comment as well as tags, and the token that ends it is skipped
        // too.
        if (EndsWith(token, "--")) inComment = false;
        continue;
      }
    }
    if (Length(token) == 0) continue;
    if (isTag) {
      if (BeginsWith(token, "?") && EndsWith(token, "?")) continue;
      if (BeginsWith(token, "!")) continue;
      if (EndsWith(token, "/")) continue;
      std::string name = token;
      const int32_t w = FindText(1, name, " ");
      if (w > 0) name = LeftOf(name, w - 1);
      if (BeginsWith(name, "/")) {
        // The closing name is not compared with the open one; any closing tag ends one level.
        --depth;
      } else {
        ++depth;
        if (depth >= 1) {
          // The stack never shrinks. Old names beyond the depth do no harm, because the depth
          // grows by one and each level is overwritten on entry.
          if (stack.size() < static_cast<size_t>(depth)) stack.resize(static_cast<size_t>(depth));
          stack[static_cast<size_t>(depth) - 1] = name;
        }
      }
      continue;
    }
    std::string path;
    for (int64_t d = 1; d <= depth; ++d) path += "\\" + stack[static_cast<size_t>(d) - 1];
    result.Paths.push_back(path);
    result.Values.push_back(token);
    // The value's first byte: past the leading spaces that Trim took away.
    size_t first = static_cast<size_t>(tokenStart) - 1;
    while (text[first] == ' ') ++first;
    for (; counted < origin[first]; ++counted) line += bytes[counted] == '\n' ? 1 : 0;
    lines.push_back(line);
  }
  table = result;
  return static_cast<int32_t>(result.Paths.size());
}

Model ModelEncode(const std::string& name, const ElementTable& table, int32_t n, bool strip) {
  Model model;
  std::string data;
  std::string info;
  auto finish = [&]() {
    // Early returns come through here with both parts empty, which still gives a complete DEF
    // chunk with a 16-byte payload.
    model.chunk = Chunk("DEF ", Chunk("DATA", Even(data)) + Chunk("INFO", Even(info)));
    return model;
  };
  auto field = [&](std::string_view path) -> const std::string* {
    const int32_t i = FindPath(table, 1, path);
    return i == 0 ? nullptr : &ValueAt(table, i);
  };
  if (n == 0) {
    model.output = "* Warn: Unable to parse file " + name + "\r\n";
    return finish();
  }
  // Only five characters are compared, so a root whose name merely starts with Vesk passes here
  // and is left to the FileType lookup.
  if (CompareText(LeftOf(PathAt(table, 1), 5), "\\Vesk") != 0) {
    model.output = "* Warn: No definition in " + name + " (it does not begin with <Vesk>)\r\n";
    return finish();
  }
  const std::string* type = field("\\Vesk\\Info\\FileType");
  if (type == nullptr) {
    model.output = "* Warn: No definition in " + name + " (no <FileType>)\r\n";
    return finish();
  }
  AddRecord(model, info, "TYPE", *type);
  // Padded first and then cut, so the field has the same width for short and long types.
  model.output += LeftOf(*type + Spaces(ProgressWidth), ProgressWidth);
  const std::string* ext = field("\\Vesk\\Info\\Ext");
  // Written with length 0 when the element is absent, unlike MIME and TAG, which are then left
  // out.
  AddRecord(model, info, "EXT ", ext != nullptr ? *ext : std::string());
  if (const std::string* mime = field("\\Vesk\\Info\\Mime")) AddRecord(model, info, "MIME", *mime);
  if (const std::string* tag = field("\\Vesk\\Info\\ExtraInfo\\Tag")) {
    AddRecord(model, info, "TAG ", Le32(ReadNumber(*tag)));
  }

  int32_t start = 1;
  int32_t count = 0;
  std::string block;
  bool posWarned = false;
  bool bytesWarned = false;
  // A pattern needs two entries, Bytes and a later Pos, so a single remaining entry ends the loop
  // without a warning. The string loop needs one entry and runs to n itself.
  while (start < n) {
    int32_t r = FindPath(table, start, "\\Vesk\\FrontBlock\\Pattern\\Bytes");
    if (r == 0) break;
    const std::string hex = ValueAt(table, start + r - 1);
    // FindPath counts from start, so with start 4 and a result of 2 the entry is 5 and the search
    // goes on at 6.
    start += r;
    r = FindPath(table, start, "\\Vesk\\FrontBlock\\Pattern\\Pos");
    if (r == 0) {
      model.output += "* Warn: <Pos> missing in " + name + "\r\n";
      ++model.waits;
      break;
    }
    const std::string& posText = ValueAt(table, start + r - 1);
    const int32_t pos = ReadNumber(posText);
    start += r;
    if (!posWarned && !ModelWhollyNumber(posText)) {
      posWarned = true;
      model.output += "* Warn: <Pos> not a number in " + name + "\r\n";
    }
    const int32_t m = Length(hex) / 2;
    // Added in 64 bits, as pos may be near the top of int32_t. The break drops the later patterns
    // too, but keeps those already in the block.
    if (int64_t{pos} + m > FrontBlockLimit) {
      model.output += "* Warn: Pattern past byte 2048 left out in " + name + "\r\n";
      break;
    }
    if (pos < 0) model.ownChoice = true;
    if (!bytesWarned && hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
      bytesWarned = true;
      model.output += "* Warn: <Bytes> not hexadecimal in " + name + "\r\n";
    }
    std::string bytes = Spaces(m);
    for (int32_t k = 1; k <= m; ++k) {
      // Pairs go through the number rules: "4F" gives 79, "1G" gives 1 and "G1" gives 0. An odd
      // last digit was already dropped by the halving of the length.
      OverwriteAt(bytes, k, 1, ByteChar(ReadNumber("&H" + MidOf(hex, 2 * k - 1, 2))));
    }
    block += Le16(pos) + Le16(m) + bytes;
    ++count;
  }
  if (count > 65535) model.ownChoice = true;
  // PATT is written even with a count of 0, while STRN below appears only when there is a string.
  data += Chunk("PATT", Le16(count) + block);

  start = 1;
  count = 0;
  block.clear();
  while (start <= n) {
    const int32_t r = FindPath(table, start, "\\Vesk\\GlobalStrings\\String");
    if (r == 0) break;
    const std::string s = Replace(UpperAscii(ValueAt(table, start + r - 1)), "'", ByteChar(0));
    block += Le32(Length(s)) + s;
    ++count;
    start += r;
  }
  if (count > 65535) model.ownChoice = true;
  if (count >= 1) data += Chunk("STRN", Le16(count) + block);

  if (!strip) {
    AddRecord(model, info, "NAME", name);
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"USER", "\\Vesk\\Info\\User"},
        {"REM ", "\\Vesk\\Info\\ExtraInfo\\Rem"},
        {"RURL", "\\Vesk\\Info\\ExtraInfo\\RefURL"},
        {"FNUM", "\\Vesk\\General\\FileNum"},
        {"MAIL", "\\Vesk\\Info\\E-Mail"},
        {"HOME", "\\Vesk\\Info\\Home"}};
    // The order of this list is the order of the records, and the chunk is compared byte for byte.
    for (const auto& [tag, path] : texts) {
      const std::string* value = field(path);
      if (value == nullptr) continue;
      AddRecord(model, info, tag, tag == "FNUM" ? Le32(ReadNumber(*value)) : *value);
    }
  }
  return finish();
}

namespace {

// The number at the start of s and where it ends (0 when there is none).
double ReadModelNumber(std::string_view s, size_t& end) {
  end = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return 0;
  // Only blanks have been skipped so far. A radix number after a line feed is therefore not
  // recognised, though a decimal one is, as the decimal part skips control characters 9 to 13 as
  // well.
  if (s.size() - i >= 2 && s[i] == '&') {
    const char k = s[i + 1];
    const int base = (k == 'H' || k == 'h')   ? 16
                     : (k == 'O' || k == 'o') ? 8
                     : (k == 'B' || k == 'b') ? 2
                                              : 0;
    if (base != 0) {
      uint64_t acc = 0;
      size_t j = i + 2;
      for (; j < s.size() && Digit(s[j], base) >= 0; ++j) {
        // Unsigned, so long digit runs wrap to their low 64 bits without undefined behaviour;
        // sixteen F digits then read as -1.
        acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(Digit(s[j], base));
      }
      if (j > i + 2) end = j;
      return static_cast<double>(static_cast<int64_t>(acc));
    }
  }
  // The longest decimal number at i, handed whole to strtod (the process keeps the "C"
  // locale, so the point is "."); everything strtod would take beyond it is never given.
  while (i < s.size() && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
  std::string number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number.push_back(s[i++]);
  bool digits = false;
  bool point = false;
  // A second point ends the number: "1.2.3" reads as 1.2 with end at 3.
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    number.push_back(s[i]);
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent counts only if a digit follows, so "1e+" reads as 1 and end stays before the e.
    if (j < s.size() && IsDigit(s[j])) {
      number.append(s.substr(i, j - i));
      while (j < s.size() && IsDigit(s[j])) number.push_back(s[j++]);
      i = j;
    }
  }
  end = i;
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace

double ModelParseNumber(std::string_view s) {
  size_t end = 0;
  return ReadModelNumber(s, end);
}

bool ModelWhollyNumber(std::string_view s) {
  size_t end = 0;
  ReadModelNumber(s, end);
  // Leading blanks are allowed but trailing ones are not: "12 " ends at 2 of 3. Text without a
  // number has end 0 and fails as well.
  return end != 0 && end == s.size();
}

// Nearest integer, ties to even, as the hardware does it in its default mode.
int32_t ModelRoundToInt(double x) {
  if (!std::isfinite(x)) return INT32_MIN;
  // Follows the current rounding mode, so it must be called in the default one: 2.5 gives 2 and
  // 3.5 gives 4.
  const double r = std::nearbyint(x);
  // Tested after rounding: 2147483647.4 still fits, 2147483647.5 rounds up and gives INT32_MIN.
  if (r < -2147483648.0 || r > 2147483647.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

int64_t ModelFindFolded(std::string_view text, std::string_view s) {
  // Folds a to z only; bytes above 127 must match exactly.
  auto capital = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (s.size() > text.size()) return -1;
  for (size_t at = 0; at + s.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < s.size() && capital(text[at + i]) == capital(s[i])) ++i;
    if (i == s.size()) return static_cast<int64_t>(at);
  }
  return -1;
}

std::vector<Candidate> ModelIdentify(const LoadedPackage& package, std::string_view file,
                                     int64_t scanLimit) {
  // A negative limit scans nothing and one past the end scans the whole file.
  const int64_t scan =
      std::max<int64_t>(0, std::min<int64_t>(scanLimit, static_cast<int64_t>(file.size())));
  const std::string_view scanned = file.substr(0, static_cast<size_t>(scan));
  std::vector<Candidate> out;
  for (size_t i = 0; i < package.Definitions.size(); ++i) {
    const LoadedDefinition& d = package.Definitions[i];
    // Without conditions a definition would match every file, so it is passed over.
    if (d.Empty || (d.Patterns.empty() && d.Strings.empty())) continue;
    bool all = true;
    int64_t evidence = 0;
    for (const LoadedPattern& p : d.Patterns) {
      evidence += static_cast<int64_t>(p.Bytes.size());
      // Patterns look at the whole file, whatever the scan limit. The size test comes first, so
      // substr never starts past the end.
      all = all && file.size() >= p.Position + p.Bytes.size() &&
            file.substr(static_cast<size_t>(p.Position), p.Bytes.size()) == p.Bytes;
    }
    for (const std::string& s : d.Strings) {
      evidence += static_cast<int64_t>(s.size());
      // An occurrence must lie wholly within the scanned part; one that crosses the limit does not
      // count.
      all = all && ModelFindFolded(scanned, s) >= 0;
    }
    if (all) out.push_back({static_cast<int32_t>(i + 1), evidence});
  }
  // Stable, so candidates with equal evidence stay in definition order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Evidence > b.Evidence; });
  return out;
}

}  // namespace polderix
