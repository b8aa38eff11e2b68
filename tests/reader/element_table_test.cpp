#include "reader/element_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/reader.h"

namespace polderix {
namespace {

using namespace std::string_literals;

ElementTable TableOf(const std::vector<std::string>& paths) {
  ElementTable table;
  table.Paths = paths;
  for (size_t i = 0; i < paths.size(); ++i) table.Values.push_back("v" + std::to_string(i + 1));
  return table;
}

TEST(ElementTableTest, EntriesAreOneBased) {
  const ElementTable table = TableOf({"\\A", "\\B"});
  EXPECT_EQ(EntryCount(table), 2);
  EXPECT_EQ(PathAt(table, 1), "\\A");
  EXPECT_EQ(PathAt(table, 2), "\\B");
  EXPECT_EQ(ValueAt(table, 1), "v1");
  EXPECT_EQ(ValueAt(table, 2), "v2");
  EXPECT_EQ(EntryCount(ElementTable{}), 0);
}

TEST(ElementTableTest, FindPathCountsFromStart) {
  const ElementTable table = TableOf({"\\A", "\\B", "\\A", "\\C", "\\A"});
  struct Case {
    int32_t start;
    std::string path;
    int32_t expected;
  } cases[] = {
      {1, "\\A", 1},  {2, "\\A", 2}, {4, "\\A", 2},   {6, "\\A", 0}, {5, "\\A", 1}, {1, "\\C", 4},
      {5, "\\C", 0},  {1, "\\D", 0}, {100, "\\A", 0}, {0, "\\B", 2},  // a start below 1 counts as 1
      {-7, "\\A", 1},                                                 // likewise
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindPath(table, c.start, c.path), c.expected) << c.start << " " << c.path;
  }
}

TEST(ElementTableTest, FindPathNeedsTheExactBytes) {
  const ElementTable table = TableOf({"\\Vesk\\Info\\Ext", "", "\\a\0b"s});
  EXPECT_EQ(FindPath(table, 1, "\\Vesk\\Info"), 0);  // a prefix is not a match
  EXPECT_EQ(FindPath(table, 1, "\\vesk\\info\\ext"), 0);
  EXPECT_EQ(FindPath(table, 1, "\\Vesk\\Info\\Ext\\"), 0);
  EXPECT_EQ(FindPath(table, 1, "\\Vesk\\Info\\Ext "), 0);
  EXPECT_EQ(FindPath(table, 1, " \\Vesk\\Info\\Ext"), 0);
  EXPECT_EQ(FindPath(table, 1, "\\Vesk\\Info\\Ext"), 1);
  EXPECT_EQ(FindPath(table, 1, ""), 2);  // the empty path of text outside every element
  EXPECT_EQ(FindPath(table, 1, "\\a"), 0);
  EXPECT_EQ(FindPath(table, 1, "\\a\0b"s), 3);
  EXPECT_EQ(FindPath(ElementTable{}, 1, ""), 0);
}

// The walk over a repeated element and the pair search after each occurrence, on a
// definition with two patterns.
TEST(ElementTableTest, WalkingRepeatedPatternsGivesThemInOrder) {
  const std::string file =
      "<?xml version='1.0'?>\r\n<Vesk ver='0.1'>\r\n  <Info>\r\n"
      "    <FileType>Sample archive</FileType>\r\n  </Info>\r\n  <FrontBlock>\r\n"
      "    <Pattern>\r\n      <Bytes>534D50</Bytes>\r\n      <Pos>0</Pos>\r\n    </Pattern>\r\n"
      "    <Pattern>\r\n      <Bytes>00FF</Bytes>\r\n      <Pos>8</Pos>\r\n    </Pattern>\r\n"
      "  </FrontBlock>\r\n</Vesk>\r\n";
  ElementTable table;
  ASSERT_EQ(ParseDefinition(file, table), 5);
  std::vector<std::string> bytes, positions;
  int32_t s = 1;
  for (;;) {
    int32_t k = FindPath(table, s, "\\Vesk\\FrontBlock\\Pattern\\Bytes");
    if (k == 0) break;
    bytes.push_back(ValueAt(table, s + k - 1));
    s += k;
    k = FindPath(table, s, "\\Vesk\\FrontBlock\\Pattern\\Pos");
    if (k == 0) break;
    positions.push_back(ValueAt(table, s + k - 1));
    s += k;
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{"534D50", "00FF"}));
  EXPECT_EQ(positions, (std::vector<std::string>{"0", "8"}));
  EXPECT_EQ(FindPath(table, 1, "\\Vesk\\Info\\FileType"), 1);
  EXPECT_EQ(FindPath(table, EntryCount(table), "\\Vesk\\FrontBlock\\Pattern\\Pos"), 1);
  EXPECT_EQ(FindPath(table, EntryCount(table) + 1, "\\Vesk\\FrontBlock\\Pattern\\Pos"), 0);
}

}  // namespace
}  // namespace polderix
