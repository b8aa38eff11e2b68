// The indexed matcher against the plain one on thousands of generated packages and files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "def_gen.h"
#include "identify/index.h"
#include "models.h"
#include "package/encoder.h"

namespace polderix {
namespace {

// The benchmarks' generator (splitmix64): the same numbers on every platform.
using bench::Rng;

// Few distinct bytes, so that patterns and strings hit the files often and overlap.
char SmallByte(Rng& rng) {
  static constexpr char kBytes[] = {'A', 'a', 'B', 'b', 'Z', 'z', '\0', '\x7F', '\xC1', '@', '['};
  return kBytes[rng.Below(sizeof kBytes)];
}

std::string Bytes(Rng& rng, uint32_t maxLength) {
  std::string s(rng.Below(maxLength + 1), '\0');
  for (char& c : s) c = SmallByte(rng);
  return s;
}

LoadedPackage MakePackage(Rng& rng) {
  LoadedPackage package;
  // Sometimes many definitions, half of them with strings only: more strings to look for than
  // are looked for together.
  const bool many = rng.Below(8) == 0;
  const uint32_t count = many ? 40 + rng.Below(100) : rng.Below(24);
  for (uint32_t i = 0; i < count; ++i) {
    LoadedDefinition d;
    d.Info = {{"TYPE", "t" + std::to_string(i)}, {"EXT ", "E"}};
    if (rng.Below(12) == 0) {
      d.Empty = true;
      d.Info.clear();
      package.Definitions.push_back(d);
      continue;
    }
    for (uint32_t p = many && rng.Below(2) == 0 ? 0 : rng.Below(4); p > 0; --p) {
      // Mostly early, sometimes near the end of the front block.
      std::string bytes = Bytes(rng, 5);
      const uint32_t room = static_cast<uint32_t>(FrontBlockLimit - bytes.size());
      const int32_t position =
          static_cast<int32_t>(rng.Below(4) == 0 ? room - rng.Below(8) : rng.Below(12));
      d.Patterns.push_back({position, bytes});
    }
    for (uint32_t s = rng.Below(4); s > 0; --s) d.Strings.push_back(Bytes(rng, 4));
    package.Definitions.push_back(d);
  }
  return package;
}

std::string MakeFile(Rng& rng, const LoadedPackage& package) {
  std::string file = Bytes(rng, rng.Below(3) == 0 ? 2100 : 40);
  // Sometimes long, and sometimes one byte over and over, which the strings' filter lets pass
  // everywhere.
  if (rng.Below(6) == 0) file += Bytes(rng, 9000);
  if (rng.Below(8) == 0) file += std::string(rng.Below(6000), SmallByte(rng));
  // Plant some definition's patterns and strings, so candidates are common.
  if (!package.Definitions.empty() && rng.Below(3) != 0) {
    const LoadedDefinition& d =
        package.Definitions[rng.Below(static_cast<uint32_t>(package.Definitions.size()))];
    for (const LoadedPattern& p : d.Patterns) {
      if (rng.Below(8) == 0) continue;
      const size_t end = static_cast<size_t>(p.Position) + p.Bytes.size();
      if (file.size() < end) file.resize(end, 'A');
      file.replace(static_cast<size_t>(p.Position), p.Bytes.size(), p.Bytes);
    }
    for (const std::string& s : d.Strings) file += Bytes(rng, 2) + s;
  }
  return file;
}

TEST(IdentifyCompare, IndexedAgreesWithPlainOnGeneratedPackages) {
  Rng rng{20261222};
  size_t candidates = 0;
  size_t withStrings = 0;
  size_t searched = 0;  // scans that wanted many strings, by the string search where it is built
  FileScan scans[2];    // states kept from file to file, as a reader's thread keeps one
  for (int round = 0; round < 3000; ++round) {
    const LoadedPackage package = MakePackage(rng);
    IdentifyIndex index;
    ASSERT_TRUE(BuildIndex(package, index));
    for (int f = 0; f < 6; ++f) {
      const std::string file = MakeFile(rng, package);
      const int64_t scan =
          rng.Below(3) == 0 ? static_cast<int64_t>(rng.Below(60)) : DefaultScanLimit;
      const std::vector<Candidate> want = ModelIdentify(package, file, scan);
      const std::vector<Candidate> got = Identify(index, file, scan);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " file " << f;
      candidates += want.size();
      for (const Candidate& c : want) {
        withStrings +=
            package.Definitions[static_cast<size_t>(c.Index) - 1].Strings.empty() ? 0 : 1;
      }
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].Index, want[i].Index) << "round " << round << " file " << f;
        ASSERT_EQ(got[i].Evidence, want[i].Evidence) << "round " << round << " file " << f;
      }
      // The head that the reader would take is enough.
      const int64_t needed =
          HeadBytesNeededFor(index, std::string_view(file).substr(0, 2048), scan);
      ASSERT_LE(needed, HeadBytesNeeded(index, scan));
      const std::vector<Candidate> fromHead =
          Identify(index, std::string_view(file).substr(0, static_cast<size_t>(needed)), scan);
      ASSERT_EQ(fromHead.size(), want.size()) << "round " << round << " file " << f;
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(fromHead[i].Index, want[i].Index);
      // Piece by piece, at random boundaries, reading no more than the scan asks for.
      FileScan& piecewise = scans[rng.Below(2)];
      size_t at = std::min<size_t>(file.size(), FrontBlockLimit);
      BeginScan(index, std::string_view(file).substr(0, at), scan, piecewise);
      searched += piecewise.BySearch;
      while (at < file.size() && ScanWants(piecewise) > 0) {
        const size_t piece = std::min<size_t>(
            {file.size() - at, static_cast<size_t>(ScanWants(piecewise)),
             rng.Below(4) == 0 ? rng.Below(3) : 1 + rng.Below(rng.Below(2) == 0 ? 8 : 3000)});
        FeedScan(index, piecewise, std::string_view(file).substr(at, piece));
        at += piece;
      }
      const std::vector<Candidate> pieces = FinishScan(index, piecewise);
      ASSERT_EQ(pieces.size(), want.size()) << "round " << round << " file " << f;
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(pieces[i].Index, want[i].Index);
      // The explanation of a definition likewise, the offsets of its strings included.
      if (!package.Definitions.empty()) {
        const int32_t d =
            1 + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(package.Definitions.size())));
        const Explanation whole = Explain(package, d, file, scan);
        ExplainScan explain;
        at = std::min<size_t>(file.size(), FrontBlockLimit);
        BeginExplain(package, d, std::string_view(file).substr(0, at), scan, explain);
        while (at < file.size() && ExplainWants(explain) > 0) {
          const size_t piece = std::min<size_t>(file.size() - at, 1 + rng.Below(700));
          FeedExplain(explain, std::string_view(file).substr(at, piece));
          at += piece;
        }
        const Explanation parts = FinishExplain(explain);
        ASSERT_EQ(parts.Candidate, whole.Candidate) << "round " << round << " file " << f;
        ASSERT_EQ(parts.Strings.size(), whole.Strings.size());
        for (size_t i = 0; i < whole.Strings.size(); ++i) {
          ASSERT_EQ(parts.Strings[i].Offset, whole.Strings[i].Offset)
              << "round " << round << " file " << f;
          ASSERT_EQ(parts.Strings[i].Offset,
                    ModelFindFolded(std::string_view(file).substr(
                                        0, static_cast<size_t>(std::min<int64_t>(
                                               scan, static_cast<int64_t>(file.size())))),
                                    whole.Strings[i].Text));
        }
      }
    }
  }
  // The generated cases really exercise the matcher: many candidates, many with strings.
  EXPECT_GT(candidates, 5000u);
  EXPECT_GT(withStrings, 2000u);
  EXPECT_EQ(searched > 200, SearchAvailable()) << searched;
}

