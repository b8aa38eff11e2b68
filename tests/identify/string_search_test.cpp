// The string search of many strings against the automaton, its reference: the same strings
// found wherever the pieces of the text end, from any thread, however the databases are made.
#include "identify/string_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "def_gen.h"
#include "identify/automaton.h"

namespace polderix {
namespace {

using bench::Rng;

#if defined(POLDERIX_HAVE_VECTORSCAN)

// Few distinct bytes, letters of both cases and a zero byte among them, so that strings occur
// often, overlap and cross the pieces' ends.
std::string Bytes(Rng& rng, uint32_t least, uint32_t most) {
  static constexpr char kBytes[] = {'A', 'a', 'B', 'b', 'z', '\0', '\xC1', '[', '{'};
  std::string s(least + rng.Below(most - least + 1), '\0');
  for (char& c : s) c = kBytes[rng.Below(sizeof kBytes)];
  return s;
}

// The ids (of the automaton) that occur in text, by the automaton, and of those, wanted ones.
std::set<int32_t> ByAutomaton(const StringAutomaton& a, std::string_view text) {
  std::set<int32_t> found;
  ScanText(a, text, [&](int32_t id, int64_t) {
    return found.insert(id).second ? ScanReply::New : ScanReply::Seen;
  });
  return found;
}

// Those of the wanted ids (in order) that the automaton finds in text.
std::set<int32_t> WantedByAutomaton(const StringAutomaton& a, std::string_view text,
                                    const std::vector<int32_t>& wanted) {
  std::set<int32_t> want;
  for (const int32_t id : ByAutomaton(a, text)) {
    if (std::binary_search(wanted.begin(), wanted.end(), id)) want.insert(id);
  }
  return want;
}

struct Scan {
  std::vector<uint8_t> Wanted;  // per id
  std::set<int32_t> Found;
  size_t Missing = 0;
};

bool OnFound(int32_t id, void* context) {
  Scan& s = *static_cast<Scan*>(context);
  if (s.Wanted[static_cast<size_t>(id)] == 0 || !s.Found.insert(id).second) return false;
  return --s.Missing == 0;
}

// The wanted ids found in text fed in random pieces (empty ones too).
std::set<int32_t> BySearch(StringSearch& search, const std::vector<int32_t>& wanted,
                           const std::vector<std::string_view>& texts, std::string_view text,
                           Rng& rng, SearchRoom& room, SearchPath path = SearchPath::Best,
                           uint32_t mostPiece = 500) {
  Scan scan;
  scan.Wanted.assign(texts.size(), 0);
  for (const int32_t id : wanted) scan.Wanted[static_cast<size_t>(id)] = 1;
  scan.Missing = wanted.size();
  // The first file that wants strings no database holds is the automaton's; the one after it
  // compiles.
  const bool begun =
      BeginSearch(search, wanted, room, path) || BeginSearch(search, wanted, room, path);
  EXPECT_TRUE(begun);
  size_t longest = 0;
  for (const int32_t id : wanted)
    longest = std::max(longest, texts[static_cast<size_t>(id)].size());
  size_t at = 0;
  bool going = true;
  while (going && at < text.size()) {
    const size_t piece = std::min<size_t>(
        text.size() - at,
        rng.Below(4) == 0 ? rng.Below(3) : 1 + rng.Below(rng.Below(2) ? 9 : mostPiece));
    bool failed = true;
    const size_t keep = std::min(at, longest - 1);
    going = FeedSearch(room, text.substr(at - keep, keep), text.substr(at, piece), OnFound, &scan,
                       failed);
    EXPECT_FALSE(failed);
    at += piece;
  }
  // Ended only when every wanted string is found.
  EXPECT_EQ(!going, scan.Missing == 0);
  return scan.Found;
}

TEST(StringSearch, FindsWhatTheAutomatonFindsWhereverThePiecesEnd) {
  ASSERT_TRUE(SearchAvailable());
  Rng rng{20270104};
  SearchRoom room;  // kept from scan to scan and from package to package
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> strings;
    for (uint32_t n = 1 + rng.Below(round % 3 == 0 ? 400 : 40); n > 0; --n) {
      strings.push_back(Bytes(rng, 1, rng.Below(6) == 0 ? 40 : 5));
    }
    std::vector<std::string_view> views(strings.begin(), strings.end());
    const StringAutomaton a = BuildAutomaton(views);
    std::vector<std::string_view> texts(static_cast<size_t>(a.IdCount));
    for (size_t i = 0; i < views.size(); ++i) texts[static_cast<size_t>(a.Ids[i])] = views[i];
    const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
    ASSERT_NE(search, nullptr);
    for (int f = 0; f < 8; ++f) {
      std::string text = Bytes(rng, 0, rng.Below(4) == 0 ? 3000 : 60);
      for (int k = static_cast<int>(rng.Below(4)); k > 0; --k) {
        text.insert(rng.Below(static_cast<uint32_t>(text.size()) + 1),
                    views[rng.Below(static_cast<uint32_t>(views.size()))]);
      }
      // Some of the strings, or all of them.
      std::vector<int32_t> wanted;
      const bool all = rng.Below(3) == 0;
      for (int32_t id = 0; id < a.IdCount; ++id) {
        if (all || rng.Below(3) == 0) wanted.push_back(id);
      }
      if (wanted.empty()) continue;
      const std::set<int32_t> want = WantedByAutomaton(a, text, wanted);
      for (const SearchPath path :
           {SearchPath::Best, SearchPath::Whole, SearchPath::Runs, SearchPath::PlainRuns}) {
        EXPECT_EQ(BySearch(*search, wanted, texts, text, rng, room, path), want)
            << "round " << round << " file " << f << " path " << static_cast<int>(path);
      }
    }
    EXPECT_LE(SearchCompiles(*search), kMostCompiles);
  }
}

// A short string that ends the text, beside one that ends in zero bytes: the library alone
// misses it, on every path and in every piece.
TEST(StringSearch, FindsAStringThatEndsTheText) {
  ASSERT_TRUE(SearchAvailable());
  Rng rng{20270105};
  SearchRoom room;
  const std::string zeros = std::string("aaaaa") + std::string(10, '\0');
  const std::vector<std::string_view> texts = {"ab", zeros};
  const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
  ASSERT_NE(search, nullptr);
  for (const size_t lead : {20, 21, 22, 23, 40, 1000}) {
    const std::string text = std::string(lead, '\0') + "Ab";
    for (const SearchPath path :
         {SearchPath::Best, SearchPath::Whole, SearchPath::Runs, SearchPath::PlainRuns}) {
      EXPECT_EQ(BySearch(*search, {0, 1}, texts, text, rng, room, path), std::set<int32_t>{0})
          << lead << " " << static_cast<int>(path);
    }
  }
}

// Strings of letters (either case), digits and blanks as packages hold them, some short, some
// with a zero byte (an apostrophe), in binary texts with runs of such bytes: the search of the
// runs (and of the short and odd strings through the whole text) finds what the automaton finds,
// in pieces long enough for the runs to pay and short ones.
TEST(StringSearch, TheRunsFindWhatTheAutomatonFinds) {
  ASSERT_TRUE(SearchAvailable());
  Rng rng{4};
  static constexpr char kWord[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
  auto word = [&](uint32_t least, uint32_t most) {
    std::string w(least + rng.Below(most - least + 1), ' ');
    for (char& c : w) c = kWord[rng.Below(sizeof kWord - 1)];
    return w;
  };
  SearchRoom room;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> strings;
    for (uint32_t n = 20 + rng.Below(round % 2 == 0 ? 600 : 80); n > 0; --n) {
      std::string s = word(rng.Below(60) == 0 ? 1 : 4, rng.Below(6) == 0 ? 20 : 9);
      if (rng.Below(40) == 0) s[rng.Below(static_cast<uint32_t>(s.size()))] = '\0';
      strings.push_back(s);
    }
    std::vector<std::string_view> views(strings.begin(), strings.end());
    const StringAutomaton a = BuildAutomaton(views);
    std::vector<std::string_view> texts(static_cast<size_t>(a.IdCount));
    for (size_t i = 0; i < views.size(); ++i) texts[static_cast<size_t>(a.Ids[i])] = views[i];
    const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
    ASSERT_NE(search, nullptr);
    for (int f = 0; f < 6; ++f) {
      std::string text;
      const size_t size = 200 + rng.Below(6000);
      while (text.size() < size) {
        if (rng.Below(3) == 0) {
          text += word(1, 30);
        } else if (rng.Below(4) == 0) {
          std::string s(views[rng.Below(static_cast<uint32_t>(views.size()))]);
          for (char& c : s) c = rng.Below(2) == 0 ? static_cast<char>(tolower(c)) : c;
          text += s;
        } else {
          for (uint32_t k = rng.Below(12); k > 0; --k) text += static_cast<char>(rng.Below(256));
        }
      }
      // Now and then a long text of words alone (whose runs are nearly all of it).
      if (f == 5 && round % 8 == 0) {
        text.clear();
        while (text.size() < 150000) text += word(1, 12) + (rng.Below(5) == 0 ? ", " : " ");
        text += views[0];
      }
      std::vector<int32_t> wanted;
      for (int32_t id = 0; id < a.IdCount; ++id) {
        if (rng.Below(2) == 0) wanted.push_back(id);
      }
      if (wanted.empty()) continue;
      const std::set<int32_t> want = WantedByAutomaton(a, text, wanted);
      for (const SearchPath path :
           {SearchPath::Best, SearchPath::Whole, SearchPath::Runs, SearchPath::PlainRuns}) {
        for (const uint32_t mostPiece : {uint32_t{300}, uint32_t{5000}, uint32_t{100000}}) {
          EXPECT_EQ(BySearch(*search, wanted, texts, text, rng, room, path, mostPiece), want)
              << "round " << round << " file " << f << " path " << static_cast<int>(path);
        }
      }
    }
  }
}

TEST(StringSearch, DatabasesGrowToWhatIsWantedThenHoldEverything) {
  std::vector<std::string> strings;
  for (int i = 0; i < 40; ++i) strings.push_back("S" + std::to_string(i) + "X");
  std::vector<std::string_view> texts(strings.begin(), strings.end());
  const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
  ASSERT_NE(search, nullptr);
  Rng rng{7};
  SearchRoom room;
  const std::string text = "..s3x..S12X..s39x";
  // Wanted again: no compile; a string more: one.
  BySearch(*search, {3, 12}, texts, text, rng, room);
  EXPECT_EQ(SearchCompiles(*search), 1);
  EXPECT_EQ(BySearch(*search, {12}, texts, text, rng, room), (std::set<int32_t>{12}));
  EXPECT_EQ(SearchCompiles(*search), 1);
  EXPECT_EQ(BySearch(*search, {3, 39}, texts, text, rng, room), (std::set<int32_t>{3, 39}));
  EXPECT_EQ(SearchCompiles(*search), 2);
  // Then every string at the last compile.
  for (int32_t id = 0; SearchCompiles(*search) < kMostCompiles; ++id) {
    BySearch(*search, {id}, texts, text, rng, room);
  }
  for (int32_t id = 0; id < 40; ++id) BySearch(*search, {id}, texts, text, rng, room);
  EXPECT_EQ(SearchCompiles(*search), kMostCompiles);
}

TEST(StringSearch, ThreadsShareTheSearchEachWithItsRoom) {
  Rng setup{99};
  std::vector<std::string> strings;
  for (int i = 0; i < 300; ++i) strings.push_back(Bytes(setup, 3, 8));
  std::vector<std::string_view> views(strings.begin(), strings.end());
  const StringAutomaton a = BuildAutomaton(views);
  std::vector<std::string_view> texts(static_cast<size_t>(a.IdCount));
  for (size_t i = 0; i < views.size(); ++i) texts[static_cast<size_t>(a.Ids[i])] = views[i];
  const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
  ASSERT_NE(search, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Rng rng{static_cast<uint64_t>(t) + 1};
      SearchRoom room;
      for (int f = 0; f < 40; ++f) {
        const std::string text = Bytes(rng, 100, 2000);
        std::vector<int32_t> wanted;
        for (int32_t id = 0; id < a.IdCount; ++id) {
          if (rng.Below(4) == 0) wanted.push_back(id);
        }
        if (wanted.empty()) continue;
        const std::set<int32_t> want = WantedByAutomaton(a, text, wanted);
        wrong[static_cast<size_t>(t)] += BySearch(*search, wanted, texts, text, rng, room) != want;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

#else

TEST(StringSearch, WithoutTheLibraryTheAutomatonServes) {
  EXPECT_FALSE(SearchAvailable());
  const std::vector<std::string_view> texts = {"ABC"};
  EXPECT_EQ(MakeStringSearch(texts), nullptr);
}

#endif

}  // namespace
}  // namespace polderix
