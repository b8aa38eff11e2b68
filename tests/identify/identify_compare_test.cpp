// The indexed matcher against the plain one on thousands of generated packages and files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "identify/index.h"
#include "package/encoder.h"
#include "models.h"

namespace polderix {
namespace {

struct Rng {
  uint64_t State;
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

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
  package.Ok = true;
  const uint32_t count = rng.Below(24);
  for (uint32_t i = 0; i < count; ++i) {
    LoadedDefinition d;
    d.Info = {{"TYPE", "t" + std::to_string(i)}, {"EXT ", "E"}};
    if (rng.Below(12) == 0) {
      d.Empty = true;
      d.Info.clear();
      package.Definitions.push_back(d);
      continue;
    }
    for (uint32_t p = rng.Below(4); p > 0; --p) {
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
  for (int round = 0; round < 3000; ++round) {
    const LoadedPackage package = MakePackage(rng);
    const IdentifyIndex index = BuildIndex(package);
    ASSERT_TRUE(index.Ok);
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
    }
  }
  // The generated cases really exercise the matcher: many candidates, many with strings.
  EXPECT_GT(candidates, 5000u);
  EXPECT_GT(withStrings, 2000u);
}

}  // namespace
}  // namespace polderix
