// The string automaton: every string found once, at its first occurrence, letters a to z
// folded, every other byte only itself; the whole table and the sparse links agree.
#include "identify/automaton.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace polderix {
namespace {

// Each string's offset of its first occurrence, -1 when it has none.
std::vector<int64_t> FirstOffsets(const std::vector<std::string>& strings, std::string_view text,
                                  uint64_t denseLimit) {
  std::vector<std::string_view> views(strings.begin(), strings.end());
  const StringAutomaton a = BuildAutomaton(views, denseLimit);
  EXPECT_EQ(a.Next.empty(), denseLimit == 0);
  std::vector<int64_t> byId(static_cast<size_t>(a.IdCount), -1);
  int calls = 0;
  ScanText(a, text, [&](int32_t id, int64_t offset) {
    ++calls;
    if (byId[static_cast<size_t>(id)] >= 0) return ScanReply::Seen;
    byId[static_cast<size_t>(id)] = offset;
    return ScanReply::New;
  });
  // Reported once per id, plus at most one repeat per position that stops a chain.
  EXPECT_LE(calls, a.IdCount + static_cast<int>(text.size()));
  std::vector<int64_t> out;
  for (size_t i = 0; i < strings.size(); ++i) {
    out.push_back(a.Ids[i] < 0 ? -2 : byId[static_cast<size_t>(a.Ids[i])]);
  }
  return out;
}

TEST(Automaton, FirstOccurrences) {
  struct Case {
    const char* what;
    std::vector<std::string> strings;
    std::string text;
    std::vector<int64_t> want;  // -2: the empty string, never reported
  } cases[] = {
      {"suffixes of one another", {"HE", "SHE", "HIS", "HERS"}, "ushers", {2, 1, -1, 2}},
      {"letters in any case", {"IDAT", "iend"}, "..iDaT..IeNd", {2, 8}},
      {"only a to z fold", {"\xC9", "["}, "\xE9{[\xC9", {3, 2}},
      {"zero byte only itself", {std::string("A\0B", 3)}, std::string("A B A'B a\0b", 11), {8}},
      {"equal strings share an id", {"ab", "AB", "b"}, "xxab", {2, 2, 3}},
      {"overlapping runs", {"AAA", "AA"}, "aaaa", {0, 0}},
      {"at the very end", {"END"}, "the end", {4}},
      {"longer than the text", {"LONGER"}, "long", {-1}},
      {"empty string", {"", "X"}, "x", {-2, 0}},
      {"no strings at all", {}, "anything", {}},
  };
  for (const Case& c : cases) {
    for (uint64_t dense : {uint64_t{0}, uint64_t{1} << 22}) {
      EXPECT_EQ(FirstOffsets(c.strings, c.text, dense), c.want) << c.what << " dense " << dense;
    }
  }
}

TEST(Automaton, FindFoldedKeepsToItsBudget) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "qqqqqqqqq.";
  int64_t budget = 1000;
  // Every "q" where the string would fit is a place to compare at, and none holds it: 892
  // comparisons of 10 bytes.
  EXPECT_EQ(FindFolded(text, "QQQQQQQQQQ", 0, budget), -2);
  budget = 100000;
  EXPECT_EQ(FindFolded(text, "QQQQQQQQQQ", 0, budget), -1);
  EXPECT_EQ(budget, 100000 - 892 * 10);
  budget = 100000;
  EXPECT_EQ(FindFolded(text + "QqQqQqQqQq", "QQQQQQQQQQ", 0, budget), 1000);
  // The anchor is a byte that files hold rarely: not a letter, else an uncommon letter.
  EXPECT_EQ(AnchorOf("STARTXREF"), 5u);
  EXPECT_EQ(AnchorOf("CD001"), 2u);
  EXPECT_EQ(AnchorOf(std::string("IT\0S", 4)), 3u);
  // By two bytes: only the places where both stand are compared, 64, 32 or 16 places to a
  // step and the last few one by one; a letter in either case, every other byte only as itself.
  EXPECT_EQ(SecondAnchorOf("STARTXREF", 5), 8u);
  EXPECT_EQ(SecondAnchorOf("Q", 0), 0u);
  const struct {
    std::string text, s;
    int64_t want;
  } pairs[] = {{std::string(40, 'x') + "qQ", "QQ", 40},
               {std::string(70, 'x') + "qQ" + std::string(80, 'x'), "QQ", 70},
               {std::string(100, 'x') + "qQ" + std::string(48, 'x'), "QQ", 100},
               {std::string(17, '.') + "aB", "ab", 17},
               {std::string(33, 'z') + "A@", "A`", -1},
               {"ab", "AB", 0},
               {std::string(20, '\0') + "A", std::string("\0A", 2), 19},
               {std::string(15, 'q') + "Qq", "QQQQQQQQQQQQQQQQQ", 0}};
  for (const auto& c : pairs) {
    int64_t wide = int64_t{1} << 40;
    const size_t anchor = AnchorOf(c.s);
    EXPECT_EQ(FindFoldedPair(c.text, c.s, anchor, SecondAnchorOf(c.s, anchor), wide), c.want)
        << c.s;
  }
  // A "q" nine places after a "q" at 792 places, none holding the string.
  budget = 1000;
  EXPECT_EQ(FindFoldedPair(text, "QQQQQQQQQQ", 0, 9, budget), -2);
  budget = 100000;
  EXPECT_EQ(FindFoldedPair(text, "QQQQQQQQQQ", 0, 9, budget), -1);
  EXPECT_EQ(budget, 100000 - 792 * 10);
}

