/*
 * Encodes small hand-built element tables into DEF chunks and compares the chunk, the captured
 * console text and the number of key waits with what is expected. A table is a list of path and
 * value pairs in document order; the fixture's Encode turns it into an ElementTable, runs
 * EncodeAndShow on a captured console and hands back the chunk, after which Output and Waits
 * describe that same run. SplitDef takes a chunk apart, so that a test can look at the INFO
 * records, the patterns or the strings alone. Encoding again resets the capture, so a test has to
 * read Output and Waits first. The last test does without the fixture and calls EncodeDefinition
 * directly, to check that a reused result carries nothing over.
 */
#include "package/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/format.h"
#include "package_test_util.h"

namespace polderix {
namespace {

// Paths are matched with their letter case: an entry \Vesk\Info\Filetype does not count as a file
// type in the tests below.
const std::string kType = "\\Vesk\\Info\\FileType";
const std::string kExt = "\\Vesk\\Info\\Ext";
const std::string kMime = "\\Vesk\\Info\\Mime";
const std::string kTag = "\\Vesk\\Info\\ExtraInfo\\Tag";
const std::string kBytes = "\\Vesk\\FrontBlock\\Pattern\\Bytes";
const std::string kPos = "\\Vesk\\FrontBlock\\Pattern\\Pos";
const std::string kString = "\\Vesk\\GlobalStrings\\String";
const std::string kUser = "\\Vesk\\Info\\User";
const std::string kRem = "\\Vesk\\Info\\ExtraInfo\\Rem";
const std::string kRefUrl = "\\Vesk\\Info\\ExtraInfo\\RefURL";
const std::string kFileNum = "\\Vesk\\General\\FileNum";
const std::string kMail = "\\Vesk\\Info\\E-Mail";
const std::string kHome = "\\Vesk\\Info\\Home";

const std::string kName = "t.vesk.xml";

// What ShowProgress writes for a file type (the capture has no cursor moves).
std::string Progress(const std::string& type) {
  // Padding before cutting gives exactly 60 bytes whatever the length: "ZIP" gets 57 blanks, and a
  // type of 75 bytes keeps its first 60.
  return (type + std::string(60, ' ')).substr(0, 60);
}

std::string PosWarning() {
  return "* Warn: <Pos> missing in " + kName + "\r\n";
}

std::string TooLargeWarning() {
  return "* Warn: Field too large in " + kName + "\r\n";
}

// Numeric INFO values are compared as their four raw bytes, low byte first: 255 is FF 00 00 00 and
// -7 is F9 FF FF FF.
std::string Le32Of(int32_t v) {
  std::string s;
  AppendLe32(s, v);
  return s;
}

using Info = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture for each TEST_F, but one test may encode many times, so the
// capture is reset per encoding and not per test.
class EncoderTest : public ::testing::Test {
 protected:
  // Encodes the entries as a table read with n entries (-1: as many as there are); every
  // chunk must pass the structural check.
  std::string Encode(const Entries& entries, bool strip = false, const std::string& name = kName,
                     int32_t n = -1, StartFault start = StartFault::None) {
    // The tests compare the whole output, so text from an earlier encoding in the same test must
    // not stand in front of the new text.
    console_.Sink.clear();
    // The console's count of key waits is not reset, so its value before the run is kept and Waits
    // gives the difference: a count that goes from 3 to 4 is reported as 1.
    waitsBefore_ = console_.Screen.KeyWaits();
    const ElementTable table = MakeTable(entries);
    // An explicit 0 has to get past this line unchanged, because it stands for a reader that
    // failed even when the table still holds entries. That is why the default is -1.
    if (n < 0) n = static_cast<int32_t>(entries.size());
    const std::string chunk = EncodeAndShow(console_, name, table, n, strip, start);
    ExpectValidDef(chunk);
    return chunk;
  }
  // This refers to the live sink, so the next Encode changes what it shows. A test that compares
  // the output of two runs has to copy the first one.
  const std::string& Output() const { return console_.Sink; }
  int Waits() const { return console_.Screen.KeyWaits() - waitsBefore_; }

