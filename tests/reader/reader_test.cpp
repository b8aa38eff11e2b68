#include "reader/reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"
#include "text/text.h"

namespace polderix {
namespace {

using namespace std::string_literals;
using Entries = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------------
// The reference reader: the reading rules written out step by step with the text operations,
// slowly and literally, with the list and stack rooms as the rules describe them. The fast
// reader must agree with it on every input.

bool BeginsWith(const std::string& token, const std::string& x) {
  return CompareText(LeftOf(token, Length(x)), x) == 0;
}

bool EndsWith(const std::string& token, const std::string& x) {
  return CompareText(RightOf(token, Length(x)), x) == 0;
}

// entryLines: for each entry, the line of the original bytes on which its value begins.
int32_t ReferenceParse(const std::string& file, ElementTable& table,
                       std::vector<int32_t>* entryLines) {
  std::string text = file;
  int32_t lt = 0, gt = 0;
  for (int32_t p = 1; p <= Length(text); ++p) {
    if (CharCodeAt(text, p) == '<') ++lt;
    if (CharCodeAt(text, p) == '>') ++gt;
  }
  if (lt != gt) return 0;

  // Where each byte of the normalised text stood in the file: the same left-to-right pair
  // deletion, done byte by byte alongside.
  std::vector<int32_t> origin;
  for (int32_t p = 1; p <= Length(file);) {
    if (CharCodeAt(file, p) == '\r' && p + 1 <= Length(file) && CharCodeAt(file, p + 1) == '\n') {
      p += 2;
    } else {
      origin.push_back(p);
      ++p;
    }
  }

  text = Replace(text, "\r\n", "");
  text = Replace(text, "\t", " ");
  EXPECT_EQ(static_cast<size_t>(Length(text)), origin.size());
  const bool commentRules = FindText(1, text, "!--") != 0;

  int32_t room = 512;
  std::vector<std::string> paths(room), values(room);
  std::vector<int32_t> lines(room);
  std::vector<std::string> stack(20);
  int32_t depth = 0, n = 0, position = 1;
  bool comment = false;
  for (;;) {
    const int32_t t = FindAnyChar(position, text, "<>");
    if (t == 0) break;
    const int delimiter = CharCodeAt(text, t);
    std::string token = MidOf(text, position, t - position);
    const int32_t tokenStart = position;
    position = t + 1;
    const std::string untrimmed = token;
    token = Trim(token);
    if (commentRules) {
      if (BeginsWith(token, "!--")) {
        comment = true;
        if (Length(token) >= 5 && EndsWith(token, "--")) comment = false;
        continue;
      }
      if (comment) {
        if (EndsWith(token, "--")) comment = false;
        continue;
      }
    }
    if (Length(token) == 0) continue;
    if (delimiter == '>') {
      if (BeginsWith(token, "?") && EndsWith(token, "?")) continue;
      if (BeginsWith(token, "!")) continue;
      if (EndsWith(token, "/")) continue;
      const int32_t w = FindText(1, token, " ");
      if (w > 0) token = LeftOf(token, w - 1);
      if (BeginsWith(token, "/")) {
        depth -= 1;
      } else {
        depth += 1;
        if (depth > static_cast<int32_t>(stack.size())) stack.resize(stack.size() + 50);
        if (depth >= 1) stack[depth - 1] = token;
      }
    } else {
      std::string path;
      for (int32_t k = 1; k <= depth; ++k) path = path + "\\" + stack[k - 1];
      n += 1;
      if (n > room) {
        room += 200;
        paths.resize(room);
        values.resize(room);
        lines.resize(room);
      }
      paths[n - 1] = path;
      values[n - 1] = token;
      // The value's first byte: the token's, after its leading spaces.
      int32_t first = tokenStart;
      while (CharCodeAt(untrimmed, first - tokenStart + 1) == ' ') ++first;
      int32_t line = 1;
      for (int32_t p = 1; p < origin[first - 1]; ++p) {
        if (CharCodeAt(file, p) == '\n') ++line;
      }
      lines[n - 1] = line;
    }
  }
  paths.resize(n);
  values.resize(n);
  lines.resize(n);
  table.Paths = paths;
  table.Values = values;
  if (entryLines != nullptr) *entryLines = lines;
  return n;
}

Entries EntriesOf(const ElementTable& table) {
  EXPECT_EQ(table.Paths.size(), table.Values.size());
  Entries entries;
  for (int32_t i = 1; i <= EntryCount(table); ++i) {
    entries.emplace_back(PathAt(table, i), ValueAt(table, i));
  }
  return entries;
}

// Shows a document with its control bytes spelled out.
std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c >= 127) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ElementTable PreviousFileTable() {
  ElementTable table;
  table.Paths = {"\\Old\\One", "\\Old\\Two", "\\Old\\Three"};
  table.Values = {"first value of the previous file", "2", "3"};
  return table;
}

// ---------------------------------------------------------------------------------------------

const char kExampleLines[][48] = {
    "<?xml version='1.0'?>",
    "<Vesk ver='0.1'>",
    "  <Info>",
    "    <FileType>Sample archive</FileType>",
    "    <Ext>SMP</Ext>",
    "    <Mime></Mime>",
    "    <ExtraInfo>",
    "      <Rem>First line",
    "second line</Rem>",
    "    </ExtraInfo>",
    "  </Info>",
    "  <!-- generated -->",
    "  <FrontBlock>",
    "    <Pattern>",
    "      <Bytes>534D50</Bytes>",
    "      <Pos>0</Pos>",
    "    </Pattern>",
    "    <Pattern>",
    "      <Bytes>00FF</Bytes>",
    "      <Pos>8</Pos>",
    "    </Pattern>",
    "  </FrontBlock>",
    "  <GlobalStrings/>",
    "</Vesk>",
};

// The sample definition with the given line end; with tabs, every indent of two spaces
// becomes one tab.
std::string Example(const std::string& lineEnd, bool tabs = false) {
  std::string file;
  for (const char* line : kExampleLines) {
    std::string l = line;
    if (tabs) {
      size_t i = 0;
      std::string indent;
      while (i + 1 < l.size() && l[i] == ' ' && l[i + 1] == ' ') {
        indent += '\t';
        i += 2;
      }
      l = indent + l.substr(i);
    }
    file += l + lineEnd;
  }
  return file;
}

const Entries kExampleEntries = {
    {"\\Vesk\\Info\\FileType", "Sample archive"},
    {"\\Vesk\\Info\\Ext", "SMP"},
    {"\\Vesk\\Info\\ExtraInfo\\Rem", "First linesecond line"},
    {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "534D50"},
    {"\\Vesk\\FrontBlock\\Pattern\\Pos", "0"},
    {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "00FF"},
    {"\\Vesk\\FrontBlock\\Pattern\\Pos", "8"},
};

TEST(ReaderTest, SampleWithCrLfGivesSevenEntries) {
  for (bool tabs : {false, true}) {
    ElementTable table = PreviousFileTable();
    std::vector<int32_t> lines;
    EXPECT_EQ(ParseDefinition(Example("\r\n", tabs), table, &lines), 7);
    EXPECT_EQ(EntriesOf(table), kExampleEntries) << "tabs " << tabs;
    EXPECT_EQ(lines, (std::vector<int32_t>{4, 5, 8, 15, 16, 19, 20}));
  }
}

TEST(ReaderTest, SampleWithBareLfGivesTwentyNineEntries) {
  ElementTable table;
  std::vector<int32_t> lines;
  ASSERT_EQ(ParseDefinition(Example("\n"), table, &lines), 29);
  EXPECT_EQ(PathAt(table, 1), "");
  EXPECT_EQ(ValueAt(table, 1), "\n");
  EXPECT_EQ(PathAt(table, 2), "\\Vesk");
  EXPECT_EQ(ValueAt(table, 2), "\n");
  const int32_t carriers[] = {4, 6, 10, 17, 19, 23, 25};
  for (size_t j = 0; j < 7; ++j) {
    const int32_t i = carriers[j];
    EXPECT_EQ(PathAt(table, i), kExampleEntries[j].first) << i;
    EXPECT_EQ(ValueAt(table, i), j == 2 ? "First line\nsecond line" : kExampleEntries[j].second);
  }
  for (int32_t i = 1; i <= 29; ++i) {
    if (std::find(std::begin(carriers), std::end(carriers), i) == std::end(carriers)) {
      EXPECT_EQ(ValueAt(table, i), "\n") << i;
    }
  }
  // Each line end belongs to the line it ends.
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], 1);
  EXPECT_EQ(lines[1], 2);
  EXPECT_EQ(lines[3], 4);
  EXPECT_EQ(lines[9], 8);
  EXPECT_EQ(lines[28], 23);
}

