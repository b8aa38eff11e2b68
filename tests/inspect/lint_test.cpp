#include "inspect/lint.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "package/loader.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "test_support.h"

namespace polderix {
namespace {

using test::Crlf;

// A definition with CR LF line ends: line 1 opens the root, line 2 holds the file type, the
// given lines follow from line 3, and the last line closes the root.
std::string Def(std::initializer_list<std::string_view> inner) {
  std::string text = Crlf({"<Vesk>", "<Info><FileType>T</FileType></Info>"});
  for (const std::string_view line : inner) {
    text += line;
    text += "\r\n";
  }
  return text + "</Vesk>\r\n";
}

// The same file with a pattern on each of `count` lines from line 3.
std::string Repeated(std::string_view line, int count) {
  std::string text = Crlf({"<Vesk>", "<Info><FileType>T</FileType></Info>"});
  for (int i = 0; i < count; ++i) {
    text += line;
    text += "\r\n";
  }
  return text + "</Vesk>\r\n";
}

struct Expected {
  int32_t Line;
  const char* Message;  // a part of the message
};

struct LintCase {
  const char* Name;
  std::string File;
  std::vector<Expected> Findings;
  int Packed;  // the patterns the packer writes for the file; -1 for the empty entry
};

// What the packer itself makes of the file: the number of patterns it writes, or -1 when it
// writes the empty entry.
int PackedPatterns(const std::string& file) {
  ElementTable table;
  const int32_t n = ParseDefinition(file, table);
  const std::string chunk = EncodeDefinition("t.vesk.xml", table, n, StripMode::Off).Chunk;
  LoadedPackage package;
  const Result loaded = LoadPackage(test::Package({chunk}), package);
  if (!loaded) return -2;
  const LoadedDefinition& d = package.Definitions.at(0);
  return d.Empty ? -1 : static_cast<int>(d.Patterns.size());
}

// The packer's warnings for the file, each as the kind of finding that names the same fault
// ("Pos:" for a number finding on a Pos), and the same kinds among the lint's findings.
std::set<std::string> PackerWarnings(const std::string& file) {
  ElementTable table;
  const int32_t n = ParseDefinition(file, table);
  const StartFault start =
      n > 0 && !table.Paths[0].starts_with(RootPrefix) ? FileStartFault(file) : StartFault::None;
  const DefinitionNotes notes =
      EncodeDefinition("t.vesk.xml", table, n, StripMode::Off, start).Notes;
  std::set<std::string> kinds;
  const std::string& none = notes.NoDefinition;
  if (none.ends_with("(bare LF line ends: CR LF is needed)")) kinds.insert("bad-root bare LF");
  if (none.ends_with("(a byte-order mark before <?xml)")) kinds.insert("bad-root byte-order mark");
  if (none.ends_with("(it does not begin with <Vesk>)")) kinds.insert("bad-root");
  if (none.ends_with("(no <FileType>)")) kinds.insert("no-file-type");
  for (const std::string& w : notes.Warnings) {
    if (w.starts_with("* Warn: <Bytes> not hexadecimal in ")) kinds.insert("not-hex-digit");
    if (w.starts_with("* Warn: <Pos> not a number in ")) kinds.insert("Pos:");
    if (w.starts_with("* Warn: Pattern past byte 2048 left out in ")) {
      kinds.insert("pattern-beyond-front-block");
    }
    if (w.starts_with("* Warn: <Pos> missing in ")) kinds.insert("bytes-without-pos");
  }
  return kinds;
}

std::set<std::string> LintWarnings(const std::vector<LintFinding>& findings) {
  std::set<std::string> kinds;
  for (const LintFinding& f : findings) {
    const std::string id(RuleInfo(f.Rule).Id);
    if (f.Rule == LintRule::BadRoot) {
      kinds.insert(f.Message.find("(bare LF line ends)") != std::string::npos ? "bad-root bare LF"
                   : f.Message.find("(byte-order mark)") != std::string::npos
                       ? "bad-root byte-order mark"
                       : "bad-root");
    } else if ((f.Rule == LintRule::NoNumber || f.Rule == LintRule::NumberWithText) &&
               f.Message.starts_with("\"Pos\"")) {
      kinds.insert("Pos:");
    } else if (id == "no-file-type" || id == "not-hex-digit" ||
               id == "pattern-beyond-front-block" || id == "bytes-without-pos") {
      kinds.insert(id);
    }
  }
  return kinds;
}

TEST(LintDefinition, FindsEachFaultOnItsLine) {
  const std::string big(65536, 'x');
  const std::vector<LintCase> cases = {
      {"clean",
       Def({"<Info><Ext>E</Ext><Mime>m/x</Mime><User>R&D dept</User>",
            "<ExtraInfo><Tag>&H10</Tag><Rem>" + std::string(65535, 'r') + "</Rem></ExtraInfo>",
            "</Info><General><FileNum>.5</FileNum></General>", "<FrontBlock><Pattern>",
            "<Bytes>4d5A</Bytes><Pos>12</Pos></Pattern><!-- between -->",
            "<Pattern><Bytes>0102030405060708</Bytes><Pos>2040</Pos></Pattern>", "</FrontBlock>",
            "<GlobalStrings><String>it's</String></GlobalStrings>"}),
       {},
       2},
      {"unbalanced by a \"<\" in a text",
       Def({"<Info><Rem>a < b</Rem></Info>"}),
       {{3, "unbalanced \"<\" and \">\" (11 and 10, first unmatched \"<\" here): packed empty"}},
       -1},
      {"unbalanced by a \">\" in a text",
       Def({"<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern></FrontBlock>",
            "<Info><Rem>a > b</Rem></Info>"}),
       {{4, "(18 and 19, first unmatched \">\" here)"}},
       -1},
      // Packed whole, but never a candidate: found by name only when it has an Ext.
      {"no pattern, no string, no Ext",
       Def({"<Info><Mime>m/x</Mime></Info>"}),
       {{2, "no pattern, no string and no \"Ext\": never matched"}},
       0},
      {"no pattern and no string but an Ext", Def({"<Info><Ext>E</Ext></Info>"}), {}, 0},
      {"a definition cut off inside its first Bytes (a write that failed)",
       Crlf({"<Vesk>", "<Info><FileType>T</FileType></Info>", "<FrontBlock><Pattern><Bytes>4558"}),
       {{2, "never matched"}},
       0},
      {"unclosed comment",
       Def({"<Info><Ext>E</Ext></Info>", "<!-->", "<Info><Mime>m</Mime></Info>"}),
       {{4, "unclosed comment: the rest of the file is ignored"}},
       0},
      {"unclosed comment before every text",
       "<Vesk><!--><Info><FileType>T</FileType></Info></Vesk>",
       {{1, "unclosed comment"}, {1, "no element text: packed empty"}},
       -1},
      {"paths beyond the reader's budget",
       [] {
         std::string stairs = "<Vesk><Info><FileType>T</FileType></Info>";
         for (int i = 0; i < 80000; ++i) stairs += "<a>x";
         return stairs;
       }(),
       {{1,
         "element paths over 268435456 bytes in all (text at every level of a deep "
         "nesting): packed empty"}},
       -1},
      {"no element text",
       "<Vesk>\r\n<Info></Info>\r\n</Vesk>\r\n",
       {{1, "no element text: packed empty"}},
       -1},
      {"byte-order mark",
       "\xEF\xBB\xBF" + Def({}),
       {{1, "first path \"\" does not begin with \"\\Vesk\" (byte-order mark): packed empty"}},
       -1},
      {"bare LF line ends",
       "<?xml version='1.0'?>\n<Vesk>\n<Info><FileType>T</FileType></Info>\n</Vesk>\n",
       {{1, "(bare LF line ends): packed empty, the whole definition is lost"}},
       -1},
      {"text before the root", "x" + Def({}), {{1, "(text outside every element)"}}, -1},
      {"bare LF line ends win over a byte-order mark and another root",
       "\xEF\xBB\xBF<Vesc>\n<Info><FileType>T</FileType></Info>\r\n</Vesc>\r\n",
       {{1, "(bare LF line ends): packed empty"}},
       -1},
      {"root in lower case",
       Crlf({"<vesk>", "", "<Info><FileType>T</FileType></Info>", "</vesk>"}),
       {{3, "first path \"\\vesk\\Info\\FileType\" does not begin with \"\\Vesk\": packed empty"}},
       -1},
      {"no file type",
       Crlf({"<Vesk>", "<Info><Ext>E</Ext></Info>", "</Vesk>"}),
       {{1, "no \"FileType\" (\\Vesk\\Info\\FileType): packed empty"}},
       -1},
      {"second file type and second extension",
       Def({"<Info><FileType>U</FileType></Info>", "<Info><Ext>A</Ext>", "<Ext>B</Ext></Info>"}),
       {{3, "second \"FileType\" ignored: the first one (line 2) is packed"},
        {5, "second \"Ext\" ignored: the first one (line 4) is packed"}},
       0},
      {"pattern beyond the limit, and one dropped with it",
       Def({"<FrontBlock>", "<Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>0102030405060708</Bytes><Pos>2041</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes><Pos>1</Pos></Pattern>", "</FrontBlock>"}),
       {{5, "pattern ends beyond 2048 (position 2041, 8 bytes): dropped with every later pattern"},
        {6, "pattern dropped with the one of line 5"}},
       1},
      {"negative position",
       Def({"<FrontBlock><Pattern><Bytes>41</Bytes>", "<Pos>-1</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes><Pos>1</Pos></Pattern></FrontBlock>"}),
       {{4, "negative position -1: dropped with every later pattern"},
        {5, "pattern dropped with the one of line 3"}},
       0},
      {"position too large for 32 bits, after a multi-line text",
       Def({"<Info><ExtraInfo><Rem>First line", "second line</Rem></ExtraInfo></Info>",
            "<FrontBlock><Pattern><Bytes>41</Bytes><Pos>1e10</Pos></Pattern></FrontBlock>"}),
       {{5, "pattern ends beyond 2048 (position \"1e10\", 1 bytes): dropped with every later"}},
       0},
      {"odd and non-hexadecimal pattern texts",
       Def({"<FrontBlock><Pattern><Bytes>4D5</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>4D 5A</Bytes><Pos>2</Pos></Pattern>",
            "<Pattern><Bytes>zz41</Bytes><Pos>4</Pos></Pattern>",
            "<Pattern><Bytes>41x</Bytes><Pos>6</Pos></Pattern></FrontBlock>"}),
       {{3, "odd number of hex digits in \"Bytes\": the last one is ignored"},
        {4, "odd number of hex digits"},
        {4, "\" \" in \"Bytes\" is not a hex digit: packed as 4D 00"},
        {5, "\"z\" in \"Bytes\" is not a hex digit: packed as 00 41"},
        {6, "odd number of hex digits"},
        {6, "\"x\" in \"Bytes\" is not a hex digit: packed as 41"}},
       4},
      {"pattern texts with spaces between the bytes",
       Def({"<FrontBlock><Pattern><Bytes>FF D8 FF</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>FF D8</Bytes><Pos>8</Pos></Pattern></FrontBlock>"}),
       {{3,
         "\" \" in \"Bytes\" is not a hex digit: packed as FF 00 08 FF (the text is read two "
         "characters at a time, spaces too: write \"FFD8FF\")"},
        {4, "odd number of hex digits"},
        {4,
         "packed as FF 00 (the text is read two characters at a time, spaces too: write "
         "\"FFD8\")"}},
       2},
      {"numbers with text after them",
       Def({"<Info><ExtraInfo><Tag>12abc</Tag></ExtraInfo></Info>",
            "<General><FileNum>&H1FG</FileNum></General>",
            "<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0x10</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes><Pos>1.5e1x</Pos></Pattern>",
            "<Pattern><Bytes>43</Bytes><Pos>2e</Pos></Pattern></FrontBlock>"}),
       {{3, "\"Tag\" reads as 12: \"abc\" after \"12\" is ignored"},
        {4, "\"FileNum\" reads as 31: \"G\" after \"&H1F\" is ignored"},
        {5,
         "\"Pos\" reads as 0: \"x10\" after \"0\" is ignored (a hexadecimal number is "
         "written &H10)"},
        {6, "\"Pos\" reads as 15: \"x\" after \"1.5e1\" is ignored"},
        {7, "\"Pos\" reads as 2: \"e\" after \"2\" is ignored"}},
       3},
      {"a Bytes without a Pos, and one dropped with it",
       Def({"<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes></Pattern>",
            "<Pattern><Bytes>43</Bytes></Pattern></FrontBlock>",
            "<GlobalStrings><String>s</String></GlobalStrings>"}),
       {{4,
         "\"Bytes\" without a \"Pos\" after it: dropped with every later pattern (the packer "
         "waits for a key)"},
        {5, "pattern dropped with the one of line 4"}},
       1},
      {"a Bytes that takes the next pattern's Pos",
       Def({"<FrontBlock>", "<Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes><Pos></Pos></Pattern>",
            "<Pattern><Bytes>43</Bytes><Pos>5</Pos></Pattern>", "</FrontBlock>"}),
       {{5, "\"Bytes\" takes the \"Pos\" of another pattern (line 6)"},
        {6, "\"Bytes\" never reached: the \"Bytes\" of line 5 took the \"Pos\" of line 6"}},
       2},
      {"Pos written before Bytes",
       Def({"<FrontBlock>", "<Pattern><Pos>0</Pos><Bytes>41</Bytes></Pattern>",
            "<Pattern><Pos>5</Pos><Bytes>42</Bytes></Pattern>", "</FrontBlock>"}),
       {{4, "\"Bytes\" takes the \"Pos\" of another pattern (line 5)"},
        {5, "\"Bytes\" never reached: it is the last text of the file"}},
       1},
      {"number fields without a number",
       Def({"<Info><ExtraInfo><Tag>abc</Tag></ExtraInfo></Info>",
            "<General><FileNum>&H</FileNum></General>",
            "<FrontBlock><Pattern><Bytes>41</Bytes><Pos>-&H1</Pos></Pattern></FrontBlock>"}),
       {{3, "\"Tag\" has no number: 0 is used"},
        {4, "\"FileNum\" has no number: 0 is used"},
        {5, "\"Pos\" has no number: 0 is used"}},
       1},
      {"entity references",
       Def({"<Info><ExtraInfo><Rem>x &amp; y</Rem></ExtraInfo></Info>",
            "<GlobalStrings><String>&#39;s</String><String>&#x41;</String></GlobalStrings>"}),
       {{3, "\"&amp;\" in \"Rem\" is not decoded: packed as it stands"},
        {4, "\"&#39;\" in \"String\""},
        {4, "\"&#x41;\" in \"String\""}},
       0},
      {"field too large",
       Def({"<Info><ExtraInfo><Rem>" + big + "</Rem></ExtraInfo></Info>"}),
       {{3, "\"Rem\" too large (65536 bytes, at most 65535): packed empty"}},
       -1},
      {"too many patterns",
       Repeated("<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern></FrontBlock>", 65536),
       {{65538, "more than 65535 patterns: packed empty"}},
       -1},
      {"too many strings",
       Repeated("<GlobalStrings><String>s</String></GlobalStrings>", 65536),
       {{65538, "more than 65535 strings: packed empty"}},
       -1},
      {"as many patterns as a package holds",
       Repeated("<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern></FrontBlock>", 65535),
       {},
       65535},
      {"as many strings as a package holds",
       Repeated("<GlobalStrings><String>s</String></GlobalStrings>", 65535),
       {},
       0},
      {"the string beyond the limit is reported between the checks of its line",
       Def({"<GlobalStrings>" +
                [] {
                  std::string many;
                  for (int i = 0; i < 65535; ++i) many += "<String>s</String>";
                  return many;
                }(),
            "<String>&amp;</String><String>&lt;</String></GlobalStrings>"}),
       {{4, "\"&amp;\" in \"String\""},
        {4, "more than 65535 strings: packed empty"},
        {4, "\"&lt;\" in \"String\""}},
       -1},
  };
  for (const LintCase& c : cases) {
    const std::vector<LintFinding> findings = LintDefinition("t.vesk.xml", c.File);
    std::string all;
    for (const LintFinding& f : findings) all += FormatFinding(f, "") + "\n";
    ASSERT_EQ(findings.size(), c.Findings.size()) << c.Name << ":\n" << all;
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(findings[i].File, "t.vesk.xml");
      EXPECT_EQ(findings[i].Line, c.Findings[i].Line) << c.Name << ":\n" << all;
      EXPECT_NE(findings[i].Message.find(c.Findings[i].Message), std::string::npos)
          << c.Name << ":\n"
          << all;
    }
    EXPECT_EQ(PackedPatterns(c.File), c.Packed) << c.Name << ": the packer disagrees";
    EXPECT_EQ(LintWarnings(findings), PackerWarnings(c.File))
        << c.Name << ": the packer warns otherwise";
  }
}

// The chunk the packer makes of a definition file, read as the packer reads it.
std::string PackedChunk(const std::string& file) {
  ElementTable table;
  const int32_t n = ParseDefinition(file, table);
  return EncodeDefinition("t.vesk.xml", table, n, StripMode::Off).Chunk;
}

// --fix: each finding with one correction corrected, and nothing else touched; what was meant
// is what the file then says, and what packs.
TEST(FixDefinition, CorrectsWhatHasOneCorrection) {
  const std::string root = "<?xml version=\"1.0\"?>\r\n<Vesk><Info><FileType>T</FileType></Info>";
  // Found by its name when nothing else finds it: a definition without patterns lints clean.
  const std::string info = "<Info><FileType>T</FileType><Ext>t</Ext></Info>";
  const auto pattern = [](const std::string& bytes, const std::string& pos) {
    return "<FrontBlock><Pattern><Bytes>" + bytes + "</Bytes><Pos>" + pos +
           "</Pos></Pattern></FrontBlock>\r\n";
  };
  const std::string end = "</Vesk>\r\n";
  struct Case {
    const char* what;
    std::string file;
    std::string meant;  // empty: nothing to correct, the file stays
    std::vector<std::string> changes;
  } cases[] = {
      {"bare LF line ends",
       "<?xml version=\"1.0\"?>\n<Vesk>\n" + info + "\r\n</Vesk>\n",
       "<?xml version=\"1.0\"?>\r\n<Vesk>\r\n" + info + "\r\n</Vesk>\r\n",
       {"1: bare LF line ends written CR LF (3 line ends)"}},
      {"a byte-order mark",
       "\xEF\xBB\xBF" + root + pattern("41", "0") + end,
       root + pattern("41", "0") + end,
       {"1: byte-order mark removed"}},
      {"a byte-order mark and bare LF line ends",
       "\xEF\xBB\xBF<Vesk>\n" + info + "</Vesk>\n",
       "<Vesk>\r\n" + info + "</Vesk>\r\n",
       {"1: bare LF line ends written CR LF (2 line ends)", "1: byte-order mark removed"}},
      {"separated hexadecimal texts",
       root + pattern("FF D8 FF", "0") + pattern("4d,5a", "4") + pattern("01: 02", "8") +
           pattern("03-04;05", "12") + end,
       root + pattern("FFD8FF", "0") + pattern("4d5a", "4") + pattern("0102", "8") +
           pattern("030405", "12") + end,
       {"2: \"Bytes\" \"FF D8 FF\" written \"FFD8FF\"", "3: \"Bytes\" \"4d,5a\" written \"4d5a\"",
        "4: \"Bytes\" \"01: 02\" written \"0102\"",
        "5: \"Bytes\" \"03-04;05\" written \"030405\""}},
      {"numbers written 0x",
       "<Vesk><Info><FileType>T</FileType><ExtraInfo><Tag>0x1f</Tag></ExtraInfo></Info>\r\n"
       "<General><FileNum>0X0A</FileNum></General>\r\n" +
           pattern("41", "0x10") + end,
       "<Vesk><Info><FileType>T</FileType><ExtraInfo><Tag>&H1f</Tag></ExtraInfo></Info>\r\n"
       "<General><FileNum>&H0A</FileNum></General>\r\n" +
           pattern("41", "&H10") + end,
       {"1: \"Tag\" \"0x1f\" written \"&H1f\"", "2: \"FileNum\" \"0X0A\" written \"&H0A\"",
        "3: \"Pos\" \"0x10\" written \"&H10\""}},
      {"a Pos and its Bytes in one pattern",
       root + pattern("FF D8", "0x7FE") + end,
       root + pattern("FFD8", "&H7FE") + end,
       {"2: \"Pos\" \"0x7FE\" written \"&H7FE\"", "2: \"Bytes\" \"FF D8\" written \"FFD8\""}},
      {"no single correction: odd groups, other characters, text after a number, other roots",
       root + pattern("F F", "0") + pattern("zz41", "12abc") + pattern("41", "0x1G") +
           pattern("FF,", "0") + end,
       "",
       {}},
      {"another root", "<Vesc><Info><FileType>T</FileType></Info></Vesc>\r\n", "", {}},
      {"a text across lines keeps its lines", root + pattern("FF\r\nD8 FF", "0") + end, "", {}},
  };
  for (const Case& c : cases) {
    const DefinitionFix fix = FixDefinition("t.vesk.xml", c.file);
    std::vector<std::string> changes;
    for (const LintFinding& f : fix.Changes)
      changes.push_back(std::to_string(f.Line) + ": " + f.Message);
    EXPECT_EQ(changes, c.changes) << c.what;
    const std::string& meant = c.meant.empty() ? c.file : c.meant;
    EXPECT_EQ(fix.Bytes, meant) << c.what;
    EXPECT_EQ(PackedChunk(fix.Bytes), PackedChunk(meant)) << c.what;
    // What is left is what the lint finds in the file as fixed; with every finding corrected,
    // nothing.
    std::string left;
    for (const LintFinding& f : fix.Left) left += FormatFinding(f, "") + "\n";
    std::string again;
    for (const LintFinding& f : LintDefinition("t.vesk.xml", fix.Bytes)) {
      again += FormatFinding(f, "") + "\n";
    }
    EXPECT_EQ(left, again) << c.what;
    if (!c.meant.empty()) {
      EXPECT_EQ(left, "") << c.what;
    }
  }
}

// The sample folder gives its deliberate faults and nothing else, and its package (packed as
// the packer does) loads and re-encodes to the same bytes.
TEST(LintFolder, SampleDefinitionsGiveOnlyTheirDeliberateFaults) {
  const std::string folder = POLDERIX_EXAMPLES_DIR;
  LintReport report;
  ASSERT_TRUE(LintFolder(folder, report));
  std::string defChunks;
  std::vector<std::string> names;
  ASSERT_TRUE(ListFiles(folder, "*.vesk.xml", names));
  for (const std::string& name : names) {
    ElementTable table;
    defChunks +=
        EncodeDefinition(name, table, ReadDefinition(folder, name, table), StripMode::Off).Chunk;
  }

  EXPECT_GE(report.Files, 25);
  std::map<std::string, int> kinds;
  std::string all;
  for (const LintFinding& f : report.Findings) {
    all += FormatFinding(f, "") + "\n";
    for (const char* kind : {"without a \"Pos\"", "ends beyond 2048", "unbalanced"}) {
      if (f.Message.find(kind) != std::string::npos) ++kinds[kind];
    }
  }
  EXPECT_EQ(report.Findings.size(), 3u) << all;
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"without a \"Pos\"", 1}, {"ends beyond 2048", 1}, {"unbalanced", 1}}))
      << all;

  const std::string package = AssemblePackage(defChunks, report.Files);
  LoadedPackage loaded;
  const Result read = LoadPackage(package, loaded);
  ASSERT_TRUE(read) << read.Offset << ": " << read.Message;
  EXPECT_EQ(EncodePackage(loaded), package);
}