// Patterns as the index's checks take them apart: longer than eight bytes, over one another
// (alike or not), anywhere in the front, empty ones, one definition's many patterns near each
// other; files cut short inside them. Only the patterns decide here.
TEST(IdentifyCompare, LongAndOverlappingPatternsAgreeWithPlain) {
  Rng rng{20270104};
  size_t candidates = 0;
  for (int round = 0; round < 1500; ++round) {
    LoadedPackage package;
    const uint32_t count = 1 + rng.Below(rng.Below(4) == 0 ? 300 : 30);
    for (uint32_t i = 0; i < count; ++i) {
      LoadedDefinition d;
      d.Info = {{"TYPE", "t" + std::to_string(i)}, {"EXT ", "E"}};
      const int32_t base = rng.Below(3) == 0 ? static_cast<int32_t>(rng.Below(FrontBlockLimit))
                                             : static_cast<int32_t>(rng.Below(24));
      for (uint32_t p = 1 + rng.Below(4); p > 0; --p) {
        std::string bytes = Bytes(rng, rng.Below(3) == 0 ? 20 : 3);
        const int32_t position =
            std::min<int32_t>(base + static_cast<int32_t>(rng.Below(12)),
                              FrontBlockLimit - static_cast<int32_t>(bytes.size()));
        d.Patterns.push_back({position, bytes});
      }
      package.Definitions.push_back(d);
    }
    IdentifyIndex index;
    ASSERT_TRUE(BuildIndex(package, index));
    for (int f = 0; f < 8; ++f) {
      std::string file = Bytes(rng, rng.Below(2) == 0 ? 64 : FrontBlockLimit + 8);
      // Plant one definition's patterns, then often cut the file inside or after them.
      const LoadedDefinition& d =
          package.Definitions[rng.Below(static_cast<uint32_t>(package.Definitions.size()))];
      for (const LoadedPattern& p : d.Patterns) {
        const size_t end = static_cast<size_t>(p.Position) + p.Bytes.size();
        if (file.size() < end) file.resize(end, SmallByte(rng));
        file.replace(static_cast<size_t>(p.Position), p.Bytes.size(), p.Bytes);
      }
      if (rng.Below(2) == 0 && !d.Patterns.empty()) {
        const LoadedPattern& p = d.Patterns[rng.Below(static_cast<uint32_t>(d.Patterns.size()))];
        file.resize(std::min(file.size(), static_cast<size_t>(p.Position) + p.Bytes.size() +
                                              rng.Below(3) - std::min<size_t>(1, p.Bytes.size())));
      }
      const std::vector<Candidate> want = ModelIdentify(package, file, 0);
      const std::vector<Candidate> got = Identify(index, file, 0);
      candidates += want.size();
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " file " << f;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].Index, want[i].Index) << "round " << round << " file " << f;
      }
    }
  }
  EXPECT_GT(candidates, 4000u);
}

}  // namespace
}  // namespace polderix