 private:
  ConsoleCapture console_;
  int waitsBefore_ = 0;
};

TEST_F(EncoderTest, WorkedExampleShowsOnlyTheProgressField) {
  for (bool strip : {false, true}) {
    const std::string chunk = Encode(ExampleEntries(), strip, "example.vesk.xml");
    // The first 32 bytes of a package lie before its first DEF chunk: the RIFF header with its
    // form type (12), the whole DEFN chunk (12) and the DEFS header (8).
    EXPECT_EQ(chunk, (strip ? ExampleStripPackage() : ExamplePackage()).substr(32));
    EXPECT_EQ(Output(), Progress("Example format"));
    EXPECT_EQ(Waits(), 0);
  }
}

// The checks have an order that the cases pin down. A count of 0 is reported as a parse failure
// even with a start fault set; then the first path is judged, where a start fault chooses the
// reason given; then the file type is looked for. No progress field is written in these cases, and
// the last one shows that the odd Bytes and Pos texts of a definition without a file type draw no
// warnings.
TEST_F(EncoderTest, UnusableDefinitionsGiveTheEmptyChunk) {
  const std::string none = "* Warn: No definition in " + kName;
  struct Case {
    const char* what;
    Entries entries;
    int32_t n;
    StartFault start;
    std::string output;
  } cases[] = {
      {"reader failed, stale table not looked at",
       {{kType, "Old"}},
       0,
       StartFault::BareLineFeed,
       "* Warn: Unable to parse file " + kName + "\r\n"},
      {"reader failed, empty table",
       {},
       0,
       StartFault::None,
       "* Warn: Unable to parse file " + kName + "\r\n"},
      {"first entry outside every element",
       {{"", "\n"}, {kType, "ZIP"}},
       2,
       StartFault::None,
       none + " (it does not begin with <Vesk>)\r\n"},
      {"bare LF line ends",
       {{"", "\n"}, {kType, "ZIP"}},
       2,
       StartFault::BareLineFeed,
       none + " (bare LF line ends: CR LF is needed)\r\n"},
      {"a byte-order mark",
       {{"", "\xEF\xBB\xBF"}, {kType, "ZIP"}},
       2,
       StartFault::ByteOrderMark,
       none + " (a byte-order mark before <?xml)\r\n"},
      {"first path shorter than \\Vesk",
       {{"\\Ves", "x"}, {kType, "ZIP"}},
       2,
       StartFault::None,
       none + " (it does not begin with <Vesk>)\r\n"},
      {"first path in lower case",
       {{"\\vesk\\Info\\FileType", "ZIP"}, {kType, "ZIP"}},
       2,
       StartFault::None,
       none + " (it does not begin with <Vesk>)\r\n"},
      {"no FileType",
       {{kExt, "ZIP"}, {"\\Vesk\\Info\\Filetype", "ZIP"}, {kBytes, "5 0"}, {kPos, "x"}},
       4,
       StartFault::None,
       none + " (no <FileType>)\r\n"},
  };
  for (const Case& c : cases) {
    // Strip mode must make no difference here: the empty chunk has no INFO records to leave out.
    for (bool strip : {false, true}) {
      EXPECT_EQ(Encode(c.entries, strip, kName, c.n, c.start), std::string(EmptyDefChunk))
          << c.what;
      EXPECT_EQ(Output(), c.output) << c.what;
      EXPECT_EQ(Waits(), 0) << c.what;
    }
  }
}

TEST_F(EncoderTest, FirstPathNeedsOnlyTheVeskPrefix) {
  // Root text (path \Vesk) before the file type is a valid first entry.
  const std::string chunk = Encode({{"\\Vesk", "x"}, {kType, "ZIP"}});
  // EXT is expected with an empty value although the table has no such entry.
  EXPECT_EQ(SplitDef(chunk).Info, (Info{{"TYPE", "ZIP"}, {"EXT ", ""}, {"NAME", kName}}));
}

TEST_F(EncoderTest, FileTypeRecordAndProgressField) {
  // With two file types the first one is taken, both for the TYPE record and for the progress
  // field.
  const std::string chunk = Encode({{kType, "First"}, {kType, "Second"}});
  EXPECT_EQ(SplitDef(chunk).Info.front(), (std::pair<std::string, std::string>{"TYPE", "First"}));
  EXPECT_EQ(Output(), Progress("First"));

  // The byte E9 is the 60th, so it is the last one shown. The cut affects the display alone; the
  // TYPE record keeps the text in full.
  const std::string longType = std::string(59, 'L') + "\xE9" + "beyond the field";
  const DefParts parts = SplitDef(Encode({{kType, longType}}));
  EXPECT_EQ(parts.Info.front().second, longType);
  EXPECT_EQ(Output(), longType.substr(0, 60));
}

TEST_F(EncoderTest, ExtIsAlwaysWrittenMimeOnlyWhenPresent) {
  std::string chunk = Encode({{kType, "A"}});
  EXPECT_EQ(SplitDef(chunk).Info, (Info{{"TYPE", "A"}, {"EXT ", ""}, {"NAME", kName}}));
  // The record itself: "EXT " and a zero length.
  EXPECT_NE(chunk.find(Hex("45585420 0000")), std::string::npos);

  // Mime stands first in the table and still comes third in the chunk. Strip mode drops the NAME
  // record that the chunk above had.
  chunk = Encode({{kMime, "application/x-a"}, {kType, "A"}, {kExt, "A1"}}, true);
  EXPECT_EQ(SplitDef(chunk).Info,
            (Info{{"TYPE", "A"}, {"EXT ", "A1"}, {"MIME", "application/x-a"}}));
}

// Halves round to the even neighbour, so 12.5 gives 12 while 13.5 gives 14. The prefix &H marks
// hexadecimal, an exponent is understood, and text with no number in it gives 0. The same text
// goes into Tag, Pos and FileNum to show that all three are read alike.
TEST_F(EncoderTest, NumbersAreParsedAndRounded) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {{"12.5", 12}, {"13.5", 14}, {"&H10", 16}, {"abc", 0}, {"1e3", 1000}};
  for (const Case& c : cases) {
    const DefParts parts = SplitDef(
        Encode({{kType, "N"}, {kTag, c.text}, {kBytes, "AA"}, {kPos, c.text}, {kFileNum, c.text}}));
    // Without a Mime the records are TYPE, EXT, TAG, NAME and FNUM, which puts Tag at index 2 and
    // FileNum at index 4.
    EXPECT_EQ(parts.Info[2], (std::pair<std::string, std::string>{"TAG ", Le32Of(c.value)}))
        << c.text;
    EXPECT_EQ(parts.Info[4], (std::pair<std::string, std::string>{"FNUM", Le32Of(c.value)}))
        << c.text;
    // One pattern is expected: its count, its position, its length and its byte. For "13.5" that
    // makes 0100 0E00 0100 AA.
    std::string patt = Hex("0100");
    AppendLe16(patt, c.value);
    EXPECT_EQ(parts.Patt, patt + Hex("0100 AA")) << c.text;
  }
  // A negative Tag is stored as it is.
  EXPECT_EQ(SplitDef(Encode({{kType, "N"}, {kTag, "-7"}})).Info[2].second, Hex("F9FFFFFF"));
}

TEST_F(EncoderTest, HexadecimalTextIsTakenInPairs) {
  // The text with a zero byte needs its explicit length, or the string would end at that byte. Its
  // literal is written in two pieces because \0 followed directly by 1 would be read as the single
  // octal escape \01.
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"455846", "455846"},
      {"4d5A", "4D5A"},   // either letter case
      {"4D5", "4D"},      // an odd last character is ignored
      {"4", ""},          // no pair: a pattern of length 0, still written
      {"4D 5A", "4D00"},  // no skipping of blanks: " 5" is worth 0, the A is odd
      {"G1", "00"},       // a pair whose first character is no digit is worth 0
      {"1G2h", "0102"},   // the digits up to the first non-digit
      {"fF00", "FF00"},
      {std::string("0\0"
                   "1F",
                   4),
       "001F"},
  };
  for (const Case& c : cases) {
    const DefParts parts = SplitDef(Encode({{kType, "H"}, {kBytes, c.text}, {kPos, "5"}}));
    std::string patt = Hex("0100 0500");
    // The expected bytes are themselves written as hexadecimal text, two characters to a byte, so
    // "4D5A" stands for a pattern of length 2.
    AppendLe16(patt, static_cast<int32_t>(c.bytes.size() / 2));
    EXPECT_EQ(parts.Patt, patt + Hex(c.bytes)) << c.text;
    // Anything but hexadecimal digits is packed otherwise than written, and said so.
    const bool hex = c.text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // The warning depends on the characters and not on their number: "4D5" loses its last digit
    // without a warning, whereas "4D 5A" gets one for the blank.
    EXPECT_EQ(Output(),
              Progress("H") + (hex ? "" : "* Warn: <Bytes> not hexadecimal in " + kName + "\r\n"))
        << c.text;
  }
}

