// The learner on generated families: files that share planted patterns and strings amid random
// bytes, with fields that agree by chance among the samples but not among later members.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "identify/identify.h"
#include "identify/index.h"
#include "inspect/lint.h"
#include "learn/learn.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/format.h"
#include "package/loader.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace polderix {
namespace {

struct Planted {
  int32_t Position;
  std::string Bytes;
};

// A family: random members of sizes in [minSize, maxSize) with the planted patterns at their
// positions, the planted strings (each in a random letter case) at random places, and "chance"
// fields: bytes that the samples hold alike (as the high bytes of a small size would) and
// later members may hold at random.
struct Family {
  std::vector<Planted> Patterns;
  std::vector<std::string> Strings;
  std::vector<Planted> Chance;
  size_t MinSize = 3000;
  size_t MaxSize = 6000;
  bool Text = false;  // printable random bytes, as in a text format
};

std::string Member(const Family& f, std::mt19937& rng, bool chanceAlike) {
  std::uniform_int_distribution<size_t> size(f.MinSize, f.MaxSize - 1);
  std::string s(size(rng), '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> text(0x20, 0x7E);
  for (char& c : s) {
    int b = f.Text ? text(rng) : byte(rng);
    if (f.Text && b % 11 == 0) b = '\n';
    c = static_cast<char>(b);
  }
  // Each string somewhere in a slot of its own after the front block.
  const size_t slot = f.Strings.empty() ? 0 : (s.size() - 2048) / f.Strings.size();
  for (size_t k = 0; k < f.Strings.size(); ++k) {
    const std::string& planted = f.Strings[k];
    std::uniform_int_distribution<size_t> at(2048 + k * slot,
                                             2048 + (k + 1) * slot - planted.size());
    std::string cased = planted;
    for (char& c : cased) {
      if (c >= 'A' && c <= 'Z' && byte(rng) % 2 == 0) c = static_cast<char>(c + 32);
    }
    s.replace(at(rng), cased.size(), cased);
  }
  for (const Planted& p : f.Patterns)
    s.replace(static_cast<size_t>(p.Position), p.Bytes.size(), p.Bytes);
  if (chanceAlike) {
    for (const Planted& p : f.Chance)
      s.replace(static_cast<size_t>(p.Position), p.Bytes.size(), p.Bytes);
  }
  return s;
}

std::vector<std::string> Members(const Family& f, uint32_t seed, size_t count, bool chanceAlike) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(Member(f, rng, chanceAlike));
  return out;
}

LearnInfo Info(const std::string& type) {
  LearnInfo info;
  info.Type = type;
  return info;
}

LearnResult LearnFrom(const std::vector<std::string>& samples, const LearnOptions& options = {},
                      const LearnedDefinition* update = nullptr,
                      const std::vector<std::string>* counters = nullptr) {
  const SampleSource source = MemorySource(samples);
  SampleSource counterSource;
  if (counters != nullptr) counterSource = MemorySource(*counters);
  LearnResult outcome;
  EXPECT_TRUE(Learn(source, Info("Family"), options, update,
                    counters != nullptr ? &counterSource : nullptr, outcome));
  return outcome;
}

std::vector<LearnedPattern> AsPatterns(const std::vector<Planted>& planted) {
  std::vector<LearnedPattern> out;
  for (const Planted& p : planted) out.push_back({p.Position, p.Bytes});
  return out;
}

// The definition as the packer packs it and the loader loads it.
LoadedPackage Packed(const std::vector<LearnedDefinition>& definitions) {
  std::string chunks;
  for (const LearnedDefinition& d : definitions) {
    ElementTable table;
    const std::string text = RenderDefinition(d);
    const int32_t n = ParseDefinition(text, table);
    const EncodedDefinition encoded = EncodeDefinition("family.vesk.xml", table, n, StripMode::Off);
    EXPECT_TRUE(encoded.Notes.Warnings.empty());
    EXPECT_FALSE(encoded.Notes.TooLarge);
    chunks += encoded.Chunk;
  }
  LoadedPackage package;
  EXPECT_TRUE(
      LoadPackage(AssemblePackage(chunks, static_cast<int32_t>(definitions.size())), package));
  return package;
}

// The 1-based index of the best candidate for each file, 0 for none.
std::vector<int32_t> Best(const LoadedPackage& package, const std::vector<std::string>& files) {
  IdentifyIndex index;
  EXPECT_TRUE(BuildIndex(package, index));
  std::vector<int32_t> best;
  for (const std::string& f : files) {
    const std::vector<Candidate> c = Identify(index, f, DefaultScanLimit);
    best.push_back(c.empty() ? 0 : c.front().Index);
  }
  return best;
}

const Family kBinary = {
    {{0, std::string("\x89VSK\r\n\x1A\n", 8)}, {12, "IHDR"}, {300, "\x01\x02\x03\x04"}},
    {},
    // A length whose high bytes are zero, a flag byte and a word that happen to agree.
    {{40, std::string("\x00\x00", 2)},
     {97, "\x07"},
     {1500, std::string("\x00\xFF", 2)},
     {700, "\x12\x34"}}};

TEST(LearnFamilies, RecoverPlantedPatternsAndDropChanceAgreements) {
  // Few samples and many: the planted bytes come back exactly; what looks like chance at that
  // number of samples does not (a byte or a word that 64 or more samples hold alike is
  // trusted).
  const struct {
    size_t Count;
    std::set<int32_t> Chance;
  } cases[] = {{2, {40, 97, 700, 1500}},  // and the random bytes that two samples share
               {5, {40, 97, 700, 1500}},
               {12, {40, 97, 700, 1500}},
               {40, {40, 97, 1500}},
               {200, {40, 1500}}};
  for (const auto& c : cases) {
    const size_t count = c.Count;
    SCOPED_TRACE(count);
    const std::vector<std::string> samples = Members(kBinary, 7 + count, count, true);
    const LearnResult learned = LearnFrom(samples);
    std::vector<LearnedPattern> expected = AsPatterns(kBinary.Patterns);
    if (count >= 16) expected.push_back({700, "\x12\x34"});
    if (count >= 64) expected.insert(expected.begin() + 2, {97, "\x07"});
    std::sort(
        expected.begin(), expected.end(),
        [](const LearnedPattern& a, const LearnedPattern& b) { return a.Position < b.Position; });
    EXPECT_EQ(learned.Definition.Patterns, expected);
    EXPECT_TRUE(learned.Definition.Strings.empty());  // the patterns are strong
    EXPECT_EQ(learned.Definition.FileNum, static_cast<int32_t>(count));
    std::set<int32_t> chance;
    for (const LearnedPattern& p : learned.Chance) chance.insert(p.Position);
    if (count == 2) {
      EXPECT_TRUE(std::includes(chance.begin(), chance.end(), c.Chance.begin(), c.Chance.end()));
      EXPECT_GT(chance.size(), c.Chance.size());
    } else {
      EXPECT_EQ(chance, c.Chance);
    }
    if (count < 16) continue;
    // Later members, whose chance fields differ, are still identified; strangers are not.
    // (From 16 samples on, the fields they trust are those of every member.)
    Family later = kBinary;
    later.Patterns.insert(later.Patterns.end(), {{700, "\x12\x34"}, {97, "\x07"}});
    later.Chance.clear();
    const LoadedPackage package = Packed({learned.Definition});
    const std::vector<int32_t> held = Best(package, Members(later, 99, 50, false));
    EXPECT_EQ(std::count(held.begin(), held.end(), 1), 50);
    Family stranger = kBinary;
    stranger.Patterns[1].Bytes = "IDAT";
    const std::vector<int32_t> others = Best(package, Members(stranger, 5, 20, true));
    EXPECT_EQ(std::count(others.begin(), others.end(), 0), 20);
  }
}

TEST(LearnFamilies, StringsWhenPatternsAreWeak) {
  // Text without common bytes at fixed places: the planted strings, found in any letter case,
  // are learned upper-cased, the most telling first; later members are identified.
  Family text;
  text.Text = true;
  text.Patterns = {{0, "#!"}};
  text.Strings = {"QUINTESSENCE-7", "ZEBRA CROSSING", "MAGIC-WORD"};
  const std::vector<std::string> samples = Members(text, 3, 30, true);
  const LearnResult learned = LearnFrom(samples);
  EXPECT_TRUE(learned.StringsLearned);
  EXPECT_EQ(learned.Definition.Patterns, (std::vector<LearnedPattern>{{0, "#!"}}));
  EXPECT_EQ(learned.Definition.Strings,
            (std::vector<std::string>{"QUINTESSENCE-7", "ZEBRA CROSSING", "MAGIC-WORD"}));
  const LoadedPackage package = Packed({learned.Definition});
  const std::vector<int32_t> held = Best(package, Members(text, 77, 20, true));
  EXPECT_EQ(std::count(held.begin(), held.end(), 1), 20);

  // At most --max-strings, none shorter than --min-string, none with --no-strings.
  LearnOptions few;
  few.MaxStrings = 1;
  EXPECT_EQ(LearnFrom(samples, few).Definition.Strings,
            (std::vector<std::string>{"QUINTESSENCE-7"}));
  LearnOptions longer;
  longer.MinString = 12;
  EXPECT_EQ(LearnFrom(samples, longer).Definition.Strings,
            (std::vector<std::string>{"QUINTESSENCE-7", "ZEBRA CROSSING"}));
  LearnOptions none;
  none.Strings = StringMode::Off;
  EXPECT_TRUE(LearnFrom(samples, none).Definition.Strings.empty());
}

TEST(LearnFamilies, StringsThePackerWouldChangeOrAPatternCoversAreNotLearned) {
  // An apostrophe (packed as a zero byte), "<" and ">" split a shared text; what a pattern
  // already holds adds nothing; an entity reference would not lint clean.
  Family f;
  f.Patterns = {{0, "HEADER-MAGIC"}};
  f.Strings = {"DON'T-SPLIT-ME", "<TAG>", "HEADER-MAGIC", "A&AMP;B-C-D-E"};
  LearnOptions on;
  on.Strings = StringMode::On;
  const LearnResult learned = LearnFrom(Members(f, 11, 10, true), on);
  std::vector<std::string> strings = learned.Definition.Strings;
  std::sort(strings.begin(), strings.end());
  EXPECT_EQ(strings, (std::vector<std::string>{"T-SPLIT-ME"}));
  for (const std::string& s : strings) EXPECT_EQ(ValueProblem(s), "");
}

TEST(LearnFamilies, CounterFilesChooseStringsThatExcludeThem) {
  // Two kinds with the same header: alone, the learner of one keeps the most telling string
  // (enough samples hold it), which the other kind holds too; from fewer samples none; shown files
  // of the other, it keeps a string they lack, and the two definitions then tell their members
  // apart.
  Family a;
  a.Patterns = {{0, "ELFISH\x02\x01"}};
  a.Strings = {"/LIB/LOADER-ONE", "SHARED-THING-LONGER"};
  Family b = a;
  b.Strings = {"SHARED-THING-LONGER"};
  const std::vector<std::string> as = Members(a, 1, 64, true);
  const std::vector<std::string> bs = Members(b, 2, 64, true);
  const LearnResult alone = LearnFrom(as);
  EXPECT_EQ(alone.Definition.Strings, (std::vector<std::string>{"SHARED-THING-LONGER"}));
  EXPECT_TRUE(
      LearnFrom(std::vector<std::string>(as.begin(), as.begin() + 63)).Definition.Strings.empty());
  const LearnResult withCounters = LearnFrom(as, {}, nullptr, &bs);
  EXPECT_EQ(withCounters.Definition.Strings, (std::vector<std::string>{"/LIB/LOADER-ONE"}));
  EXPECT_TRUE(withCounters.Claimed.empty());
  // Counters that nothing tells apart stay claimed, and are reported so.
  const LearnResult hopeless = LearnFrom(as, {}, nullptr, &as);
  EXPECT_EQ(hopeless.Claimed.size(), as.size());

  LearnedDefinition bDef = LearnFrom(bs, {}, nullptr, &as).Definition;
  const LoadedPackage package = Packed({withCounters.Definition, bDef});
  const std::vector<int32_t> ofA = Best(package, Members(a, 50, 10, true));
  const std::vector<int32_t> ofB = Best(package, Members(b, 51, 10, true));
  EXPECT_EQ(std::count(ofA.begin(), ofA.end(), 1), 10);
  EXPECT_EQ(std::count(ofB.begin(), ofB.end(), 2), 10);
}

TEST(LearnFamilies, StringsThatManyCounterFilesHoldAreNotLearned) {
  // A long shared text that files of another type with the same header hold too tells little;
  // a string that only files the patterns already exclude hold still tells.
  Family a;
  a.Patterns = {{0, "HEADER\x02\x01"}};
  a.Strings = {"THE-SAME-OLD-COMMON-TEXT", "/LIB/LOADER"};
  Family b = a;
  b.Strings = {"THE-SAME-OLD-COMMON-TEXT"};
  Family c;
  c.Patterns = {{0, "OTHERHDR"}};
  c.Strings = {"/LIB/LOADER"};
  std::vector<std::string> counters = Members(b, 8, 5, true);
  for (std::string& f : Members(c, 9, 95, true)) counters.push_back(std::move(f));
  LearnOptions on;
  on.Strings = StringMode::On;
  EXPECT_EQ(LearnFrom(Members(a, 7, 10, true), on).Definition.Strings,
            (std::vector<std::string>{"THE-SAME-OLD-COMMON-TEXT", "/LIB/LOADER"}));
  const LearnResult learned = LearnFrom(Members(a, 7, 10, true), on, nullptr, &counters);
  EXPECT_EQ(learned.Definition.Strings, (std::vector<std::string>{"/LIB/LOADER"}));
  EXPECT_EQ(learned.CounterStrings, 1);
  EXPECT_TRUE(learned.Claimed.empty());
}

TEST(LearnFamilies, NothingInCommon) {
  Family f;
  const LearnResult learned = LearnFrom(Members(f, 4, 6, true));
  EXPECT_TRUE(learned.Definition.Patterns.empty());
  EXPECT_TRUE(learned.Definition.Strings.empty());
  EXPECT_TRUE(learned.StringsLearned);
}

// --- Strings in text, and what ordinary files hold --------------------------------------------

// Text of common words, size bytes, with marker once between two of them.
std::string Words(std::mt19937& rng, size_t size, const std::string& marker) {
  static const char* const kCommon[] = {
      "the",  "of",  "and", "to",  "in",    "is",     "for",  "that",  "with", "file",
      "this", "are", "on",  "be",  "as",    "by",     "or",   "not",   "used", "can",
      "from", "see", "all", "any", "value", "option", "when", "which", "name", "line"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kCommon) - 1);
  std::string text;
  while (text.size() < size) text += std::string(kCommon[pick(rng)]) + (pick(rng) % 9 ? " " : "\n");
  std::uniform_int_distribution<size_t> at(0, size - marker.size() - 1);
  size_t place = text.find(' ', at(rng));
  if (place == std::string::npos || place + 1 + marker.size() > size) place = 0;
  text.insert(place == 0 ? 0 : place + 1, marker + " ");
  text.resize(size);
  return text;
}