TEST(Automaton, StopEndsTheScan) {
  for (uint64_t dense : {uint64_t{0}, uint64_t{1} << 22}) {
    const StringAutomaton a = BuildAutomaton({"B", "AB", "C"}, dense);
    std::vector<int64_t> offsets;
    ScanText(a, "xxABxC", [&](int32_t, int64_t offset) {
      offsets.push_back(offset);
      return ScanReply::Stop;
    });
    // "AB" ends first and is reported first; "B", ending at the same place, is not.
    EXPECT_EQ(offsets, std::vector<int64_t>{2}) << dense;
  }
}

TEST(Automaton, TableAndLinksAgreeWithASearchOnRandomStrings) {
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  const char alphabet[] = {'a', 'A', 'b', 'B', '\0', '\xFF', 'z'};
  auto word = [&](uint32_t max) {
    std::string s(next() % (max + 1), ' ');
    for (char& c : s) c = alphabet[next() % sizeof alphabet];
    return s;
  };
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> strings;
    for (uint32_t i = next() % 12; i > 0; --i) strings.push_back(word(5));
    const std::string text = word(200);
    std::vector<int64_t> want;
    for (const std::string& s : strings) {
      if (s.empty()) {
        want.push_back(-2);
        continue;
      }
      const size_t at = fold(text).find(fold(s));
      want.push_back(at == std::string::npos ? -1 : static_cast<int64_t>(at));
    }
    ASSERT_EQ(FirstOffsets(strings, text, 0), want) << round;
    for (size_t i = 0; i < strings.size(); ++i) {
      int64_t budget = int64_t{1} << 40;
      const int64_t at = FindFolded(text, strings[i], AnchorOf(strings[i]), budget);
      ASSERT_EQ(at, strings[i].empty() ? 0 : want[i]) << round << " " << i;
      const size_t anchor = AnchorOf(strings[i]);
      const int64_t pair =
          FindFoldedPair(text, strings[i], anchor, SecondAnchorOf(strings[i], anchor), budget);
      ASSERT_EQ(pair, strings[i].empty() ? 0 : want[i]) << round << " " << i;
    }
    ASSERT_EQ(FirstOffsets(strings, text, uint64_t{1} << 22), want) << round;
    // The text in two pieces, the automaton going on from where the first left it.
    {
      std::vector<std::string_view> views(strings.begin(), strings.end());
      const StringAutomaton a = BuildAutomaton(views, round % 2 == 0 ? 0 : uint64_t{1} << 22);
      std::vector<int64_t> byId(static_cast<size_t>(a.IdCount), -1);
      const size_t cut = next() % (text.size() + 1);
      int64_t base = 0;
      auto found = [&](int32_t id, int64_t offset) {
        if (byId[static_cast<size_t>(id)] >= 0) return ScanReply::Seen;
        byId[static_cast<size_t>(id)] = base + offset;
        return ScanReply::New;
      };
      const uint32_t node = ScanTextFrom(a, 0, std::string_view(text).substr(0, cut), found);
      base = static_cast<int64_t>(cut);
      ScanTextFrom(a, node, std::string_view(text).substr(cut), found);
      for (size_t i = 0; i < strings.size(); ++i) {
        const int64_t got = a.Ids[i] < 0 ? -2 : byId[static_cast<size_t>(a.Ids[i])];
        ASSERT_EQ(got, want[i]) << round << " cut " << cut;
      }
    }
    // All at once through the filter, on both paths; only the occurrences that start before
    // startBefore count.
    std::vector<std::string_view> nonEmpty;
    std::vector<size_t> from;  // into strings
    for (size_t i = 0; i < strings.size(); ++i) {
      if (!strings[i].empty()) {
        nonEmpty.push_back(strings[i]);
        from.push_back(i);
      }
    }
    const FewStrings few = BuildFewStrings(nonEmpty);
    const size_t startBefore = round % 3 == 0 ? next() % (text.size() + 1) : text.size();
    for (const bool portable : {false, true}) {
      uint64_t found = 0;
      int64_t budget = int64_t{1} << 40;
      const FewReply reply = ScanFew(few, text, startBefore, found, budget, portable);
      uint64_t expected = 0;
      for (size_t k = 0; k < from.size(); ++k) {
        const int64_t at = want[from[k]];
        if (at >= 0 && static_cast<size_t>(at) < startBefore) expected |= uint64_t{1} << k;
      }
      ASSERT_EQ(found, expected) << round << " portable " << portable;
      const uint64_t all = (uint64_t{1} << from.size()) - 1;
      ASSERT_EQ(reply, found == all ? FewReply::All : FewReply::Done) << round;
      // A budget too small for the comparisons gives up, having marked only real finds.
      uint64_t some = 0;
      int64_t little = 3;
      if (ScanFew(few, text, startBefore, some, little, portable) == FewReply::Spent) {
        ASSERT_EQ(some & ~expected, 0u) << round;
      }
    }
  }
}

}  // namespace
}  // namespace polderix
