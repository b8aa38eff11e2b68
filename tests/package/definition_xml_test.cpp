/*
 * Checks the XML text written for a definition, first byte for byte and then by a round trip. In
 * the second test, awkward texts are cleaned by FieldText, written as XML, parsed, encoded,
 * assembled into a package and loaded again, and the loaded remark must equal the cleaned text.
 * This ties the writer's cleaning rules to what the parser reads.
 */
#include "package/definition_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "package/assembly.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "reader/reader.h"

namespace polderix {
namespace {

TEST(DefinitionXmlTest, WritesTheElementsInThePackersForm) {
  DefinitionXml d;
  d.Comment = "Written by a test";
  // Fields are set out of order on purpose of the check: output order is fixed by the writer, with
  // Tag and Rem nested in ExtraInfo and FileNum under General.
  d[InfoField::Home] = "https://example.org/";
  d[InfoField::Type] = "Sample";
  d[InfoField::Rem] = "a remark";
  d[InfoField::Mime] = "";  // written, if empty
  d[InfoField::Tag] = "16";
  d[InfoField::FileNum] = "3";
  // The explicit length keeps the zero byte inside the pattern. The second pattern has no bytes,
  // so its Bytes element is left out while Pos is still written.
  d.Patterns = {{12, std::string("\x7F\0E", 3)}, {0, ""}};
  // In strings a zero byte is written as an apostrophe, unlike in field texts, where it turns into
  // a space. The empty string gets no element.
  d.Strings = {std::string("IT\0S", 4), "", "<A>"};
  EXPECT_EQ(WriteDefinitionXml(d),
            "<?xml version='1.0'?>\r\n"
            "<!-- Written by a test -->\r\n"
            "<Vesk ver='0.1'>\r\n"
            "  <Info>\r\n"
            "    <FileType>Sample</FileType>\r\n"
            "    <Mime></Mime>\r\n"
            "    <ExtraInfo>\r\n"
            "      <Tag>16</Tag>\r\n"
            "      <Rem>a remark</Rem>\r\n"
            "    </ExtraInfo>\r\n"
            "    <Home>https://example.org/</Home>\r\n"
            "  </Info>\r\n"
            "  <General>\r\n"
            "    <FileNum>3</FileNum>\r\n"
            "  </General>\r\n"
            "  <FrontBlock>\r\n"
            "    <Pattern>\r\n"
            "      <Bytes>7F0045</Bytes>\r\n"
            "      <Pos>12</Pos>\r\n"
            "    </Pattern>\r\n"
            "    <Pattern>\r\n"
            "      <Pos>0</Pos>\r\n"
            "    </Pattern>\r\n"
            "  </FrontBlock>\r\n"
            "  <GlobalStrings>\r\n"
            "    <String>IT'S</String>\r\n"
            "    <String>(A)</String>\r\n"
            "  </GlobalStrings>\r\n"
            "</Vesk>\r\n");
  // Nothing but the root and its Info.
  EXPECT_EQ(WriteDefinitionXml(DefinitionXml()),
            "<?xml version='1.0'?>\r\n<Vesk ver='0.1'>\r\n  <Info>\r\n  </Info>\r\n</Vesk>\r\n");
}

TEST(DefinitionXmlTest, TextsAreWhatThePackerReadsBack) {
  // Exactly the longest text kept whole. One more character is cut off, and a two-byte character
  // straddling the limit is dropped entirely, leaving one byte less than the limit. The 70000
  // spaces show that trimming comes before the cut.
  const std::string longest(static_cast<size_t>(Field16Max), 'x');
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a<b>c", "a(b)c"},
      {" \ta\r\nb\tc\n ", "a  b c"},
      {std::string("a\0b\0", 4), "a b"},
      {"R&D &amp; more", "R&D &amp; more"},  // read as written: no entity is decoded
      {longest + "y", longest},
      {longest.substr(1) + "\xC3\xA9", longest.substr(1)},  // no UTF-8 sequence cut in two
      {std::string(70000, ' ') + "z", "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldText(c.text), c.written) << c.text.substr(0, 40);
    DefinitionXml d;
    d[InfoField::Type] = "T";
    d[InfoField::Rem] = c.text;
    d.Strings = {"S"};
    ElementTable table;
    const int32_t n = ParseDefinition(WriteDefinitionXml(d), table);
    LoadedPackage package;
    // The assertions stop the test before Definitions[0] or a null remark is used, so a failure
    // here also skips the remaining cases.
    ASSERT_TRUE(LoadPackage(
        AssemblePackage(EncodeDefinition("t.vesk.xml", table, n, StripMode::Off).Chunk, 1),
        package));
    ASSERT_EQ(package.Definitions.size(), 1u);
    const std::string* rem = FindInfo(package.Definitions[0], "REM ");
    ASSERT_NE(rem, nullptr) << c.text.substr(0, 40);
    EXPECT_EQ(*rem, c.written) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace polderix
