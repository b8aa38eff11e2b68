/*
 * Builds packages by encoding definitions one at a time, concatenating the chunks in file order
 * and passing them to AssemblePackage with their count, then compares the result with fixed bytes
 * or reads fields at known offsets. A definition that cannot be used still contributes a 24-byte
 * empty chunk, so the count passed in must match the number of chunks, not the number of
 * successes.
 */
#include "package/assembly.h"

#include <gtest/gtest.h>

#include <string>

#include "package/encoder.h"
#include "package/format.h"
#include "package_test_util.h"

namespace polderix {
namespace {

TEST(AssemblyTest, PackageWithoutDefinitionsIsThirtyTwoBytes) {
  const std::string package = AssemblePackage("", 0);
  // The RIFF length leaves out its own 8-byte header, so 32 bytes in all are stored as 0x18, which
  // is 24.
  EXPECT_EQ(package, Hex("52494646 18000000 5645534B 4445464E 04000000 00000000 "
                         "44454653 00000000"));
  ExpectValidPackage(package);
}

TEST(AssemblyTest, WorkedExampleInFullAndInStripMode) {
  const ElementTable table = MakeTable(ExampleEntries());
  ConsoleCapture console;
  const std::string full =
      AssemblePackage(EncodeAndShow(console, "example.vesk.xml", table, 6, false), 1);
  const std::string strip =
      AssemblePackage(EncodeAndShow(console, "example.vesk.xml", table, 6, true), 1);
  EXPECT_EQ(full.size(), 154u);
  EXPECT_EQ(full, ExamplePackage());
  // Strip mode saves 32 bytes here: the 22-byte NAME record and the 10-byte FNUM record go.
  EXPECT_EQ(strip.size(), 122u);
  EXPECT_EQ(strip, ExampleStripPackage());
  ExpectValidPackage(full);
  ExpectValidPackage(strip);
}

TEST(AssemblyTest, UnreadableDefinitionKeepsItsPlaceAndCounts) {
  const ElementTable first = MakeTable({{"\\Vesk\\Info\\FileType", "One"}});
  const ElementTable third = MakeTable({{"\\Vesk\\Info\\FileType", "Three"}});
  ConsoleCapture console;
  std::string chunks;
  chunks += EncodeAndShow(console, "a.vesk.xml", first, 1, false);
  // The reader failed: the table still holds the first file's entries and is not looked at.
  chunks += EncodeAndShow(console, "b.vesk.xml", first, 0, false);
  chunks += EncodeAndShow(console, "c.vesk.xml", third, 1, false);
  const std::string package = AssemblePackage(chunks, 3);
  ExpectValidPackage(package);

  EXPECT_EQ(package.size(), 32 + chunks.size());
  EXPECT_EQ(U32At(package, 4), 24 + chunks.size());
  EXPECT_EQ(package.substr(12, 12), Hex("4445464E 04000000 03000000"));
  EXPECT_EQ(U32At(package, 28), chunks.size());
  // The first DEF chunk starts at 32 with an 8-byte header whose length field is at 36; header
  // plus payload leads to the second chunk.
  const size_t second = 32 + 8 + U32At(package, 36);
  EXPECT_EQ(package.substr(second, 24), std::string(EmptyDefChunk));
  const size_t last = second + 24;
  EXPECT_EQ(SplitDef(package.substr(last)).Info.front().second, "Three");
  // The progress field is 60 characters wide, hence 57 blanks after three letters and 55 after
  // five.
  EXPECT_EQ(console.Sink, "One" + std::string(57, ' ') +
                              "* Warn: Unable to parse file b.vesk.xml\r\n" + "Three" +
                              std::string(55, ' '));
}

TEST(AssemblyTest, EveryDefinitionFailedGivesEmptyChunksOnly) {
  ConsoleCapture console;
  const ElementTable table;
  std::string chunks;
  for (int i = 0; i < 4; ++i) chunks += EncodeAndShow(console, "x.vesk.xml", table, 0, false);
  const std::string package = AssemblePackage(chunks, 4);
  EXPECT_EQ(package.size(), 32u + 4 * 24);
  EXPECT_EQ(U32At(package, 20), 4u);
  ExpectValidPackage(package);
}

}  // namespace
}  // namespace polderix