struct Case {
  std::string file;
  Entries entries;
};

TEST(ReaderTest, SmallDocuments) {
  const Entries none;
  const Case cases[] = {
      {"<Vesk><Info><FileType>ZIP</FileType></Info></Vesk>", {{"\\Vesk\\Info\\FileType", "ZIP"}}},
      {"<Vesk></Vesk>", none},
      {"<a>x</a>tail", {{"\\a", "x"}}},
      {"<a>x", none},  // bytes after the last delimiter are never a token
      {">x<", {{"", "x"}}},
      {"\xEF\xBB\xBF<Vesk>x</Vesk>", {{"", "\xEF\xBB\xBF"}, {"\\Vesk", "x"}}},
      {"<a>x</a>after", {{"\\a", "x"}}},
      {"<a>x</a>after<b>y</b>", {{"\\a", "x"}, {"", "after"}, {"\\b", "y"}}},
      // Blanks, tabs, zero bytes, line ends.
      {"<a>  one\ttwo  </a>", {{"\\a", "one two"}}},
      {"<a>\t\t</a>", none},
      {"<a>x \0\0 \0</a>"s, {{"\\a", "x"}}},
      {"<a>\0x\0</a>"s, {{"\\a", "\0x"s}}},  // a leading zero byte stays
      {"<a>\0 \0</a>"s, none},
      {"<a>First line\r\nsecond line</a>", {{"\\a", "First linesecond line"}}},
      {"<a>x\r\r\n\ny</a>", {{"\\a", "x\r\ny"}}},  // a pair formed by a deletion stays
      {"<a>x\n\r</a>", {{"\\a", "x\n\r"}}},
      {"<a>\r\n</a>", none},
      {"<a\r\nb>x</a>", {{"\\ab", "x"}}},
      {"<a\nb>x</a>", {{"\\a\nb", "x"}}},
      {"<a>x &amp; y</a>", {{"\\a", "x &amp; y"}}},
      // Names and attributes.
      {"<Vesk ver='0.1'>x</Vesk>", {{"\\Vesk", "x"}}},
      {"<Vesk\tver='0.1'>x</Vesk>", {{"\\Vesk", "x"}}},
      {"<  a  b >x</a>", {{"\\a", "x"}}},
      {"<ns:a>x</ns:a>", {{"\\ns:a", "x"}}},
      // Closing tags close the innermost element whatever they say.
      {"<a><b>x</c>y</a>", {{"\\a\\b", "x"}, {"\\a", "y"}}},
      {"<a><b>x</ b >y</a>", {{"\\a\\b", "x"}, {"\\a", "y"}}},
      {"</x><a><b>t</b></a>", {{"\\b", "t"}}},
      {"<a>x</a></b></c><d>y</d>", {{"\\a", "x"}, {"", "y"}}},
      {"</a></a><b><c><d>x</d></c></b>", {{"\\d", "x"}}},
      {"<a><b>x</b></a></a><c>y</c>", {{"\\a\\b", "x"}, {"", "y"}}},
      {"<a><b><c>x", none},
      {"<a><b>x</b>y", {{"\\a\\b", "x"}}},
      // Markup that is ignored.
      {"<?xml version='1.0'?><a>v</a>", {{"\\a", "v"}}},
      {"<a><?pi><b>v</b></a>", {{"\\a\\?pi\\b", "v"}}},
      {"<a><?>v</a>", {{"\\a", "v"}}},
      {"<!DOCTYPE a><a>v</a>", {{"\\a", "v"}}},
      {"<a><![CDATA[text]]>v</a>", {{"\\a", "v"}}},
      {"<a>x<b/>y</a>", {{"\\a", "x"}, {"\\a", "y"}}},
      {"<a>x<b c='1' />y</a>", {{"\\a", "x"}, {"\\a", "y"}}},
      {"<a>x</>y</a>", {{"\\a", "x"}, {"\\a", "y"}}},
      {"<a>x</b/>y</a>", {{"\\a", "x"}, {"\\a", "y"}}},
      // Comments.
      {"<a><!-- note -->b</a>", {{"\\a", "b"}}},
      {"<a>p<!-- c -->q</a>", {{"\\a", "p"}, {"\\a", "q"}}},
      {"<a><!--<x>--><y>v</y></a>", {{"\\a\\y", "v"}}},
      {"<a><!--<Pattern><Pos>0</Pos></Pattern>--><Pos>8</Pos></a>", {{"\\a\\Pos", "8"}}},
      {"<a><!--><b>v</b></a>", none},
      {"<a><!---><b>v</b></a>", none},
      {"<a><!----><b>v</b></a>", {{"\\a\\b", "v"}}},
      {"<a><!--x--y--><b>v</b></a>", {{"\\a\\b", "v"}}},
      {"<a><!-- x -- >v</a>", {{"\\a", "v"}}},  // trimmed before the "--" test
      {"<a>!-- x</a><b>y</b>", none},           // a text token can open a comment too
      {"<a><!-- x<y>z --><b>v</b></a>", {{"\\a\\b", "v"}}},
      // "!--" formed by deleting a CR LF opens a comment; with a bare LF there is no comment:
      // "!-\n-" is text and "--" opens an element.
      {"<a><!-\r\n-<b>v</b>--><c>w</c></a>", {{"\\a\\c", "w"}}},
      {"<a><!-\n-<b>v</b>--><c>w</c></a>",
       {{"\\a", "!-\n-"}, {"\\a\\b", "v"}, {"\\a\\--\\c", "w"}}},
      {"<a>x--<b>v</b></a>", {{"\\a", "x--"}, {"\\a\\b", "v"}}},
  };
  for (const Case& c : cases) {
    ElementTable table = PreviousFileTable();
    std::vector<int32_t> lines{99};
    const int32_t n = ParseDefinition(c.file, table, &lines);
    EXPECT_EQ(n, static_cast<int32_t>(c.entries.size())) << Shown(c.file);
    EXPECT_EQ(EntriesOf(table), c.entries) << Shown(c.file);
    EXPECT_EQ(lines.size(), c.entries.size()) << Shown(c.file);
  }
}