Background BackgroundOf(const std::string& words) {
  Background b;
  EXPECT_TRUE(ReadBackground(BuildBackground(words), b));
  return b;
}

// The machine's word list the build makes its table from.
const Background& Shipped() {
  static const Background b = [] {
    std::string words;
    EXPECT_TRUE(ReadFileHead(POLDERIX_BACKGROUND_WORDS, SIZE_MAX, nullptr, words));
    return BackgroundOf(words);
  }();
  return b;
}

TEST(LearnStrings, EveryStringEverySampleHoldsIsACandidate) {
  // In text nearly every gram is held by every sample: the marker among the words is found all
  // the same, at every --min-string, with and without the table of ordinary bytes.
  std::mt19937 rng(31);
  for (const size_t size : {1200, 1600, 20000}) {
    std::vector<std::string> samples;
    for (int i = 0; i < 20; ++i) samples.push_back(Words(rng, size, "POLDERIXWORDQZ"));
    for (const int32_t min : {1, 2, 3, 5, 14}) {
      for (const bool background : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << size << " bytes, --min-string " << min << ", table " << background);
        LearnOptions o;
        o.MinString = min;
        if (background) o.Ordinary = &Shipped();
        const LearnResult learned = LearnFrom(samples, o);
        ASSERT_FALSE(learned.Definition.Strings.empty());
        EXPECT_EQ(learned.Definition.Strings[0], "POLDERIXWORDQZ");
        if (background) {
          EXPECT_EQ(learned.Definition.Strings, (std::vector<std::string>{"POLDERIXWORDQZ"}));
        }
      }
    }
  }
  // A string among random bytes, as short grams see it.
  Family f;
  f.Patterns = {{0, "T"}};
  f.Strings = {"HELLOWORLDMARKER"};
  for (const int32_t min : {1, 2, 3, 5}) {
    LearnOptions o;
    o.MinString = min;
    o.Ordinary = &Shipped();
    EXPECT_EQ(LearnFrom(Members(f, 40, 8, true), o).Definition.Strings,
              (std::vector<std::string>{"HELLOWORLDMARKER"}))
        << min;
  }
}