// Position plus length may reach 2048 but not pass it: 2040 + 8 fits, 2041 + 8 does not. The first
// pattern that does not fit ends the walk, so BB at position 0 is left out as well although it
// would fit by itself.
TEST_F(EncoderTest, PatternsMustLieWithinTheFrontBlock) {
  const std::string eight = "0102030405060708";
  const std::string past = "* Warn: Pattern past byte 2048 left out in " + kName + "\r\n";
  struct Case {
    const char* what;
    Entries entries;
    // The whole PATT payload in little-endian order: the pattern count, then position, length and
    // bytes for each pattern. Position 2040 is 07F8 in hexadecimal and so appears as F807.
    std::string patt;
    // Cases that leave this out expect no warning. A negative position ends the walk silently,
    // while one past the front block is reported.
    std::string warning = "";
  } cases[] = {
      {"2040 + 8 accepted",
       {{kType, "F"}, {kBytes, eight}, {kPos, "2040"}, {kBytes, "AA"}, {kPos, "0"}},
       Hex("0200 F807 0800 0102030405060708 0000 0100 AA")},
      {"2041 + 8 ends the walk",
       {{kType, "F"},
        {kBytes, "AA"},
        {kPos, "1"},
        {kBytes, eight},
        {kPos, "2041"},
        {kBytes, "BB"},
        {kPos, "0"}},
       Hex("0100 0100 0100 AA"),
       past},
      {"2048 bytes at 0 accepted",
       {{kType, "F"}, {kBytes, std::string(4096, 'E')}, {kPos, "0"}},
       Hex("0100 0000 0008") + std::string(2048, '\xEE')},
      {"2049 bytes at 0 dropped",
       {{kType, "F"}, {kBytes, std::string(4098, 'E')}, {kPos, "0"}},
       Hex("0000"),
       past},
      // Mended: a negative position would be stored as its low 16 bits.
      {"a negative position ends the walk",
       {{kType, "F"},
        {kBytes, "AA"},
        {kPos, "2"},
        {kBytes, "BB"},
        {kPos, "-1"},
        {kBytes, "CC"},
        {kPos, "4"}},
       Hex("0100 0200 0100 AA")},
      {"a position too large for 32 bits ends the walk",
       {{kType, "F"}, {kBytes, "BB"}, {kPos, "1e10"}},
       Hex("0000"),
       past},
      {"-0.5 rounds to position 0",
       {{kType, "F"}, {kBytes, "BB"}, {kPos, "-0.5"}},
       Hex("0100 0000 0100 BB")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitDef(Encode(c.entries)).Patt, c.patt) << c.what;
    EXPECT_EQ(Output(), Progress("F") + c.warning) << c.what;
    EXPECT_EQ(Waits(), 0) << c.what;
  }
}

