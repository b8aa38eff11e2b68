#include "package/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "package/format.h"
#include "test_support.h"
#include "text/text.h"

namespace polderix {
namespace {

using test::Encode;
using test::ExamplePackage;
using test::Package;
using test::Table;

constexpr std::string_view kFileType = "\\Vesk\\Info\\FileType";
constexpr std::string_view kBytes = "\\Vesk\\FrontBlock\\Pattern\\Bytes";
constexpr std::string_view kPos = "\\Vesk\\FrontBlock\\Pattern\\Pos";
constexpr std::string_view kString = "\\Vesk\\GlobalStrings\\String";

TEST(LoadPackage, WorkedExampleAsAStructure) {
  const std::string bytes = ExamplePackage();
  ASSERT_EQ(bytes.size(), 154u);
  LoadedPackage package;
  const Result loaded = LoadPackage(bytes, package);
  ASSERT_TRUE(loaded) << loaded.Offset << ": " << loaded.Message;
  ASSERT_EQ(package.Definitions.size(), 1u);
  const LoadedDefinition& d = package.Definitions[0];
  EXPECT_FALSE(d.Empty);
  ASSERT_EQ(d.Patterns.size(), 1u);
  EXPECT_EQ(d.Patterns[0].Position, 0);
  EXPECT_EQ(d.Patterns[0].Bytes, "EXF");
  EXPECT_EQ(d.Strings, std::vector<std::string>{std::string("IT\0S", 4)});
  std::vector<std::string> tags;
  for (const LoadedInfo& record : d.Info) tags.push_back(record.Tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"TYPE", "EXT ", "NAME", "FNUM"}));
  EXPECT_EQ(*FindInfo(d, "TYPE"), "Example format");
  EXPECT_EQ(*FindInfo(d, "NAME"), "example.vesk.xml");
  EXPECT_EQ(InfoNumber(*FindInfo(d, "FNUM")), 3);
  EXPECT_EQ(FindInfo(d, "MIME"), nullptr);
  EXPECT_EQ(EncodePackage(package), bytes);
}

// Packages as the encoder and the assembly make them, each of which must load and re-encode
// to the same bytes.
TEST(LoadPackage, EveryEncodedPackageRoundTrips) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // 300 zero-length patterns at position 0.
  std::vector<std::pair<std::string, std::string>> manyPatterns = {{std::string(kFileType), "M"}};
  for (int i = 0; i < 300; ++i) {
    manyPatterns.emplace_back(kBytes, "4");
    manyPatterns.emplace_back(kPos, "0");
  }
  ElementTable many;
  for (const auto& [path, value] : manyPatterns) {
    many.Paths.push_back(path);
    many.Values.push_back(value);
  }
  const ElementTable full = Table({{std::string(kFileType), "Full"},
                                   {"\\Vesk\\Info\\Ext", "FUL"},
                                   {"\\Vesk\\Info\\Mime", "application/x-full"},
                                   {"\\Vesk\\Info\\ExtraInfo\\Tag", "-7"},
                                   {"\\Vesk\\Info\\User", "Someone"},
                                   {"\\Vesk\\Info\\ExtraInfo\\Rem", allBytes.substr(1)},
                                   {"\\Vesk\\Info\\ExtraInfo\\RefURL", "https://x.example/"},
                                   {"\\Vesk\\General\\FileNum", "&HFFFFFFFF"},
                                   {"\\Vesk\\Info\\E-Mail", "a@x.example"},
                                   {"\\Vesk\\Info\\Home", "https://y.example/"},
                                   {std::string(kBytes), "00FF80"},
                                   {std::string(kPos), "17"},
                                   {std::string(kBytes), "0102030405060708"},
                                   {std::string(kPos), "2040"},
                                   {std::string(kString), allBytes.substr(1)},
                                   {std::string(kString), "x"}});
  const ElementTable stringsOnly = Table(
      {{std::string(kFileType), "S"}, {std::string(kString), "'"}, {std::string(kString), "ab"}});
  const ElementTable oddPatt = Table(
      {{std::string(kFileType), "Odd"}, {std::string(kBytes), "41"}, {std::string(kPos), "1"}});
  const ElementTable evenPatt = Table(
      {{std::string(kFileType), "Even"}, {std::string(kBytes), "4142"}, {std::string(kPos), "1"}});
  const ElementTable bare = Table({{std::string(kFileType), "T"}});
  const std::string empty(EmptyDefChunk);

  const std::vector<std::vector<std::string>> packages = {
      {Encode("example.vesk.xml", test::ExampleTable())},
      {Encode("example.vesk.xml", test::ExampleTable(), true)},
      {},
      {empty, empty, empty},
      {Encode("a.vesk.xml", bare), empty, Encode("c.vesk.xml", full)},
      {Encode("full.vesk.xml", full, true)},
      {Encode("s.vesk.xml", stringsOnly), Encode("o.vesk.xml", oddPatt),
       Encode("e.vesk.xml", evenPatt)},
      {Encode("o", oddPatt, true), Encode("e", evenPatt, true), Encode("b", bare, true)},
      {Encode("many.vesk.xml", many)},
  };
  for (size_t i = 0; i < packages.size(); ++i) {
    const std::string bytes = Package(packages[i]);
    LoadedPackage package;
    const Result loaded = LoadPackage(bytes, package);
    ASSERT_TRUE(loaded) << "package " << i << ": " << loaded.Offset << ": " << loaded.Message;
    EXPECT_EQ(package.Definitions.size(), packages[i].size()) << "package " << i;
    EXPECT_EQ(EncodePackage(package), bytes) << "package " << i;
  }
}