TEST(LearnBackground, OrdinaryTextIsChanceAndSignaturesAreNot) {
  const Background& b = Shipped();
  for (const char* ordinary :
       {"ATION", "OF TH", "R THE", "NONEXISTENT", "D TIME S", "BACKUPS", "/USR/S", "R/LIB/",
        "-TIME", "SEE - THE", "INFORMATION", "USE THE", "..."}) {
    EXPECT_TRUE(OrdinaryString(b, ordinary)) << ordinary;
  }
  for (const char* telling :
       {"POLDERIXWORDQZ", "#INCLUDE", "#!/BIN/SH", "KEPT-IN-BOTH", "GLIBC_2.2.5", "/USR/BIN/PERL",
        "/BIN/", "CONTENT-TYPE: TEXT/PLAIN; CHARSET=UTF-8", "ENDFUNCTION", "$SELF->"}) {
    EXPECT_FALSE(OrdinaryString(b, telling)) << telling;
  }
  // The table read back only as made; without one nothing is ordinary.
  const std::string table = BuildBackground("THE\nOF\nAND\n");
  Background read;
  EXPECT_TRUE(ReadBackground(table, read));
  EXPECT_FALSE(ReadBackground(table.substr(0, table.size() - 1), read));
  EXPECT_FALSE(ReadBackground("polderix learn background 2\n" + table.substr(28), read));
  EXPECT_FALSE(read.Loaded);
  EXPECT_FALSE(OrdinaryString(read, "THE END OF THE"));
}

