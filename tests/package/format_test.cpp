#include "package/format.h"

#include <gtest/gtest.h>

#include <string>

#include "package_test_util.h"

namespace polderix {
namespace {

TEST(FormatTest, ChunkIsIdLengthAndPayloadWithoutPadding) {
  EXPECT_EQ(MakeChunk("PATT", Hex("0000")), Hex("50415454 02000000 0000"));
  // An odd payload gets no pad byte here; zero bytes in it count like any other.
  EXPECT_EQ(MakeChunk("DEF ", std::string("\0a\0", 3)), Hex("44454620 03000000 006100"));
  EXPECT_EQ(MakeChunk("DATA", ""), Hex("44415441 00000000"));
  const std::string big(70000, 'x');
  EXPECT_EQ(MakeChunk("INFO", big).substr(4, 4), Hex("70110100"));
}

TEST(FormatTest, PadEvenAddsOneZeroByteToAnOddPayloadOnly) {
  EXPECT_EQ(PadEven(std::string(17, 'a')), std::string(17, 'a') + std::string(1, '\0'));
  EXPECT_EQ(PadEven(std::string(18, 'a')), std::string(18, 'a'));
  EXPECT_EQ(PadEven(""), "");
  EXPECT_EQ(PadEven(std::string(1, '\0')), std::string(2, '\0'));
}

TEST(FormatTest, LittleEndianFields) {
  struct Case {
    int32_t v;
    std::string le16, le32;
  } cases[] = {
      {258, Hex("0201"), Hex("02010000")},       {-1, Hex("FFFF"), Hex("FFFFFFFF")},
      {65536, Hex("0000"), Hex("00000100")},     {-2, Hex("FEFF"), Hex("FEFFFFFF")},
      {INT32_MIN, Hex("0000"), Hex("00000080")}, {0x12345678, Hex("7856"), Hex("78563412")},
  };
  for (const Case& c : cases) {
    // Appended behind what the target holds.
    std::string target = "xy";
    AppendLe16(target, c.v);
    EXPECT_EQ(target.substr(0, 2), "xy");
    EXPECT_EQ(target.substr(2), c.le16) << c.v;
    AppendLe32(target, c.v);
    EXPECT_EQ(target.substr(4), c.le32) << c.v;
  }
}

TEST(FormatTest, EmptyDefChunkHasEmptyDataAndInfo) {
  EXPECT_EQ(EmptyDefChunk.size(), 24u);
  EXPECT_EQ(std::string(EmptyDefChunk),
            Hex("44454620 10000000 44415441 00000000 494E464F 00000000"));
}

}  // namespace
}  // namespace polderix
