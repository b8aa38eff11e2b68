/*
 * Feeds chunked packages and single DEF chunks to the checker and pins down which byte offset it
 * reports as the first fault. Valid inputs come first; after them, a fresh copy of the example
 * package gets one small edit per case, is cut short or lengthened, and hand-built DEF chunks
 * break one rule at a time. Expected offsets count from the start of the buffer passed in, so they
 * depend on the exact byte layout of the example package and of the constants below.
 */
#include "package/check.h"

#include <gtest/gtest.h>

#include <string>

#include "package/format.h"
#include "package_test_util.h"

namespace polderix {
namespace {

// DATA starts at offset 8 and its payload at 16. With the 10 bytes of kNoPatterns, INFO starts at
// 26 and its records at 34; the offsets expected from single chunks build on this.
std::string Def(const std::string& data, const std::string& info) {
  return MakeChunk("DEF ", MakeChunk("DATA", data) + MakeChunk("INFO", info));
}

const std::string kNoPatterns = Hex("50415454 02000000 0000");
// The two records take 7 + 6 = 13 bytes, so the closing zero makes the INFO payload even. The pad
// byte is part of the payload and counts in the chunk's length.
const std::string kTypeAndExt = Hex("54595045 0100 41 45585420 0000 00");  // "A", pad

TEST(CheckTest, AcceptsWellFormedPackages) {
  ExpectValidPackage(ExamplePackage());
  ExpectValidPackage(ExampleStripPackage());
  // A package with no definitions is valid: the count in DEFN is 0 and DEFS is empty.
  ExpectValidPackage(
      Hex("52494646 18000000 5645534B 4445464E 04000000 00000000 "
          "44454653 00000000"));
  ExpectValidDef(EmptyDefChunk);
  ExpectValidDef(Def(kNoPatterns, kTypeAndExt));
  // A pattern that ends exactly at the front block's end.
  std::string package = ExamplePackage();
  package.replace(58, 2, Hex("FD07"));
  // The position becomes 0x07FD = 2045, and with the pattern's 3 bytes it ends at 2048. The next
  // test uses 2046, one byte too far.
  ExpectValidPackage(package);
}

TEST(CheckTest, FirstFaultOfTheWorkedExampleIsFound) {
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    // Where the checker notices the fault, which can lie after the edit. A DATA length of 0x23
    // ends the payload at 48 + 35 = 83, so the INFO identifier is missed there; HOME written at
    // 121 is accepted itself, but puts the record at 143 out of order.
    int64_t fault;
  } cases[] = {
      {"RIFF identifier", 0, "RIFX", 0},
      {"RIFF length beyond the file", 4, Hex("93"), 4},
      {"form type", 8, "VESX", 8},
      {"DEFN identifier", 12, "DEFX", 12},
      {"DEFN length", 16, Hex("05"), 16},
      {"definition count", 20, Hex("02"), 20},
      {"DEFS identifier", 24, "DEFX", 24},
      {"DEFS length", 28, Hex("7B"), 28},
      {"DEF identifier", 32, "DEF_", 32},
      {"DEF length beyond DEFS", 36, Hex("73"), 36},
      {"DEF length too short for its INFO", 36, Hex("71"), 88},
      {"DATA identifier", 40, "DATX", 40},
      {"DATA length without its pad byte", 44, Hex("23"), 83},
      {"PATT identifier", 48, "PATX", 48},
      {"PATT length beyond its patterns", 52, Hex("0A"), 65},
      {"pattern count beyond the patterns", 56, Hex("02"), 65},
      {"pattern beyond the front block", 58, Hex("FE07"), 58},
      {"negative position", 58, Hex("FFFF"), 58},
      {"pattern length beyond PATT", 60, Hex("04"), 60},
      {"STRN identifier", 65, "STRX", 65},
      {"STRN length beyond its strings", 69, Hex("0B"), 83},
      {"string count 0", 73, Hex("00"), 73},
      {"string length beyond STRN", 75, Hex("05"), 75},
      {"DATA pad byte not zero", 83, Hex("01"), 83},
      {"INFO identifier", 84, "INFX", 84},
      {"TYPE not first", 92, "TYPX", 92},
      {"EXT not second", 112, "MIME", 112},
      {"value length beyond INFO", 96, Hex("FF"), 96},
      {"unknown tag", 121, "NAMX", 121},
      {"tag out of order", 121, "HOME", 143},
      {"tag before an earlier one", 143, "TAG ", 143},
      {"FNUM value not of 4 bytes", 147, Hex("03"), 147},
      {"INFO pad byte not zero", 153, Hex("01"), 153},
  };
  for (const Case& c : cases) {
    // Each case starts from a new copy, and the replacement overwrites as many bytes as it brings,
    // so edits neither add up nor shift later offsets.
    std::string package = ExamplePackage();
    package.replace(c.at, c.bytes.size(), c.bytes);
    const Result check = CheckPackage(package);
    EXPECT_FALSE(check) << c.what;
    EXPECT_EQ(check.Offset, c.fault) << c.what << ": " << check.Message;
    EXPECT_FALSE(check.Message.empty()) << c.what;
  }
}

TEST(CheckTest, EveryCutOrLengthenedPackageFails) {
  const std::string package = ExamplePackage();
  for (size_t size = 0; size < package.size(); ++size) {
    EXPECT_FALSE(CheckPackage(package.substr(0, size))) << size;
  }
  // An incomplete or wrong identifier is reported at 0. Once RIFF is whole, a missing length, or
  // one that disagrees with the buffer's size, is reported at 4.
  EXPECT_EQ(CheckPackage("RIF").Offset, 0);
  EXPECT_EQ(CheckPackage("RIFX").Offset, 0);
  EXPECT_EQ(CheckPackage("RIFF").Offset, 4);
  EXPECT_EQ(CheckPackage(package.substr(0, 100)).Offset, 4);
  std::string longer = package + std::string(1, '\0');
  EXPECT_EQ(CheckPackage(longer).Offset, 4);
  // With both outer lengths grown to match, the byte is a DEF chunk too short for its header.
  longer[4] = static_cast<char>(0x93);
  // DEFS now ends at 32 + 123 = 155, leaving one byte after the DEF chunk that ends at 154.
  longer[28] = static_cast<char>(0x7B);
  EXPECT_EQ(CheckPackage(longer).Offset, 154);
}

TEST(CheckTest, FaultsOfSingleDefChunks) {
  struct Case {
    const char* what;
    std::string chunk;
    int64_t fault;
  } cases[] = {
      {"bytes after the chunk", std::string(EmptyDefChunk) + "x", 24},
      {"empty DATA with INFO records", Def("", kTypeAndExt), 16},
      {"DATA with INFO empty", Def(kNoPatterns, ""), 34},
      {"pad byte after an even DATA payload", Def(kNoPatterns + std::string(1, '\0'), kTypeAndExt),
       26},
      {"odd DATA payload without its pad byte",
       Def(Hex("50415454 07000000 0100 0000 0100 AA"), kTypeAndExt), 31},
      {"odd INFO payload without its pad byte",
       Def(kNoPatterns, Hex("54595045 0100 41 45585420 0000")), 47},
      {"no EXT record", Def(kNoPatterns, Hex("54595045 0100 41 00")), 41},
      {"TAG value of 5 bytes",
       Def(kNoPatterns, Hex("54595045 0000 45585420 0000 54414720 0500 0102030405 00")), 50},
      {"the same tag twice",
       Def(kNoPatterns, Hex("54595045 0000 45585420 0000 4D494D45 0000 4D494D45 0000")), 52},
      {"bytes after the INFO chunk", Def(kNoPatterns, kTypeAndExt) + "zz", 48},
  };
  // The lengths of the last case's DEF chunk cover the two extra bytes.
  std::string& spill = cases[std::size(cases) - 1].chunk;
  // The low length byte goes from 40 to 42 without a carry. Left at 40, the extra bytes would lie
  // outside the chunk, as in the first case. This case has to stay last in the table, since it is
  // found by position.
  spill[4] = static_cast<char>(spill[4] + 2);
  for (const Case& c : cases) {
    const Result check = CheckDefChunk(c.chunk);
    EXPECT_FALSE(check) << c.what;
    EXPECT_EQ(check.Offset, c.fault) << c.what << ": " << check.Message;
  }
}

}  // namespace
}  // namespace polderix