// The bytes written in a hex file of the command-line cases: pairs of hexadecimal digits,
// "#" to the end of the line a comment.
std::string FromHexFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  std::string digits;
  for (std::string line; std::getline(in, line);) {
    for (const char c : line.substr(0, line.find('#'))) {
      if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Every whole package that a command-line case expects the packer to write (a hex file that
// starts with "RIFF" and is as long as its RIFF length says) loads and re-encodes.
TEST(LoadPackage, EveryPackageOfTheCommandLineCasesRoundTrips) {
  int packages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(POLDERIX_TESTS_DIR)) {
    if (entry.path().extension() != ".hex") continue;
    const std::string bytes = FromHexFile(entry.path());
    if (bytes.size() < 8 || bytes.substr(0, 4) != "RIFF" ||
        static_cast<uint32_t>(InfoNumber(bytes.substr(4, 4))) != bytes.size() - 8) {
      continue;
    }
    ++packages;
    LoadedPackage package;
    const Result loaded = LoadPackage(bytes, package);
    ASSERT_TRUE(loaded) << entry.path() << ": " << loaded.Offset << ": " << loaded.Message;
    EXPECT_EQ(EncodePackage(package), bytes) << entry.path();
  }
  EXPECT_GE(packages, 5);
}

// The hand-made pieces of a package, for the faults that the encoder never writes.
std::string Record(std::string_view tag, std::string_view value) {
  return std::string(tag) + Le16(Length(value)) + std::string(value);
}
std::string Def(std::string_view data, std::string_view info) {
  return MakeChunk("DEF ", MakeChunk("DATA", data) + MakeChunk("INFO", info));
}
std::string Patt(std::string_view records, int32_t count) {
  return MakeChunk("PATT", Le16(count) + std::string(records));
}
const std::string kNoPatterns = Patt("", 0);                         // 10 bytes
const std::string kInfo = Record("TYPE", "T") + Record("EXT ", "");  // 13 bytes, pad follows
const std::string kInfoPadded = kInfo + std::string(1, '\0');

std::string Patched(std::string bytes, size_t at, std::string_view with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

struct Fault {
  const char* Name;
  std::string Bytes;
  int64_t Offset;
  const char* Message;  // a part of the message
};

TEST(LoadPackage, CorruptedPackagesRejectedAtTheirOffset) {
  const std::string e = ExamplePackage();
  const std::string defn4G = Patched(Package({}), 20, "\xFF\xFF\xFF\xFF");
  // Layout of one hand-made DEF chunk: DATA payload at 48, INFO chunk at 48 + a.
  const std::vector<Fault> faults = {
      {"shorter than a chunk header", e.substr(0, 3), 0, "expected \"RIFF\", found only 3 bytes"},
      {"empty file", "", 0, "expected \"RIFF\", found the end of the file"},
      {"not RIFF", Patched(e, 0, "RIFX"), 0, "expected \"RIFF\", found \"RIFX\""},
      {"short by one byte", e.substr(0, 153), 4,
       "expected a \"RIFF\" length of at most 145 (the rest of the file), found 146"},
      {"one byte too many", e + 'x', 154, "expected the end of the file, found 1 byte more"},
      {"form type", Patched(e, 8, "VESX"), 8, "expected \"VESK\""},
      {"DEFN identifier", Patched(e, 12, "DEFX"), 12, "expected \"DEFN\""},
      {"DEFN length", Patched(e, 16, "\x08"), 16, "expected a \"DEFN\" length of 4, found 8"},
      {"count too high", Patched(e, 20, "\x02"), 20,
       "expected a definition count of 1 (the DEF chunks in DEFS), found 2"},
      {"count of 4G, no definition", defn4G, 20, "expected a definition count of 0"},
      {"DEFS identifier", Patched(e, 24, "DEFs"), 24, "expected \"DEFS\", found \"DEFs\""},
      {"DEFS length beyond RIFF", Patched(e, 28, "\x7C"), 28,
       "expected a \"DEFS\" length of at most 122"},
      {"DEFS length short of RIFF", Patched(e, 28, "\x78"), 36,
       "expected a \"DEF \" length of at most 112"},
      {"DEF identifier", Patched(e, 32, "DEF_"), 32, "expected \"DEF \", found \"DEF_\""},
      {"DEF length beyond DEFS", Patched(e, 36, "\x74"), 36, "\"DEF \" length of at most 114"},
      {"DATA identifier", Patched(e, 40, "DATa"), 40, "expected \"DATA\""},
      {"DATA length longer", Patched(e, 44, "\x26"), 86, "expected \"INFO\", found \"FO>\\x00\""},
      {"PATT identifier", Patched(e, 48, "PAT "), 48, "expected \"PATT\""},
      {"PATT length beyond DATA", Patched(e, 52, "\xC8"), 52,
       "expected a \"PATT\" length of at most 28 (the rest of the DATA chunk), found 200"},
      {"PATT length longer than its records", Patched(e, 52, "\x0A"), 65,
       "expected the end of the PATT chunk after 1 pattern, found 1 byte more"},
      {"pattern count too high", Patched(e, 56, "\x02"), 65,
       "expected pattern 2 of 2, found the end of the PATT chunk"},
      {"pattern length beyond PATT", Patched(e, 60, "\x04"), 60,
       "expected a pattern length of at most 3"},
      {"pattern outside the front block", Patched(e, 58, "\xFE\x07"), 58,
       "expected a pattern within the first 2048 bytes, found position 2046 with 3 bytes"},
      {"STRN identifier", Patched(e, 65, "STRM"), 65, "expected \"STRN\""},
      {"string count 0", Patched(e, 73, std::string("\0", 1)), 73,
       "expected a string count of at least 1, found 0"},
      {"string count too high", Patched(e, 73, "\x02"), 83, "expected string 2 of 2"},
      {"string length beyond STRN", Patched(e, 75, "\x05"), 75,
       "expected a string length of at most 4"},
      {"DATA pad byte not zero", Patched(e, 83, "\x01"), 83,
       "expected a zero pad byte, found 0x01"},
      {"INFO identifier", Patched(e, 84, "INF0"), 84, "expected \"INFO\""},
      {"INFO length beyond DEF", Patched(e, 88, "\x40"), 88, "\"INFO\" length of at most 62"},
      {"TYPE not first", Patched(e, 92, "EXT "), 92, "expected \"TYPE\", found \"EXT \""},
      {"EXT not second", Patched(e, 112, "MIME"), 112, "expected \"EXT \", found \"MIME\""},
      {"unknown tag", Patched(e, 121, "NAMX"), 121,
       "expected an INFO tag, found the unknown \"NAMX\""},
      {"tags out of order", Patched(e, 121, "HOME"), 143,
       "expected a tag after \"HOME\" in the INFO order, found \"FNUM\""},
      {"FNUM of 3 bytes", Patched(e, 147, "\x03"), 147,
       "expected a \"FNUM\" value of 4 bytes, found 3"},
      {"INFO value beyond INFO", Patched(e, 96, "\x40"), 96,
       "expected a \"TYPE\" value length of at most 56"},
      {"INFO pad byte not zero", Patched(e, 153, " "), 153, "expected a zero pad byte, found 0x20"},
      {"TAG of 2 bytes",
       Package({Def(kNoPatterns, Record("TYPE", "T") + Record("EXT ", "") + Record("TAG ", "ab") +
                                     std::string(1, '\0'))}),
       48 + 10 + 8 + 13 + 4, "expected a \"TAG \" value of 4 bytes, found 2"},
      {"DATA pad byte missing", Package({Def(Patt(std::string("\0\0\1\0A", 5), 1), kInfoPadded)}),
       48 + 15, "expected a pad byte (the DATA payload is odd), found the end of the DATA chunk"},
      {"DATA pad byte extra", Package({Def(kNoPatterns + std::string(1, '\0'), kInfoPadded)}),
       48 + 10, "expected no pad byte (the DATA payload is even), found one"},
      {"INFO pad byte missing", Package({Def(kNoPatterns, kInfo)}), 48 + 10 + 8 + 13,
       "expected a pad byte (the INFO payload is odd)"},
      {"DATA empty, INFO not", Package({Def("", kInfoPadded)}), 48,
       "expected \"PATT\", found the end of the DATA chunk"},
      {"INFO empty, DATA not", Package({Def(kNoPatterns, "")}), 48 + 10 + 8,
       "expected \"TYPE\", found the end of the INFO chunk"},
      {"no EXT", Package({Def(kNoPatterns, Record("TYPE", "TY"))}), 48 + 10 + 8 + 8,
       "expected \"EXT \", found the end of the INFO chunk"},
      {"a short record after EXT", Package({Def(kNoPatterns, kInfo + "ABC")}), 48 + 10 + 8 + 13,
       "expected an INFO record, found only 3 bytes before the end of the INFO chunk"},
      {"pattern count 65535 without records", Package({Def(Patt("", 65535), kInfoPadded)}), 48 + 10,
       "expected pattern 1 of 65535, found the end of the PATT chunk"},
      {"a second definition's fault at its own offset",
       Patched(Package({std::string(EmptyDefChunk), e.substr(32)}), 24 + 83, "\x01"), 24 + 83,
       "expected a zero pad byte, found 0x01"},
      {"bytes left in DEFS", Package({std::string(EmptyDefChunk) + "XY"}), 56,
       "expected \"DEF \", found only 2 bytes before the end of the DEFS chunk"},
      {"bytes left in DEF",
       Package({MakeChunk("DEF ", MakeChunk("DATA", "") + MakeChunk("INFO", "") + "Z")}), 56,
       "expected the end of the DEF chunk, found 1 byte more"},
  };
  for (const Fault& fault : faults) {
    LoadedPackage package;
    const Result loaded = LoadPackage(fault.Bytes, package);
    EXPECT_FALSE(loaded) << fault.Name;
    EXPECT_TRUE(package.Definitions.empty()) << fault.Name;
    EXPECT_EQ(loaded.Offset, fault.Offset) << fault.Name << ": " << loaded.Message;
    EXPECT_NE(loaded.Message.find(fault.Message), std::string::npos)
        << fault.Name << ": " << loaded.Message;
  }
}

// Every prefix of a valid package is short somewhere, and each is rejected without reading
// past its end (the sanitizer build catches any read beyond).
TEST(LoadPackage, EveryTruncationIsRejected) {
  const std::string full =
      Package({Encode("example.vesk.xml", test::ExampleTable()), std::string(EmptyDefChunk)});
  LoadedPackage whole;
  ASSERT_TRUE(LoadPackage(full, whole));
  for (size_t n = 0; n < full.size(); ++n) {
    const std::string prefix = full.substr(0, n);
    LoadedPackage package;
    const Result loaded = LoadPackage(prefix, package);
    EXPECT_FALSE(loaded) << n;
    EXPECT_LE(loaded.Offset, static_cast<int64_t>(n)) << n;
  }
}

}  // namespace
}  // namespace polderix