TEST(ReaderTest, EmptyAndTextlessFilesEmptyTheTable) {
  for (const std::string& file : {""s, "<Vesk></Vesk>"s, "   "s, "<a>"s, "<a><!--><b>v</b></a>"s,
                                  "\r\n<?xml?>\r\n<a>\r\n\t<b/>\r\n</a>\r\n"s}) {
    ElementTable table = PreviousFileTable();
    std::vector<int32_t> lines{1, 2, 3};
    EXPECT_EQ(ParseDefinition(file, table, &lines), 0) << Shown(file);
    EXPECT_TRUE(table.Paths.empty()) << Shown(file);
    EXPECT_TRUE(table.Values.empty()) << Shown(file);
    EXPECT_TRUE(lines.empty()) << Shown(file);
  }
}

TEST(ReaderTest, UnbalancedFilesLeaveTheTableAsItWas) {
  for (const std::string& file :
       {"<a>b>c</a>"s, "<a><!-- a > b --></a>"s, "<"s, "x>"s, "<a>x</a"s, "<<>"s}) {
    ElementTable table = PreviousFileTable();
    std::vector<int32_t> lines{1, 2, 3};
    EXPECT_EQ(ParseDefinition(file, table, &lines), 0) << Shown(file);
    EXPECT_EQ(EntriesOf(table), EntriesOf(PreviousFileTable())) << Shown(file);
    EXPECT_EQ(lines, (std::vector<int32_t>{1, 2, 3})) << Shown(file);
  }
}