// Each kind of finding names its own rule; ids and names are unique.
TEST(LintDefinition, EachFindingNamesTheRuleOfItsKind) {
  using R = LintRule;
  const std::vector<std::pair<std::string, std::vector<R>>> cases = {
      {Def({"<Info><Rem>a < b</Rem></Info>"}), {R::UnbalancedBrackets}},
      {Def({"<Info><Ext>E</Ext></Info>", "<!-->"}), {R::UnclosedComment}},
      {[] {
         std::string stairs = "<Vesk><Info><FileType>T</FileType></Info>";
         for (int i = 0; i < 80000; ++i) stairs += "<a>x";
         return stairs;
       }(),
       {R::PathsTooLarge}},
      {"<Vesk>\r\n<Info></Info>\r\n</Vesk>\r\n", {R::NoElementText}},
      {"\xEF\xBB\xBF" + Def({}), {R::BadRoot}},
      {Crlf({"<Vesk>", "<Info><Ext>E</Ext></Info>", "</Vesk>"}), {R::NoFileType}},
      {Def({"<Info><FileType>U</FileType><ExtraInfo><Tag>x</Tag><Rem>&amp;</Rem></ExtraInfo>"
            "</Info>"}),
       {R::RepeatedField, R::NoNumber, R::UndecodedEntity}},
      {Def({"<Info><ExtraInfo><Rem>" + std::string(65536, 'x') + "</Rem></ExtraInfo></Info>"}),
       {R::FieldTooLarge}},
      {Def({"<FrontBlock><Pattern><Bytes>4D5</Bytes><Pos>0</Pos></Pattern>",
            "<Pattern><Bytes>zz</Bytes><Pos>x</Pos></Pattern>",
            "<Pattern><Bytes>41</Bytes><Pos>-1</Pos></Pattern>",
            "<Pattern><Bytes>42</Bytes><Pos>1</Pos></Pattern></FrontBlock>"}),
       {R::OddHexDigits, R::NoNumber, R::NotHexDigit, R::NegativePosition, R::PatternDropped}},
      {Def({"<FrontBlock><Pattern><Bytes>41</Bytes></Pattern></FrontBlock>"}),
       {R::BytesWithoutPos}},
      {Def({"<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0x1</Pos></Pattern></FrontBlock>"}),
       {R::NumberWithText}},
      {Def({"<FrontBlock>", "<Pattern><Bytes>42</Bytes><Pos></Pos></Pattern>",
            "<Pattern><Bytes>43</Bytes><Pos>5</Pos></Pattern>", "</FrontBlock>"}),
       {R::PosOfAnotherPattern, R::BytesNeverReached}},
      {Def({"<FrontBlock><Pattern><Bytes>41</Bytes><Pos>2048</Pos></Pattern></FrontBlock>"}),
       {R::PatternBeyondFrontBlock}},
      {Repeated("<FrontBlock><Pattern><Bytes>41</Bytes><Pos>0</Pos></Pattern></FrontBlock>", 65536),
       {R::TooManyPatterns}},
      {Repeated("<GlobalStrings><String>s</String></GlobalStrings>", 65536), {R::TooManyStrings}},
  };
  for (const auto& [file, rules] : cases) {
    const std::vector<LintFinding> findings = LintDefinition("t.vesk.xml", file);
    std::vector<R> found;
    std::string all;
    for (const LintFinding& f : findings) {
      found.push_back(f.Rule);
      all += FormatFinding(f, "") + " [" + std::string(RuleInfo(f.Rule).Id) + "]\n";
    }
    EXPECT_EQ(found, rules) << all;
  }
  EXPECT_EQ(LintDefinition(std::string(65536, 'n'), Def({})).at(0).Rule, R::FileNameTooLarge);

  std::map<std::string_view, int> ids;
  std::map<std::string_view, int> names;
  for (const LintRuleInfo& rule : LintRules) {
    ++ids[rule.Id];
    ++names[rule.Name];
    EXPECT_FALSE(rule.Description.empty()) << rule.Id;
  }
  EXPECT_EQ(ids.size(), std::size(LintRules));
  EXPECT_EQ(names.size(), std::size(LintRules));
  EXPECT_EQ(RuleInfo(R::NoDefinitionFile).Id, "no-definition-file");
}

