#include <gtest/gtest.h>

#include <string>

#include "import/convert.h"
#include "import/mimeinfo.h"

namespace polderix {
namespace {

std::string Document(const std::string& types) {
  return "<mime-info xmlns='http://www.freedesktop.org/standards/shared-mime-info'>" + types +
         "</mime-info>";
}

// The Bytes, Pos and String lines of every definition, one "|"-joined text per definition.
std::vector<std::string> Written(const std::string& magic, const ImportLimits& limits = {}) {
  MimeDatabase db;
  EXPECT_TRUE(ParseMimeInfo(Document("<mime-type type='a/b'><comment>T</comment><magic>" + magic +
                                     "</magic></mime-type>"),
                            db));
  std::vector<std::string> out;
  for (const ImportedDefinition& d : ConvertDatabase(db, limits).Definitions) {
    std::string lines;
    for (const std::string tag : {"<Bytes>", "<Pos>", "<String>"}) {
      for (size_t at = d.Text.find(tag); at != std::string::npos; at = d.Text.find(tag, at + 1)) {
        const size_t b = at + tag.size();
        lines +=
            tag.substr(1, tag.size() - 2) + "=" + d.Text.substr(b, d.Text.find('<', b) - b) + "|";
      }
    }
    out.push_back(lines);
  }
  return out;
}

TEST(ImportValues, EscapesAsTheDatabaseWritesThem) {
  const struct {
    const char* value;
    std::string bytes;
  } cases[] = {
      {"PK\\003\\004", std::string("PK\x03\x04")},
      {"\\x7fELF",
       "\x7f"
       "ELF"},
      {"\\0\\0a", std::string("\0\0a", 3)},
      {"\\177\\0677", std::string("\x7f\x37"
                                  "7")},
      {"a\\nb\\rc\\td\\\\e\\ f", "a\nb\rc\td\\e f"},
      {"\\xAg",
       "\x0A"
       "g"},
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeMatchValue(c.value), c.bytes) << c.value;
}

TEST(ImportValues, NumbersMasksAndOffsets) {
  const struct {
    const char* match;
    std::vector<std::string> definitions;
  } cases[] = {
      {"<match type='big16' value='0x0102' offset='3'/>", {"Bytes=0102|Pos=3|"}},
      {"<match type='little16' value='258' offset='0'/>", {"Bytes=0201|Pos=0|"}},
      {"<match type='host32' value='0xA1B2C3D4' offset='0'/>", {"Bytes=D4C3B2A1|Pos=0|"}},
      {"<match type='big32' value='0x0a0b0c0d' offset='0'/>", {"Bytes=0A0B0C0D|Pos=0|"}},
      {"<match type='byte' value='-1' offset='0'/>", {"Bytes=FF|Pos=0|"}},
      {"<match type='byte' value='010' offset='0'/>", {"Bytes=08|Pos=0|"}},
      {"<match type='big32' value='0x11223344' mask='0xFF00FF00' offset='0'/>",
       {"Bytes=11|Bytes=33|Pos=0|Pos=2|"}},
      {"<match type='string' value='ab' offset='2046'/>", {"Bytes=6162|Pos=2046|"}},
      {"<match type='string' value='ab' offset='2047'/>", {}},
      {"<match type='big16' value='0x10000' offset='0'/>", {}},
      // A mask of other bytes: one definition per value it admits, within the expansion limit.
      {"<match type='string' value='AB' mask='0xFCFF' offset='0'/>",
       {"Bytes=4042|Pos=0|", "Bytes=4142|Pos=0|", "Bytes=4242|Pos=0|", "Bytes=4342|Pos=0|"}},
      // With a range: every start with every value, but those that contradict.
      {"<match type='big16' value='0x0102' mask='0xFFFE' offset='0'><match type='byte' "
       "value='7' mask='0x7F' offset='1:2'/></match>",
       {"Bytes=010207|Pos=0|", "Bytes=010307|Pos=0|", "Bytes=010287|Pos=0|",
        "Bytes=010387|Pos=0|"}},
      {"<match type='string' value='AB' mask='0x80FF' offset='0'/>", {}},
      {"<match type='string' value='AB' mask='0x00' offset='0'/>", {}},
      {"<match type='string' value='AB' offset='x'/>", {}},
      {"<match type='string' value='AB' mask='0x0000' offset='0'/>", {}},
      // Nested: each path to a leaf is one definition; bytes of one path that meet are one
      // pattern, and a contradiction skips the path.
      {"<match type='string' value='AB' offset='0'><match type='string' value='C' offset='2'/>"
       "<match type='string' value='X' offset='1'/><match type='byte' value='0x42' offset='1'/>"
       "</match>",
       {"Bytes=414243|Pos=0|", "Bytes=4142|Pos=0|"}},
      {"<match type='string' value='Z' offset='1:2'><match type='string' value='Y' offset='4:5'/>"
       "</match>",
       {"Bytes=5A|Bytes=59|Pos=1|Pos=4|", "Bytes=5A|Bytes=59|Pos=2|Pos=4|",
        "Bytes=5A|Bytes=59|Pos=1|Pos=5|", "Bytes=5A|Bytes=59|Pos=2|Pos=5|"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.match, {16, 0, 0}), c.definitions) << c.match;
  }
}

TEST(ImportValues, StringsOnlyWhereLongAndDistinctive) {
  const ImportLimits limits{4, 8, 0};
  // Five starts are more than four: a string, cut at the bytes a string cannot hold.
  EXPECT_EQ(Written("<match type='string' value='&lt;?xml version=' offset='0:4'/>", limits),
            std::vector<std::string>{"String=?xml version=|"});
  EXPECT_EQ(Written("<match type='string' value='Long\\0value' offset='5000'/>", limits),
            std::vector<std::string>{"String=Long'value|"});
  // No string of it: the first starts of the range, as far as the limit allows.
  EXPECT_EQ(Written("<match type='string' value='short' offset='0:100'/>", limits),
            (std::vector<std::string>{"Bytes=73686F7274|Pos=0|", "Bytes=73686F7274|Pos=1|",
                                      "Bytes=73686F7274|Pos=2|", "Bytes=73686F7274|Pos=3|"}));
  EXPECT_EQ(Written("<match type='string' value='a' offset='2046:2100'/>", limits),
            (std::vector<std::string>{"Bytes=61|Pos=2046|", "Bytes=61|Pos=2047|"}));
  // Below priority 50 neither: a guess of the database found anywhere would outrank the exact
  // magic of other types.
  EXPECT_EQ(Written("</magic><magic priority='40'><match type='string' value='use warnings' "
                    "offset='0:256'/>",
                    limits),
            std::vector<std::string>{});
  // Expansion of two ranges is bounded by the product.
  EXPECT_EQ(Written("<match type='string' value='P' offset='0:1'><match type='string' "
                    "value='Q-distinct' offset='10:12'/></match>",
                    limits),
            (std::vector<std::string>{"Bytes=50|Pos=0|String=Q-distinct|",
                                      "Bytes=50|Pos=1|String=Q-distinct|"}));
}

// The root element's namespace of an XML type: "<?xml" or the root element at 0 and the
// namespace as a string, where it is long and distinctive enough; each namespace once, letters
// folded; merged across files.
TEST(ImportValues, RootXmlNamespaceAsAString) {
  MimeDatabase db;
  ASSERT_TRUE(
      ParseMimeInfo(Document("<mime-type type='image/x-v'><comment>V</comment>"
                             "<root-XML namespaceURI='http://example.org/2000/v' localName='v'/>"
                             "<root-XML namespaceURI='HTTP://EXAMPLE.ORG/2000/V' localName='w'/>"
                             "<root-XML namespaceURI='urn:x' localName='x'/></mime-type>"),
                    db));
  ASSERT_TRUE(ParseMimeInfo(Document("<mime-type type='image/x-v'><root-XML "
                                     "namespaceURI='http://example.org/more' localName='m'/>"
                                     "</mime-type>"),
                            db));
  // Two definitions of each: the XML declaration at 0, or the root element at 0.
  const ImportResult r = ConvertDatabase(db, {16, 12, 0});
  ASSERT_EQ(r.Definitions.size(), 4u);
  EXPECT_EQ(r.Definitions[0].FileName, "image_x-v-xml1.1.vesk.xml");
  EXPECT_NE(r.Definitions[0].Text.find("<Bytes>3C3F786D6C</Bytes>\r\n      <Pos>0</Pos>"),
            std::string::npos);
  EXPECT_NE(r.Definitions[0].Text.find("<String>http://example.org/2000/v</String>"),
            std::string::npos);
  EXPECT_EQ(r.Definitions[1].FileName, "image_x-v-xml1.2.vesk.xml");
  EXPECT_NE(r.Definitions[1].Text.find("<Bytes>3C76</Bytes>\r\n      <Pos>0</Pos>"),
            std::string::npos);
  EXPECT_EQ(r.Definitions[3].FileName, "image_x-v-xml4.2.vesk.xml");
  EXPECT_NE(r.Definitions[3].Text.find("<Bytes>3C6D</Bytes>"), std::string::npos);
  ASSERT_EQ(r.Types.size(), 1u);
  EXPECT_EQ(r.Types[0].Status, ImportStatus::Approximated);
  EXPECT_EQ(r.Types[0].Notes[1], "root-XML 2 skipped: the same namespace as before");
  EXPECT_EQ(r.Types[0].Notes[2],
            "root-XML 3 skipped: namespace \"urn:x\" too weak or not writable as a string");
}

TEST(ImportParse, NamespacesEntitiesCommentsAndMerging) {
  MimeDatabase db;
  ASSERT_TRUE(ParseMimeInfo(
      "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY who 'Polder'>]>"
      "<m:mime-info xmlns:m='http://www.freedesktop.org/standards/shared-mime-info' "
      "xmlns:o='urn:other'><!-- c --><m:mime-type type='a/b'>"
      "<m:comment xml:lang='de'>Deutsch</m:comment><m:comment xml:lang='en'>English</m:comment>"
      "<m:comment>\n  &who;  &#65;\n</m:comment><o:comment>other</o:comment>"
      "<m:glob pattern='*.one'/><m:alias type='a/c'/><m:sub-class-of type='a/d'/>"
      "<m:magic priority='70'><m:match type='string' value='x' offset='0'/></m:magic>"
      "</m:mime-type></m:mime-info>",
      db));
  ASSERT_TRUE(ParseMimeInfo(
      Document("<mime-type type='a/b'><comment>Later</comment><glob-deleteall/>"
               "<glob pattern='*.two'/><magic><match type='string' value='y' offset='1'/>"
               "</magic></mime-type>"),
      db));
  const MimeType& t = db.Types.at("a/b");
  EXPECT_EQ(t.Comment, "Polder A");
  EXPECT_EQ(t.Globs, std::vector<std::string>{"*.two"});
  ASSERT_EQ(t.Magic.size(), 2u);
  EXPECT_EQ(t.Magic[0].Priority, 70);
  EXPECT_EQ(t.Magic[1].Priority, 50);
  EXPECT_EQ(t.Aliases, std::vector<std::string>{"a/c"});
  EXPECT_EQ(t.SubClassOf, std::vector<std::string>{"a/d"});
  ASSERT_TRUE(ParseMimeInfo(Document("<mime-type type='a/b'><magic-deleteall/></mime-type>"), db));
  EXPECT_TRUE(db.Types.at("a/b").Magic.empty());
}

TEST(ImportParse, MalformedDocuments) {
  const struct {
    const char* xml;
    const char* error;
    int64_t offset;  // where the parser stood: the fault's start, or the end it reached
  } cases[] = {
      {"", "line 1: no element found", 0},
      {"<mime-info xmlns='http://www.freedesktop.org/standards/shared-mime-info'>\n<a>",
       "line 2: no element found", 77},
      {"<mime-info/>", "the root element is not mime-info of the MIME-info namespace", 0},
      {"<mime-info xmlns='http://www.freedesktop.org/standards/shared-mime-info'>&nope;"
       "</mime-info>",
       "line 1: undefined entity", 73},
      {"<mime-info xmlns='http://www.freedesktop.org/standards/shared-mime-info'>"
       "<mime-type/></mime-info>",
       "line 1: mime-type without a type attribute", 73},
  };
  for (const auto& c : cases) {
    MimeDatabase db;
    const Result parsed = ParseMimeInfo(c.xml, db);
    EXPECT_FALSE(parsed) << c.xml;
    EXPECT_EQ(parsed.Kind, ErrorKind::Invalid) << c.xml;
    EXPECT_EQ(parsed.Message, c.error) << c.xml;
    EXPECT_EQ(parsed.Offset, c.offset) << c.xml;
  }
}

TEST(ImportNames, UniqueStableAndWritable) {
  MimeDatabase db;
  ASSERT_TRUE(ParseMimeInfo(
      Document("<mime-type type='a/b_c'><comment>One &lt;1&gt; &amp;\ttab</comment>"
               "<glob pattern='*.[ch]'/><glob pattern='*.tar.gz'/>"
               "<magic><match type='string' value='1' offset='0'/></magic></mime-type>"
               "<mime-type type='a_b/c'><magic><match type='string' value='2' offset='0'/>"
               "</magic></mime-type>"),
      db));
  const ImportResult r = ConvertDatabase(db, {});
  ASSERT_EQ(r.Definitions.size(), 2u);
  EXPECT_EQ(r.Definitions[0].FileName, "a_b=5Fc-1.vesk.xml");
  EXPECT_EQ(r.Definitions[1].FileName, "a=5Fb_c-1.vesk.xml");
  EXPECT_NE(r.Definitions[0].Text.find("<FileType>One (1) + tab</FileType>\r\n"
                                       "    <Ext>TAR.GZ</Ext>\r\n"),
            std::string::npos);
  EXPECT_NE(r.Definitions[1].Text.find("<FileType>a_b/c</FileType>"), std::string::npos);
  EXPECT_EQ(r.Definitions[0].Text.find('\n'), r.Definitions[0].Text.find("\r\n") + 1);
}

}  // namespace
}  // namespace polderix