TEST(ReaderTest, CountCharSeesEveryByte) {
  EXPECT_EQ(CountChar("", '<'), 0);
  EXPECT_EQ(CountChar("<a>\0<b>\0<"s, '<'), 3);
  EXPECT_EQ(CountChar("\0\0x\0"s, '\0'), 3);
  EXPECT_EQ(CountChar("\xff\xfe\xff", '\xff'), 2);
}

TEST(ReaderTest, EntryLinesCountLfBytesOfTheOriginal) {
  struct LineCase {
    std::string file;
    std::vector<int32_t> lines;
  } cases[] = {
      {"<a>x</a>", {1}},
      {"<a>\r\n\r\n   v</a>", {3}},         // the line where the value begins
      {"<a>\n  v\nw</a><b>y</b>", {1, 3}},  // a bare LF is a value's first byte here
      {"<a>x\r\r\n\ny</a>\r\n<b>z</b>", {1, 4}},
      {"\r\n\r\n<a>p<!-- c\r\n -->\r\nq</a>", {3, 5}},
      {"<a>x\r\ny\r\n</a><b>\r\nz</b>", {1, 4}},
  };
  for (const LineCase& c : cases) {
    ElementTable table;
    std::vector<int32_t> lines;
    ParseDefinition(c.file, table, &lines);
    EXPECT_EQ(lines, c.lines) << Shown(c.file);
  }
}