// The search for a Pos runs on past other elements, another Bytes included. In the second case BB
// therefore takes the position 3 that stands after CC, and CC itself is not written. When the
// search finds no Pos, the user is warned and has to press a key, but the patterns packed up to
// then are kept.
TEST_F(EncoderTest, EveryBytesPairsWithTheFirstPosAfterIt) {
  struct Case {
    const char* what;
    Entries entries;
    std::string patt;
    // An empty text means that no STRN payload is expected, as opposed to one with a count of 0.
    std::string strn;
    std::string warning;
    int waits;
  } cases[] = {
      {"the last pattern lacks its Pos, a string follows",
       {{kType, "P"},
        {kBytes, "AA"},
        {kPos, "1"},
        {kBytes, "BB"},
        {kPos, "2"},
        {kBytes, "CC"},
        {kString, "s"}},
       Hex("0200 0100 0100 AA 0200 0100 BB"),
       Hex("0100 01000000 53"),
       PosWarning(),
       1},
      {"only the middle pattern lacks its Pos",
       {{kType, "P"}, {kBytes, "AA"}, {kPos, "1"}, {kBytes, "BB"}, {kBytes, "CC"}, {kPos, "3"}},
       Hex("0200 0100 0100 AA 0300 0100 BB"),
       "",
       "",
       0},
      {"Pos before Bytes; the last Bytes is the last element and is not searched",
       {{kType, "P"},
        {kPos, "1"},
        {kBytes, "AA"},
        {kPos, "2"},
        {kBytes, "BB"},
        {kPos, "3"},
        {kBytes, "CC"}},
       Hex("0200 0200 0100 AA 0300 0100 BB"),
       "",
       "",
       0},
      {"a lone Bytes", {{kType, "P"}, {kBytes, "AA"}}, Hex("0000"), "", PosWarning(), 1},
  };
  for (const Case& c : cases) {
    const DefParts parts = SplitDef(Encode(c.entries));
    EXPECT_EQ(parts.Patt, c.patt) << c.what;
    EXPECT_EQ(parts.Strn, c.strn) << c.what;
    EXPECT_EQ(Output(), Progress("P") + c.warning) << c.what;
    EXPECT_EQ(Waits(), c.waits) << c.what;
  }
}