// One JSON object per finding and line, the folder without definitions with a null line; the
// SARIF result of a finding carries its rule, its message and its place, URI-encoded.
TEST(LintJson, OneObjectPerFindingAndSarifPlaces) {
  LintReport report;
  report.Files = 2;
  report.Findings = {{"a b.vesk.xml", 3, "second \"Ext\" ignored", LintRule::RepeatedField},
                     {"c.vesk.xml", 1, "x\x01y", LintRule::NoElementText}};
  EXPECT_EQ(LintJson(report, "defs/", "defs"),
            "{\"file\": \"defs/a b.vesk.xml\", \"line\": 3, \"rule\": \"repeated-field\", "
            "\"message\": \"second \\\"Ext\\\" ignored\"}\n"
            "{\"file\": \"defs/c.vesk.xml\", \"line\": 1, \"rule\": \"no-element-text\", "
            "\"message\": \"x\\u0001y\"}\n");
  // A backslash separates a path's parts only on Windows; elsewhere it is a byte of the name.
  const std::string sarif = LintSarif(report, "defs\\", "defs", "9.9");
#ifdef _WIN32
  const std::string uri = "defs/a%20b.vesk.xml";
#else
  const std::string uri = "defs%5Ca%20b.vesk.xml";
#endif
  EXPECT_NE(
      sarif.find("{\"ruleId\": \"repeated-field\", \"ruleIndex\": 7, \"level\": "
                 "\"warning\", \"message\": {\"text\": \"second \\\"Ext\\\" ignored\"}, "
                 "\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"" +
                 uri + "\"}, \"region\": {\"startLine\": 3}}}]}"),
      std::string::npos)
      << sarif;
  EXPECT_NE(sarif.find("\"version\": \"9.9\""), std::string::npos);

  const LintReport none;
  EXPECT_EQ(LintJson(none, "", "defs"),
            "{\"file\": \"defs\", \"line\": null, \"rule\": \"no-definition-file\", \"message\": "
            "\"no definition file (*.vesk.xml): the packer writes no package\"}\n");
  const std::string empty = LintSarif(none, "", "defs", "1");
  EXPECT_NE(empty.find("{\"artifactLocation\": {\"uri\": \"defs\"}}"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("region"), std::string::npos);
}

}  // namespace
}  // namespace polderix