TEST(LearnBackground, SamplesSharingOnlyOrdinaryTextLearnNothing) {
  // Two unrelated files, a text and a program among whose bytes stand English words and paths
  // (a path whole names something, a piece of one does not): nothing learned from them.
  std::mt19937 rng(5);
  Family binary;
  std::vector<std::string> samples = {
      Words(rng, 3000, "/usr/sbin/nologin"),
      Members(binary, 6, 1, false)[0] + Words(rng, 3000, "/usr/share/doc")};
  LearnOptions o;
  o.Ordinary = &Shipped();
  const LearnResult learned = LearnFrom(samples, o);
  EXPECT_TRUE(learned.Definition.Strings.empty());
  EXPECT_GT(learned.OrdinaryStrings, 0);

  EXPECT_FALSE(LearnFrom(samples).Definition.Strings.empty());

  // Ordinary text after a comment's mark is ordinary too; a mark without its blank is syntax.
  for (const auto& [marker, learned] : std::vector<std::pair<std::string, std::string>>{
           {"# copyright of the file", ""}, {"// see the file", ""}, {"#include", "#INCLUDE"}}) {
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) texts.push_back(Words(rng, 2000, marker));
    const std::vector<std::string> strings = LearnFrom(texts, o).Definition.Strings;
    EXPECT_EQ(strings,
              learned.empty() ? std::vector<std::string>{} : std::vector<std::string>{learned})
        << marker;
  }
}

TEST(LearnStrings, SamplesSharingNoStringSplitByTheStringsMostOfThemHold) {
  // Text of ordinary words: 20 samples hold one marker, 9 another, 1 neither. No string is held
  // by all; the groups are found the largest first, the ordinary words never stand for one.
  std::mt19937 rng(47);
  std::vector<std::string> samples;
  for (int i = 0; i < 30; ++i) {
    samples.push_back(Words(rng, 3000,
                            i < 20   ? "FIRSTGROUPMARK"
                            : i < 29 ? "SECONDSIGNQZ"
                                     : "the"));
  }
  std::swap(samples[0], samples[25]);
  LearnOptions o;
  o.Ordinary = &Shipped();
  StringSplit split;
  ASSERT_TRUE(SplitByStrings(MemorySource(samples), o, split));
  ASSERT_EQ(split.Groups.size(), 2u);
  EXPECT_EQ(split.Groups[0].String, "FIRSTGROUPMARK");
  EXPECT_EQ(split.Groups[0].Samples.size(), 20u);
  EXPECT_EQ(split.Groups[1].String, "SECONDSIGNQZ");
  EXPECT_EQ(split.Groups[1].Samples, (std::vector<size_t>{0, 20, 21, 22, 23, 24, 26, 27, 28}));
  EXPECT_EQ(split.Left, (std::vector<size_t>{29}));
  // Each group learns its own string, and claims every one of its samples.
  for (const StringGroup& g : split.Groups) {
    std::vector<std::string> own;
    for (const size_t i : g.Samples) own.push_back(samples[i]);
    const LearnResult learned = LearnFrom(own, o);
    EXPECT_EQ(learned.Definition.Strings, (std::vector<std::string>{g.String}));
    for (const std::string& member : own) EXPECT_TRUE(Claims(learned.Definition, member, 1 << 20));
  }
  // Groups too small to stand for the samples are not formed.
  std::vector<std::string> few(samples.begin() + 25, samples.end());
  ASSERT_TRUE(SplitByStrings(MemorySource(few), o, split));
  EXPECT_TRUE(split.Groups.empty());
  EXPECT_EQ(split.Left.size(), few.size());
}