// What a definition's patterns pack otherwise than written, each kind said once, at the first
// pattern that shows it, in the order the walk meets them (a pattern's Pos before its bytes);
// a Bytes without a Pos ends them. The strings after them are packed as before.
TEST_F(EncoderTest, PatternWarningsComeOnceEachInTheOrderMet) {
  const std::string notHex = "* Warn: <Bytes> not hexadecimal in " + kName + "\r\n";
  const std::string notNumber = "* Warn: <Pos> not a number in " + kName + "\r\n";
  const std::string past = "* Warn: Pattern past byte 2048 left out in " + kName + "\r\n";
  struct Case {
    const char* what;
    // Just the pattern entries; the loop below adds the file type in front of them and a string
    // behind.
    Entries patterns;
    std::string warnings;
    int waits;
  } cases[] = {
      {"sound texts", {{kBytes, "4d5A"}, {kPos, "&H10"}, {kBytes, "00"}, {kPos, "1.5"}}, "", 0},
      {"spaced bytes, twice",
       {{kBytes, "FF D8"}, {kPos, "0"}, {kBytes, "FF-D8"}, {kPos, "4"}},
       notHex,
       0},
      {"Pos texts that are not wholly a number",
       {{kBytes, "AA"},
        {kPos, "0x10"},
        {kBytes, "BB"},
        {kPos, "12abc"},
        {kBytes, "CC"},
        {kPos, "x"}},
       notNumber,
       0},
      {"a pattern's Pos before its bytes, a later kind after",
       {{kBytes, "AA"}, {kPos, "1"}, {kBytes, "B B"}, {kPos, "2e"}, {kBytes, "CC"}, {kPos, "x"}},
       notNumber + notHex,
       0},
      {"bytes first, then a Pos",
       {{kBytes, "A A"}, {kPos, "1"}, {kBytes, "BB"}, {kPos, "x"}},
       notHex + notNumber,
       0},
      {"the Pos of the pattern past the front block, then the pattern",
       {{kBytes, "AA"}, {kPos, "3000z"}, {kBytes, "B B"}, {kPos, "0"}},
       notNumber + past,
       0},
      {"the bytes of a pattern left out are not packed",
       {{kBytes, "A A"}, {kPos, "2048"}},
       past,
       0},
      {"next to a Bytes without a Pos, which ends the walk",
       {{kBytes, "A A"}, {kPos, "1"}, {kBytes, "BB"}, {kPos, "2"}, {kBytes, "CC"}},
       notHex + PosWarning(),
       1},
      {"a negative position ends the walk without a warning of its own",
       {{kBytes, "AA"}, {kPos, "-1x"}, {kBytes, "B B"}, {kPos, "0"}},
       notNumber,
       0},
  };
  for (const Case& c : cases) {
    for (bool strip : {false, true}) {
      Entries entries = {{kType, "W"}};
      for (const auto& [path, value] : c.patterns) entries.emplace_back(path, value);
      // This string does two jobs. It shows that the strings are packed however the pattern walk
      // ended, and it keeps a trailing Bytes from being the last element, so that the search for
      // its Pos does take place.
      entries.emplace_back(kString, "s");
      const std::string chunk = Encode(entries, strip);
      EXPECT_EQ(Output(), Progress("W") + c.warnings) << c.what;
      EXPECT_EQ(Waits(), c.waits) << c.what;
      EXPECT_EQ(SplitDef(chunk).Strn, Hex("0100 01000000 53")) << c.what;
    }
  }
}