TEST(ReaderTest, AgreesWithReferenceOnGeneratedDocuments) {
  // Bytes and pieces chosen so that tags, comments, line ends and blanks meet in every order.
  const std::string alphabet = "<<<>>>//?!--  \t\r\r\n\n\0ab"s;
  const std::vector<std::string> pieces = {"<",    ">",   "<a>", "</a>", "<b c='1'>", "</>", "<x/>",
                                           "<!--", "-->", "--",  "<?",   "?>",        "<!",  "\r\n",
                                           "\r",   "\n",  " ",   "\t",   "\0"s,       "t",   "uv",
                                           "/",    "?",   "!--", "</b>", "<a",        "a>"};
  std::mt19937 random(20240611);
  ElementTable table = PreviousFileTable();
  for (int round = 0; round < 6000; ++round) {
    std::string file;
    // Every third document is longer, so that tokens and blank runs pass word boundaries and the
    // widest vectors take it.
    const int length = static_cast<int>(random() % (round % 3 == 2 ? 400 : 40));
    for (int i = 0; i < length; ++i) {
      if (round % 2 == 0) {
        file += alphabet[random() % alphabet.size()];
      } else {
        file += pieces[random() % pieces.size()];
      }
    }
    // Mostly balanced, so that the scan runs.
    if (random() % 4 != 0) {
      int32_t lt = CountChar(file, '<'), gt = CountChar(file, '>');
      for (; lt < gt; ++lt) file.insert(random() % (file.size() + 1), 1, '<');
      for (; gt < lt; ++gt) file.insert(random() % (file.size() + 1), 1, '>');
    }
    ElementTable expected = table;  // the table as the previous round left it
    std::vector<int32_t> expectedLines = {7}, lines = {7};
    const int32_t n = ReferenceParse(file, expected, &expectedLines);
    ASSERT_EQ(ParseDefinition(file, table, &lines), n) << Shown(file);
    ASSERT_EQ(EntriesOf(table), EntriesOf(expected)) << Shown(file);
    ASSERT_EQ(lines, expectedLines) << Shown(file);
    // Without line numbers the result is the same.
    ElementTable again = PreviousFileTable();
    ElementTable expectedAgain = PreviousFileTable();
    ReferenceParse(file, expectedAgain, nullptr);
    ASSERT_EQ(ParseDefinition(file, again), n) << Shown(file);
    ASSERT_EQ(EntriesOf(again), EntriesOf(expectedAgain)) << Shown(file);
    // The plain classifier, one byte at a time, gives the same as the vectors (the widest of
    // them take the longer documents).
    ElementTable plain = PreviousFileTable();
    ASSERT_EQ(ParseDefinition(file, plain, nullptr, ReaderPath::Plain), n) << Shown(file);
    ASSERT_EQ(EntriesOf(plain), EntriesOf(expectedAgain)) << Shown(file);
  }
}