// --- Formats with variants --------------------------------------------------------------------

TEST(LearnVariants, VersionFieldsNextToASignatureAreChance) {
  struct Case {
    std::string Run;
    int64_t Samples;
    std::vector<LearnedPattern> Kept;
  };
  const std::string zeros(15, '\0');
  const Case cases[] = {
      // A version digit after letters: the zeros after it still tell.
      {"TZif2" + zeros, 20, {{0, "TZif"}, {5, zeros}}},
      // A revision of zeros after a four-byte magic.
      {std::string("\xDE\x12\x04\x95\0\0\0\0", 8), 20, {{0, "\xDE\x12\x04\x95"}}},
      // Enough samples tell the field from the format.
      {"TZif2" + zeros, 64, {{0, "TZif2" + zeros}}},
      // No signature of letters before the digit, digits that run on, a magic holding a zero.
      {"AB2xyz", 20, {{0, "AB2xyz"}}},
      {"EXIMAGE1", 20, {{0, "EXIMAGE1"}}},
      {"VERSION12", 20, {{0, "VERSION12"}}},
      {std::string("\x1F\x8B\x08\0\0\0\0\0", 8),
       20,
       {{0, std::string("\x1F\x8B\x08\0\0\0\0\0", 8)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Run);
    EXPECT_EQ(VersionFields({{0, c.Run}}, c.Samples).Kept, c.Kept);
  }
  // Not at position 0: no signature stands there.
  EXPECT_EQ(VersionFields({{8, "TZif2"}}, 20).Kept, (std::vector<LearnedPattern>{{8, "TZif2"}}));
}

TEST(LearnVariants, SamplesSplitIntoGroupsByTheirSignature) {
  const auto groups = [](const std::vector<std::string>& fronts) {
    return SignatureGroups(std::vector<std::string_view>(fronts.begin(), fronts.end()));
  };
  using Groups = std::vector<std::vector<size_t>>;
  // Two signatures of two bytes, the bytes after them varying.
  EXPECT_EQ(groups({"\x1A\x01"
                    "a",
                    "\x1E\x02"
                    "b",
                    "\x1A\x01"
                    "c",
                    "\x1E\x02"
                    "d",
                    "\x1A\x01"
                    "e"}),
            (Groups{{0, 2, 4}, {1, 3}}));
  // Samples that agree on their first byte, too few, one alone, or as many kinds as samples.
  EXPECT_TRUE(groups({"PK1", "PK2", "PK3", "PK4"}).empty());
  EXPECT_TRUE(groups({"AB", "CD", "AB"}).empty());
  EXPECT_TRUE(groups({"AB", "AB", "AB", "CD"}).empty());
  EXPECT_TRUE(
      groups({"A1", "B1", "C1", "D1", "E1", "F1", "A2", "B2", "C2", "D2", "E2", "F2"}).empty());
}

// An ELF header of 64 bits with two program headers of the given types.
std::string Elf(int type, int first, int second) {
  std::string h = std::string(
                      "\x7F"
                      "ELF\x02\x01\x01",
                      7) +
                  std::string(57, '\0');
  h[16] = static_cast<char>(type);
  h[32] = 64;  // e_phoff
  h[54] = 56;  // e_phentsize
  h[56] = 2;   // e_phnum
  h += std::string(112, '\0');
  h[64] = static_cast<char>(first);
  h[64 + 56] = static_cast<char>(second);
  return h;
}

TEST(LearnVariants, AMixedFolderSortsIntoGroupsBySignature) {
  std::vector<std::string> files;
  const auto add = [&](const std::string& head, int count) {
    for (int i = 0; i < count; ++i)
      files.push_back(head + std::string(1, static_cast<char>(i)) + "..");
  };
  add(Elf(3, 6, 3), 5);  // 0-4: ET_DYN naming an interpreter (PT_PHDR, PT_INTERP)
  add(Elf(3, 1, 1), 5);  // 5-9: ET_DYN naming none
  add(Elf(2, 6, 3), 1);  // 10: ET_EXEC, left out
  add("\x1A\x01", 6);    // 11-16
  add("\x1E\x02", 1);    // 17
  using Groups = std::vector<std::vector<size_t>>;
  const std::vector<std::string_view> fronts(files.begin(), files.end());
  EXPECT_EQ(ClusterBySignature(fronts, 5),
            (Groups{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16}}));
  // Parts too small to stand alone keep their group whole: 0-4 and 10 differ at e_type.
  EXPECT_EQ(ClusterBySignature(fronts, 6), (Groups{{0, 1, 2, 3, 4, 10}, {11, 12, 13, 14, 15, 16}}));
}

TEST(LearnVariants, TextSortsByTheMarksOfItsSyntaxAndItsFirstLine) {
  const auto cluster = [](const std::vector<std::string>& files, const Background* ordinary) {
    return ClusterBySignature(std::vector<std::string_view>(files.begin(), files.end()), 5, nullptr,
                              ordinary);
  };
  using Groups = std::vector<std::vector<size_t>>;
  std::vector<std::string> files;
  for (int k = 0; k < 5; ++k) {
    const std::string n = std::to_string(k);
    files.push_back("{\n  \"name\": " + n + "\n}\n");             // 0, 8, ...: JSON
    files.push_back("{\n  Pascal unit " + n + "\n}\nunit A;\n");  // 1, 9, ...
    files.push_back("#!/usr/bin/python3\nimport os\n" + n);
    files.push_back("#!/usr/bin/perl" + n + "\nuse strict;\n");
    files.push_back("<?xml version=\"1.0\"?>\n<svg w=\"" + n + "\"/>\n");
    files.push_back("<?xml version=\"1.0\"?>\n<book n=\"" + n + "\"/>\n");
    files.push_back("/* File " + n + " */\n#include <stdio.h>\n");
    files.push_back("/* File " + n + " */\nnamespace std {\n");
  }
  // Copyright lines whose dates vary, of one kind: by their first 12 bytes.
  for (int year = 2019; year < 2024; ++year)
    files.push_back("# Copyright " + std::to_string(year) + " Someone\nimport os\n");  // 40-44
  files.push_back("# Copyright-free\n");
  // Plain text whose first line is an ordinary "#": grouped only without a background.
  for (int k = 0; k < 5; ++k) files.push_back("#\n" + std::string(k + 1, 'x') + "\n");  // 46-50
  Groups expected;
  for (size_t first = 0; first < 8; ++first) {
    expected.emplace_back();
    for (size_t k = 0; k < 5; ++k) expected.back().push_back(first + 8 * k);
  }
  expected.push_back({40, 41, 42, 43, 44});
  EXPECT_EQ(cluster(files, &Shipped()), expected);
  expected.push_back({46, 47, 48, 49, 50});
  EXPECT_EQ(cluster(files, nullptr), expected);
}

TEST(LearnVariants, TheMarksOfATextsSyntax) {
  const struct {
    std::string_view Head, Marks;
  } cases[] = {
      {"#!/usr/bin/env -S python3.11 -u\nprint(1)\n", "#!python"},
      {"#! /bin/sh\n", "#!sh"},
      {"<?xml version=\"1.0\"?>\n<!-- a comment -->\n<SVG>", "<svg"},
      {"\n<!DOCTYPE html>\n<html>", "<html"},
      {"[1, 2]\n", "{"},
      {"{ \"a\": 1 }", "{"},
      {"{ a comment }\n", ""},
      {"\"\"\"Docs.\"\"\"\nfrom os import path\n", "def"},
      {"class Point:\n    pass\n", "def"},
      {"class Point {\n};\n", "namespace"},
      {"template <typename T>\n#include <x>\n", "namespace"},
      {"# if this were a directive\n#  define X 1\n", "#"},
      {"# if this were a directive\n", ""},
      {"{$mode objfpc}\nUNIT Rapi;\n", "unit"},
      {"import { a } from './b.js';\nclass C {\n}\n", "export"},
      {"'use strict'\nconst a = require('a')\n", "export"},
      {"To import files, run it.\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextMarks(c.Head), c.Marks) << c.Head;
}

// --- Update against learning from the union ----------------------------------------------------

std::set<int32_t> Positions(const std::vector<LearnedPattern>& patterns) {
  std::set<int32_t> out;
  for (const LearnedPattern& p : patterns) {
    for (size_t k = 0; k < p.Bytes.size(); ++k) out.insert(p.Position + static_cast<int32_t>(k));
  }
  return out;
}

TEST(LearnUpdate, NeverKeepsWhatTheUnionWouldNotAndMatchesBothSets) {
  Family text;
  text.Text = true;
  text.Patterns = {{0, "%!VSK-"}, {20, "1.0"}};
  text.Strings = {"ENDSTREAM-MARK", "OBJECT-TABLE"};
  text.Chance = {{6, "7"}, {30, "0000"}, {400, "A"}};
  Family binary = kBinary;
  struct Case {
    const Family* F;
    size_t A, B;
    bool BChanceAlike;  // the second set shares the first set's chance fields
  };
  const Case cases[] = {{&binary, 5, 5, true}, {&binary, 5, 30, false},   {&binary, 30, 3, true},
                        {&text, 4, 4, true},   {&text, 10, 10, false},    {&binary, 2, 2, true},
                        {&text, 2, 20, true},  {&binary, 100, 100, false}};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << "+" << c.B);
    const std::vector<std::string> a = Members(*c.F, seed++, c.A, true);
    const std::vector<std::string> b = Members(*c.F, seed++, c.B, c.BChanceAlike);
    std::vector<std::string> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const LearnedDefinition first = LearnFrom(a).Definition;
    const LearnResult updated = LearnFrom(b, {}, &first);
    const LearnResult union_ = LearnFrom(both);
    const LearnedDefinition& u = updated.Definition;
    const LearnedDefinition& w = union_.Definition;
    EXPECT_EQ(u.FileNum, static_cast<int32_t>(c.A + c.B));
    EXPECT_EQ(u.Info.Type, "Family");
    const std::set<int32_t> mine = Positions(u.Patterns);
    const std::set<int32_t> theirs = Positions(w.Patterns);
    EXPECT_TRUE(std::includes(theirs.begin(), theirs.end(), mine.begin(), mine.end()));
    for (const LearnedPattern& p : u.Patterns) {
      for (size_t k = 0; k < p.Bytes.size(); ++k) {
        EXPECT_EQ(p.Bytes[k], both[0][static_cast<size_t>(p.Position) + k]);
      }
    }
    for (const std::string& s : u.Strings) {
      EXPECT_NE(std::find(w.Strings.begin(), w.Strings.end(), s), w.Strings.end()) << s;
    }
    for (const std::string& sample : both) EXPECT_TRUE(Claims(u, sample, DefaultScanLimit));
  }
}

TEST(LearnUpdate, KeepsInfoAndCutsPatternsToWhatNewSamplesShare) {
  LearnedDefinition old;
  old.Info = Info("Old type");
  old.Info.Ext = "OLD";
  old.Info.HasTag = true;
  old.Info.Tag = -3;
  old.HasFileNum = true;
  old.FileNum = 40;
  // Out of order and overlapping, as a hand-written definition may be.
  old.Patterns = {{8, "ABCDEFGH"}, {0, "MAGICNUM"}, {10, "CDXY"}};
  old.Strings = {"KEPT-STRING", "LOST-STRING"};
  std::vector<std::string> samples;
  for (int i = 0; i < 3; ++i) {
    samples.push_back(std::string("MAGICNUMAB") + char('0' + i) + "DEFGH" + std::string(500, 'x') +
                      "kept-string");
  }
  const LearnResult updated = LearnFrom(samples, {}, &old);
  EXPECT_EQ(updated.Definition.Info.Ext, "OLD");
  EXPECT_EQ(updated.Definition.Info.Tag, -3);
  EXPECT_EQ(updated.Definition.FileNum, 43);
  EXPECT_EQ(updated.Definition.Patterns,
            (std::vector<LearnedPattern>{{0, "MAGICNUMAB"}, {11, "DEFGH"}}));
  EXPECT_EQ(updated.Definition.Strings, (std::vector<std::string>{"KEPT-STRING"}));
}

// --- The definition file ---------------------------------------------------------------------

TEST(LearnWrite, RoundTripThroughReaderEncoderLoaderAndLint) {
  LearnedDefinition d;
  d.Info = Info("Round trip");
  d.Info.Ext = "RTP";
  d.Info.Mime = "application/x-round-trip";
  d.Info.HasTag = true;
  d.Info.Tag = 16;
  d.Info.User = "A. Author";
  d.Info.Remark = "Learned & checked; \"quoted\" -- fine";
  d.Info.Url = "https://example.org/rtp";
  d.Info.Email = "a@example.org";
  d.Info.Home = "https://example.org/";
  d.HasFileNum = true;
  d.FileNum = 12;
  d.Patterns = {{2040, std::string("\x00\xFF\x10\x20\x30\x40\x50\x60", 8)},
                {0, std::string("\x7F"
                                "ELF",
                                4)}};
  d.Strings = {"HELLO WORLD", "X--Y"};
  const std::string text = RenderDefinition(d);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
  EXPECT_LT(text.find("<Pos>0</Pos>"), text.find("<Pos>2040</Pos>"));  // position order
  EXPECT_TRUE(LintDefinition("rtp.vesk.xml", text).empty());

  const LoadedPackage package = Packed({d});
  ASSERT_EQ(package.Definitions.size(), 1u);
  const LoadedDefinition& loaded = package.Definitions[0];
  ASSERT_EQ(loaded.Patterns.size(), 2u);
  EXPECT_EQ(loaded.Patterns[0].Position, 0);
  EXPECT_EQ(loaded.Patterns[0].Bytes, d.Patterns[1].Bytes);
  EXPECT_EQ(loaded.Patterns[1].Position, 2040);
  EXPECT_EQ(loaded.Patterns[1].Bytes, d.Patterns[0].Bytes);
  EXPECT_EQ(loaded.Strings, d.Strings);
  const auto info = [&](std::string_view tag) {
    const std::string* v = FindInfo(loaded, tag);
    return v == nullptr ? std::string("(none)") : *v;
  };
  EXPECT_EQ(info("TYPE"), "Round trip");
  EXPECT_EQ(info("MIME"), "application/x-round-trip");
  EXPECT_EQ(info("REM "), d.Info.Remark);
  EXPECT_EQ(InfoNumber(info("TAG ")), 16);
  EXPECT_EQ(InfoNumber(info("FNUM")), 12);

  // Read back for an update: the same definition.
  LearnedDefinition again;
  std::string problem;
  ASSERT_TRUE(ReadLearnedDefinition(text, "rtp.vesk.xml", again, problem)) << problem;
  EXPECT_EQ(RenderDefinition(again), text);
}

TEST(LearnWrite, ReadingAnExistingDefinitionRefusesWhatThePackerWouldNotUse) {
  LearnedDefinition d;
  std::string problem;
  EXPECT_FALSE(ReadLearnedDefinition("", "x.vesk.xml", d, problem));
  EXPECT_EQ(problem, "not a definition the packer can read");
  EXPECT_FALSE(ReadLearnedDefinition("<Other><Info><FileType>T</FileType></Info></Other>",
                                     "x.vesk.xml", d, problem));
  EXPECT_FALSE(ReadLearnedDefinition(
      "<Vesk><Info><FileType>T</FileType></Info><FrontBlock><Pattern><Bytes>41</Bytes>"
      "</Pattern></FrontBlock><GlobalStrings><String>S</String></GlobalStrings></Vesk>",
      "x.vesk.xml", d, problem));
  EXPECT_EQ(problem, "the packer warns about it: * Warn: <Pos> missing in x.vesk.xml");
  // An apostrophe comes back as written.
  ASSERT_TRUE(ReadLearnedDefinition(
      "<Vesk><Info><FileType>T</FileType></Info><GlobalStrings><String>it's</String>"
      "</GlobalStrings></Vesk>",
      "x.vesk.xml", d, problem));
  EXPECT_NE(RenderDefinition(d).find("<String>IT'S</String>"), std::string::npos);
}

TEST(LearnWrite, ValuesThePackerCouldNotReadBackAreRefused) {
  const struct {
    std::string_view Value;
    bool Refused;
  } cases[] = {
      {"plain text", false}, {"a & b", false},    {"x -- y --", false}, {"caf\xC3\xA9", false},
      {"a<b", true},         {"a>b", true},       {"a\tb", true},       {"line\r\nnext", true},
      {" leading", true},    {"trailing ", true}, {"", true},           {"!-- comment", true},
      {"&amp;", true},       {"x&#38;y", true},   {"&#x26;", true},     {"&lt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!ValueProblem(c.Value).empty(), c.Refused) << c.Value;
  }
}

}  // namespace
}  // namespace polderix