TEST_F(EncoderTest, StringsAreUpperCasedWithZeroBytesForApostrophes) {
  // The strings stand before the file type, between a Bytes and its Pos, and at the end.
  // Upper-casing touches a to z alone: the bytes E9 and 01 stay as they are, and so do the
  // backquote and the brace, the direct neighbours of a and z. An apostrophe becomes a zero byte
  // and still counts in the length, so "it's" has length 4.
  const DefParts parts = SplitDef(Encode({{kString, "it's"},
                                          {kType, "S"},
                                          {kString, "\xE9t\xE9 Mixed\x01"},
                                          {kBytes, "AA"},
                                          {kString, "`az{''"},
                                          {kPos, "0"},
                                          {kString, "Z"}}));
  // Found wherever they stand, in document order.
  EXPECT_EQ(parts.Strn, Hex("0400") + Hex("04000000 49540053") +
                            Hex("0A000000 E954E920 4D49584544 01") + Hex("06000000 60415A7B0000") +
                            Hex("01000000 5A"));
  // The string between Bytes and Pos does not disturb their pairing.
  EXPECT_EQ(parts.Patt, Hex("0100 0000 0100 AA"));
}

TEST_F(EncoderTest, StringsWithoutPatternsStillHaveTheEmptyPatt) {
  // Offset 8 skips the DEF header, and 34 is the DATA header of 8 plus its payload of 26 (1A in
  // hexadecimal). STRN takes 16 of those: a header of 8, a count of 2, a length of 4 and the two
  // letters.
  const std::string chunk = Encode({{kType, "S"}, {kString, "ab"}});
  // DATA: PATT with count 0, then STRN; 10 + 16 bytes need no pad byte.
  EXPECT_EQ(chunk.substr(8, 34),
            Hex("44415441 1A000000 50415454 02000000 0000 5354524E 08000000 0100 02000000 4142"));
  // Neither pattern nor string: PATT alone.
  EXPECT_EQ(Encode({{kType, "S"}}).substr(8, 18), Hex("44415441 0A000000 50415454 02000000 0000"));
}

TEST_F(EncoderTest, InfoRecordsInTheirFixedOrderAndStripMode) {
  // The entries are deliberately out of order, with Home first and Ext near the end, so records
  // written in document order would fail the comparison.
  const Entries entries = {
      {kHome, "http://home"}, {kMail, "m@x"},  {kFileNum, "&HFF"}, {kRefUrl, "http://ref"},
      {kRem, "remark"},       {kUser, "user"}, {kTag, "9"},        {kType, "Order"},
      {kMime, "a/b"},         {kExt, "ORD"},   {kBytes, "AA"}};
  // The first path does not begin with \Vesk\Info, it only has to begin with \Vesk.
  const DefParts full = SplitDef(Encode(entries, false));
  // A copy, because the strip-mode encoding below clears the sink that Output refers to.
  const std::string fullOutput = Output();
  EXPECT_EQ(full.Info, (Info{{"TYPE", "Order"},
                             {"EXT ", "ORD"},
                             {"MIME", "a/b"},
                             {"TAG ", Le32Of(9)},
                             {"NAME", kName},
                             {"USER", "user"},
                             {"REM ", "remark"},
                             {"RURL", "http://ref"},
                             {"FNUM", Le32Of(255)},
                             {"MAIL", "m@x"},
                             {"HOME", "http://home"}}));
  const DefParts strip = SplitDef(Encode(entries, true));
  EXPECT_EQ(strip.Info,
            (Info{{"TYPE", "Order"}, {"EXT ", "ORD"}, {"MIME", "a/b"}, {"TAG ", Le32Of(9)}}));
  // The same progress field and warnings (the last Bytes lacks its Pos) in both modes.
  EXPECT_EQ(fullOutput, Progress("Order") + PosWarning());
  EXPECT_EQ(Output(), fullOutput);
  // Strip mode leaves out INFO records and nothing else, so the patterns have to be identical.
  EXPECT_EQ(strip.Patt, full.Patt);
}