// Definitions as folders hold them, of every size around the reader's size thresholds (the
// scan of most definitions is a tuned one; below 256 bytes and above 1 MiB the plain scan reads
// them): whatever their blanks, line ends, comments and names, both scans give the same table.
TEST(ReaderTest, TunedScanAgreesWithPlainScanAroundItsSizes) {
  const std::vector<std::string> pieces = {"<Pattern>",
                                           "</Pattern>",
                                           "<Bytes>00ff</Bytes>",
                                           "\r\n\t\t",
                                           "<Pos>&H10</Pos>",
                                           "<Rem>a\tb\r\nc</Rem>",
                                           "<!-- note -->",
                                           "<!-- a\r\n-\r\n- -->",
                                           "  x  ",
                                           "\t",
                                           "<Ext  a='1'>",
                                           "</Ext>",
                                           "<?pi ?>",
                                           "<br/>",
                                           "<N\r\name x>",
                                           "<Tab\tb>",
                                           "</Tab>",
                                           "\r\n",
                                           "\r",
                                           "\0"s,
                                           " \r\n v \r\n ",
                                           "<!DOCTYPE d>",
                                           "<Info>",
                                           "</Info>",
                                           "</>"};
  std::mt19937 random(20270104);
  ElementTable tuned = PreviousFileTable();
  ElementTable plain = PreviousFileTable();
  for (const size_t size :
       {200u, 250u, 255u, 256u, 257u, 300u, 700u, 4000u, (1u << 20) - 5, (1u << 20) + 5}) {
    for (int round = 0; round < (size < 5000 ? 40 : 2); ++round) {
      std::string file = "<?xml version='1.0'?>\r\n<Vesk>";
      while (file.size() + 7 < size) file += pieces[random() % pieces.size()];
      file.resize(size - 7);
      file += "</Vesk>";
      int32_t lt = CountChar(file, '<'), gt = CountChar(file, '>');
      for (; lt < gt; ++lt) file.insert(random() % (file.size() + 1), 1, '<');
      for (; gt < lt; ++gt) file.insert(random() % (file.size() + 1), 1, '>');
      const int32_t n = ParseDefinition(file, plain, nullptr, ReaderPath::Plain);
      ASSERT_EQ(ParseDefinition(file, tuned), n) << Shown(file);
      ASSERT_EQ(EntriesOf(tuned), EntriesOf(plain)) << Shown(file);
    }
  }
}

TEST(ReaderTest, ManyEntriesAreReadWhole) {
  std::string file = "<?xml version='1.0'?>\r\n<Vesk>\r\n";
  for (int i = 0; i < 200000; ++i) {
    file += "  <String>s" + std::to_string(i) + "</String>\r\n";
  }
  file += "</Vesk>\r\n";
  ElementTable table;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(ParseDefinition(file, table), 200000);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(table.Paths.size(), 200000u);
  EXPECT_EQ(table.Values.size(), 200000u);
  EXPECT_EQ(PathAt(table, 200000), "\\Vesk\\String");
  EXPECT_EQ(ValueAt(table, 200000), "s199999");
  EXPECT_EQ(ValueAt(table, 513), "s512");
  // Linear: milliseconds in a release build, seconds under sanitizers on a loaded machine;
  // quadratic work would take hours.
  EXPECT_LT(took, std::chrono::seconds(30));

  // Read again with fewer entries: exactly the new count remains.
  ASSERT_EQ(ParseDefinition("<Vesk><String>only</String></Vesk>", table), 1);
  EXPECT_EQ(EntriesOf(table), (Entries{{"\\Vesk\\String", "only"}}));
}

TEST(ReaderTest, DeepNestingIsReadWhole) {
  const int deep = 1000000;
  std::string file;
  file.reserve(static_cast<size_t>(deep) * 8 + 64);
  for (int i = 0; i < deep; ++i) file += "<e>";
  file += "inner";
  for (int i = 0; i < deep - 2; ++i) file += "</e>";
  file += "outer<f>last</f>";
  file += "</e></e>";
  ElementTable table;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(ParseDefinition(file, table), 3);
  const auto took = std::chrono::steady_clock::now() - began;
  std::string innerPath;
  for (int i = 0; i < deep; ++i) innerPath += "\\e";
  EXPECT_EQ(PathAt(table, 1), innerPath);
  EXPECT_EQ(ValueAt(table, 1), "inner");
  EXPECT_EQ(EntriesOf(table)[1], (std::pair<std::string, std::string>{"\\e\\e", "outer"}));
  EXPECT_EQ(EntriesOf(table)[2], (std::pair<std::string, std::string>{"\\e\\e\\f", "last"}));
  EXPECT_LT(took, std::chrono::seconds(30));  // as above
}