namespace polderix {
namespace {

TEST(LearnStrings, HoldsFoldedComparesLettersAsIdentifyDoes) {
  const struct {
    std::string_view Head, Folded;
    bool Held;
  } cases[] = {
      {"xxHeLLo", "HELLO", true},
      {"HELLO", "HELLO", true},
      {"HELL", "HELLO", false},
      {"xA-b", "A-B", true},
      {"A-C A_B a-c", "A-B", false},
      {"ab-", "AB-", true},
      {"-ab", "-AB", true},
      {"hello[", "HELLO{", false},
      {"", "A", false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsFolded(c.Head, c.Folded), c.Held) << c.Head;
}

// A sample or a counter file that cannot be read stops the learning: its number (counter files
// after the samples) and its read's result, the first in order whichever read fails first,
// whether at its front, past it (strings being gathered) or among the counter files.
TEST(Learn, AFileThatCannotBeReadStopsItWithItsNumberAndWhy) {
  Family f;
  f.Patterns = {{0, "AB"}};  // too weak alone: strings are gathered
  f.Strings = {"SHARED-LONG-MARK"};
  Family other;
  other.Patterns = {{0, "ZZ"}};
  const std::vector<std::string> samples = Members(f, 3, 8, true);
  const std::vector<std::string> counters = Members(other, 4, 4, true);
  const struct {
    const char* what;
    std::vector<size_t> failing;  // of the samples, or of the counter files
    bool counter;
    bool pastFront;  // only reads beyond the front block fail
    StringMode strings;
    size_t failed;
  } cases[] = {
      {"fronts of samples", {6, 2}, false, false, StringMode::Auto, 2},
      {"past the front of samples", {7, 5}, false, true, StringMode::Auto, 5},
      {"counter files", {3, 1}, true, false, StringMode::Auto, 9},
      {"counter files, no strings", {3, 1}, true, false, StringMode::Off, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are worked on last to first, as threads may take them.
    const auto failingSource = [&](const std::vector<std::string>& files, bool failsHere) {
      SampleSource s = MemorySource(files);
      const auto read = s.Read;
      s.Read = [&c, read, failsHere](size_t i, size_t first,
                                     const std::function<size_t(std::string_view)>& more,
                                     std::string& bytes) {
        const bool beyond = first > static_cast<size_t>(FrontBlockLimit) || more != nullptr;
        if (failsHere && std::count(c.failing.begin(), c.failing.end(), i) != 0 &&
            (!c.pastFront || beyond)) {
          Result failed;
          failed.Fail(ErrorKind::CannotRead, "cannot be read: file " + std::to_string(i));
          return failed;
        }
        return read(i, first, more, bytes);
      };
      s.ForEach = [](size_t count, const std::function<void(size_t)>& work) {
        for (size_t i = count; i-- > 0;) work(i);
      };
      return s;
    };
    const SampleSource sampleSource = failingSource(samples, !c.counter);
    const SampleSource counterSource = failingSource(counters, c.counter);
    LearnOptions options;
    options.Strings = c.strings;
    LearnResult learned;
    const Result status =
        Learn(sampleSource, Info("Family"), options, nullptr, &counterSource, learned);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.Kind, ErrorKind::CannotRead);
    EXPECT_EQ(learned.Failed, c.failed);
    const size_t own = c.counter ? c.failed - samples.size() : c.failed;
    EXPECT_EQ(status.Message, "cannot be read: file " + std::to_string(own));
  }
}

}  // namespace
}  // namespace polderix