// Mended: a value or count its 16-bit field cannot hold refuses the whole definition.
TEST_F(EncoderTest, FieldTooLargeForSixteenBitsRefusesTheDefinition) {
  // 65536 is the first length that 16 bits cannot hold; as a 16-bit field it would wrap to 0.
  // 65535 is the largest that fits.
  const std::string big(65536, 'v');
  const std::string most(65535, 'v');
  struct Case {
    const char* what;
    Entries entries;
    bool strip;
    std::string name;
    bool refused;
  } cases[] = {
      {"Mime of 65535 bytes", {{kType, "W"}, {kMime, most}}, false, kName, false},
      {"Mime of 65536 bytes", {{kType, "W"}, {kMime, big}}, false, kName, true},
      {"Ext of 65536 bytes", {{kType, "W"}, {kExt, big}}, true, kName, true},
      {"Rem of 65536 bytes", {{kType, "W"}, {kRem, big}}, false, kName, true},
      {"Rem of 65536 bytes, dropped in strip mode",
       {{kType, "W"}, {kRem, big}},
       true,
       kName,
       false},
      {"Home of 65536 bytes", {{kType, "W"}, {kHome, big}}, false, kName, true},
      {"file name of 65536 bytes", {{kType, "W"}}, false, big, true},
      {"file name of 65536 bytes in strip mode", {{kType, "W"}}, true, big, false},
      {"a string of 65536 bytes has a 32-bit length",
       {{kType, "W"}, {kString, big}},
       false,
       kName,
       false},
  };
  for (const Case& c : cases) {
    const std::string chunk = Encode(c.entries, c.strip, c.name);
    // What counts is whether the value would be written: a huge Rem or file name is harmless in
    // strip mode, which drops those records, while an Ext that is too long refuses the definition
    // there too.
    EXPECT_EQ(chunk == EmptyDefChunk, c.refused) << c.what;
    // The progress field comes before a refusal, so it is expected in both outcomes. The warning
    // is spelled out because the file name differs between cases, and TooLargeWarning uses kName.
    EXPECT_EQ(Output(),
              Progress("W") + (c.refused ? "* Warn: Field too large in " + c.name + "\r\n" : ""))
        << c.what;
    EXPECT_EQ(Waits(), 0) << c.what;
  }

  const std::string longType(65536, 'T');
  // The TYPE record is under the same limit, although the progress field has already shown the
  // first 60 bytes of the type.
  EXPECT_EQ(Encode({{kType, longType}}), std::string(EmptyDefChunk));
  EXPECT_EQ(Output(), longType.substr(0, 60) + TooLargeWarning());
}

TEST_F(EncoderTest, TooManyPatternsOrStringsRefuseTheDefinition) {
  // The counts of patterns and of strings are 16-bit fields as well, so these are the last count
  // that fits and the first that does not.
  for (int32_t count : {65535, 65536}) {
    Entries patterns = {{kType, "C"}};
    Entries strings = {{kType, "C"}};
    for (int32_t i = 0; i < count; ++i) {
      // One digit makes no pair, so the pattern carries no bytes and lies within the front block
      // at position 0. That leaves the count as the sole reason for a refusal.
      patterns.emplace_back(kBytes, "4");  // a pattern of length 0
      patterns.emplace_back(kPos, "0");
      strings.emplace_back(kString, "s");
    }
    for (const Entries* entries : {&patterns, &strings}) {
      const std::string chunk = Encode(*entries, true);
      const bool refused = count > 65535;
      EXPECT_EQ(chunk == EmptyDefChunk, refused) << count;
      EXPECT_EQ(Output(), Progress("C") + (refused ? TooLargeWarning() : "")) << count;
    }
  }
}