// Text at every level of a deep nesting: every entry holds a path as long as its depth, so the
// paths grow with the square of the file (80,000 levels of a 320 KB file would take 6.4 GB).
// Such a file is refused within the paths' budget instead of exhausting memory.
TEST(ReaderTest, PathsBeyondTheirBudgetAreRefused) {
  std::string file = "<Vesk><Info><FileType>Stairs</FileType></Info>";
  for (int i = 0; i < 80000; ++i) file += "<a>x";
  ElementTable table;
  table.Paths = {"\\old"};
  table.Values = {"v"};
  std::vector<int32_t> lines = {7};
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ParseDefinition(file, table, &lines), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(EntryCount(table), 0);
  EXPECT_TRUE(lines.empty());
  // Without lines (the tuned scan reads a file of this size) the same.
  table.Paths = {"\\old"};
  table.Values = {"v"};
  EXPECT_EQ(ParseDefinition(file, table), 0);
  EXPECT_EQ(EntryCount(table), 0);

  // The budget grows with the file: the same shape, shallow enough, is read whole.
  std::string shallow = "<Vesk><Info><FileType>Stairs</FileType></Info>";
  for (int i = 0; i < 2000; ++i) shallow += "<a>x";
  EXPECT_EQ(ParseDefinition(shallow, table), 2000);  // the last x follows the last delimiter
  EXPECT_EQ(ElementPathBudget(1000), size_t{256} << 20);
  EXPECT_EQ(ElementPathBudget(size_t{1} << 30), size_t{4} << 30);
}

TEST(ReaderTest, RereadingReusesTheTableStrings) {
  const std::string file =
      "<Vesk><Info><FileType>A file type with a long name</FileType></Info></Vesk>";
  ElementTable table;
  ASSERT_EQ(ParseDefinition(file, table), 1);
  const char* path = table.Paths[0].data();
  const char* value = table.Values[0].data();
  ASSERT_EQ(ParseDefinition(file, table), 1);
  EXPECT_EQ(table.Paths[0].data(), path);
  EXPECT_EQ(table.Values[0].data(), value);
}

// ReadDefinition reads a file of a folder given by its path: each test has an empty folder of
// its own, which is never the current directory.
class ReadDefinitionTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(At(name), std::ios::binary);
    out << bytes;
  }

  const test::TempFolder folder_;
  const std::string dir_ = folder_.Path.string();
};

TEST_F(ReadDefinitionTest, ReadsTheFileByteForByte) {
  const std::string files[] = {Example("\r\n"), Example("\n"), Example("\r\n", true),
                               "<a>x\0\xff\r\ny\t</a>\r\n"s};
  for (const std::string& bytes : files) {
    WriteFile("d.vesk.xml", bytes);
    ElementTable read = PreviousFileTable();
    ElementTable parsed;
    const int32_t n = ParseDefinition(bytes, parsed);
    EXPECT_EQ(ReadDefinition(dir_, "d.vesk.xml", read), n) << Shown(bytes);
    EXPECT_EQ(EntriesOf(read), EntriesOf(parsed)) << Shown(bytes);
  }
  ElementTable table;
  WriteFile("d.vesk.xml", Example("\r\n"));
  EXPECT_EQ(ReadDefinition(dir_, "d.vesk.xml", table), 7);
  EXPECT_EQ(EntriesOf(table), kExampleEntries);
}

TEST_F(ReadDefinitionTest, FailuresBeforeTheScanLeaveTheTable) {
  WriteFile("unbalanced.vesk.xml", "<a><!-- a > b --></a>");
  std::filesystem::create_directory(At("dir.vesk.xml"));
  for (const char* name : {"missing.vesk.xml", "dir.vesk.xml", "unbalanced.vesk.xml"}) {
    ElementTable table = PreviousFileTable();
    EXPECT_EQ(ReadDefinition(dir_, name, table), 0) << name;
    EXPECT_EQ(EntriesOf(table), EntriesOf(PreviousFileTable())) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(At("missing.vesk.xml")));  // never created

  WriteFile("textless.vesk.xml", "<?xml version='1.0'?>\r\n<Vesk>\r\n</Vesk>\r\n");
  ElementTable table = PreviousFileTable();
  EXPECT_EQ(ReadDefinition(dir_, "textless.vesk.xml", table), 0);
  EXPECT_TRUE(table.Paths.empty());
  EXPECT_TRUE(table.Values.empty());
}

#ifndef _WIN32
TEST_F(ReadDefinitionTest, NamedPipeGivesZeroAtOnce) {
  ASSERT_EQ(mkfifo(At("x.vesk.xml").c_str(), 0666), 0);
  ElementTable table = PreviousFileTable();
  alarm(10);  // a read that blocked would end the test program here
  EXPECT_EQ(ReadDefinition(dir_, "x.vesk.xml", table), 0);
  alarm(0);
  EXPECT_EQ(EntriesOf(table), EntriesOf(PreviousFileTable()));
}
#endif

}  // namespace
}  // namespace polderix