TEST_F(EncoderTest, FieldTooLargeFollowsThePosWarning) {
  const std::string chunk =
      Encode({{kType, "B"}, {kMime, std::string(70000, 'm')}, {kBytes, "AA"}});
  EXPECT_EQ(chunk, std::string(EmptyDefChunk));
  // The patterns are still walked when an INFO value is too long: their warning and its key wait
  // come first, and the refusal follows.
  EXPECT_EQ(Output(), Progress("B") + PosWarning() + TooLargeWarning());
  EXPECT_EQ(Waits(), 1);
}

// A result encoded into again, as a worker fills the results it gets back, holds the next
// definition's chunk and notes only: whatever each kind of definition before left in it.
TEST(EncoderIntoTest, AResultEncodedIntoAgainHoldsOnlyTheNextDefinition) {
  // The number beside each table is the entry count passed on, where -1 means all of its entries.
  // The definitions end in different ways, so that between them they fill different parts of the
  // result.
  const std::vector<std::pair<Entries, int32_t>> definitions = {
      {{{kType, "A long file type of a definition"}, {kBytes, "414243"}, {kPos, "0"}}, -1},
      {{}, 0},                                                            // unparsable
      {{{"\\Other\\FileType", "X"}}, -1},                                 // no root
      {{{kExt, "E"}}, -1},                                                // no file type
      {{{kType, "W"}, {kBytes, "zz"}, {kPos, "x"}, {kBytes, "41"}}, -1},  // warnings, key wait
      {{{kType, "B"}, {kMime, std::string(70000, 'm')}}, -1},             // too large
      {{{kType, "S"}, {kString, "it's"}, {kExt, "S"}}, -1},
  };
  // All 49 ordered pairs are run, a definition followed by itself included, since what is left
  // over depends on which one came first.
  for (const auto& [before, beforeCount] : definitions) {
    for (const auto& [next, nextCount] : definitions) {
      const ElementTable first = MakeTable(before);
      const ElementTable second = MakeTable(next);
      const int32_t n1 = beforeCount < 0 ? EntryCount(first) : beforeCount;
      const int32_t n2 = nextCount < 0 ? EntryCount(second) : nextCount;
      EncodedDefinition result;
      // The first call gets a start fault that the second does not, so a reason left over from it
      // would differ from that of the fresh result.
      EncodeDefinition(kName, first, n1, StripMode::Off, StartFault::BareLineFeed, result);
      EncodeDefinition(kName, second, n2, StripMode::Off, StartFault::None, result);
      // This overload returns a new result, which serves as the reference for the reused one.
      const EncodedDefinition fresh = EncodeDefinition(kName, second, n2, StripMode::Off);
      EXPECT_EQ(result.Chunk, fresh.Chunk);
      // The notes are compared field by field, so a field added to them needs its own line here to
      // be covered.
      EXPECT_EQ(result.Notes.LineStart, fresh.Notes.LineStart);
      EXPECT_EQ(result.Notes.Unparsable, fresh.Notes.Unparsable);
      EXPECT_EQ(result.Notes.NoDefinition, fresh.Notes.NoDefinition);
      EXPECT_EQ(result.Notes.HasProgress, fresh.Notes.HasProgress);
      EXPECT_EQ(result.Notes.Progress, fresh.Notes.Progress);
      EXPECT_EQ(result.Notes.Warnings, fresh.Notes.Warnings);
      EXPECT_EQ(result.Notes.KeyWait, fresh.Notes.KeyWait);
      EXPECT_EQ(result.Notes.TooLarge, fresh.Notes.TooLarge);
    }
  }
}

}  // namespace
}  // namespace polderix
