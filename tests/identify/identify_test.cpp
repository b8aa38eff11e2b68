// The match rules on packages made by the real encoder, and the sample definitions on sample
// files of every format they cover.
#include "identify/identify.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "identify/file.h"
#include "identify/index.h"
#include "models.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "package/package_test_util.h"
#include "reader/element_table.h"
#include "temp_folder.h"

namespace polderix {
namespace {

struct Def {
  std::string Type;  // empty: a definition the packer cannot use (the empty entry)
  std::vector<std::pair<std::string, std::string>> Patterns;  // (hex bytes, position)
  std::vector<std::string> Strings;
  std::string Mime = "application/x-test";
};

// The package the packer would write for these definitions, in this order, loaded.
LoadedPackage PackageOf(const std::vector<Def>& defs) {
  std::string chunks;
  int number = 0;
  for (const Def& d : defs) {
    ElementTable table;
    auto add = [&](std::string_view path, std::string value) {
      table.Paths.emplace_back(path);
      table.Values.push_back(std::move(value));
    };
    if (!d.Type.empty()) add(FileTypePath, d.Type);
    add(ExtPath, "T" + std::to_string(++number));
    if (!d.Mime.empty()) add(MimePath, d.Mime);
    for (const auto& [bytes, pos] : d.Patterns) {
      add(BytesPath, bytes);
      add(PosPath, pos);
    }
    for (const std::string& s : d.Strings) add(StringPath, s);
    chunks += EncodeDefinition("d" + std::to_string(number) + ".vesk.xml", table,
                               static_cast<int32_t>(table.Paths.size()), StripMode::Off)
                  .Chunk;
  }
  LoadedPackage package;
  const Result loaded =
      LoadPackage(AssemblePackage(chunks, static_cast<int32_t>(defs.size())), package);
  EXPECT_TRUE(loaded) << loaded.Message;
  return package;
}

using Ranked = std::vector<std::pair<int32_t, int64_t>>;  // (index, evidence)

Ranked Rank(const LoadedPackage& package, std::string_view file, int64_t scan = DefaultScanLimit) {
  IdentifyIndex index;
  EXPECT_TRUE(BuildIndex(package, index));
  Ranked out;
  for (const Candidate& c : Identify(index, file, scan)) out.emplace_back(c.Index, c.Evidence);
  return out;
}

TEST(Identify, CandidatesEvidenceAndRank) {
  const LoadedPackage package = PackageOf({
      {"zip local header", {{"504B0304", "0"}}, {}},           // 1: evidence 4
      {"zip with mimetype", {{"504B", "0"}}, {"mimetype"}},    // 2: 2 + 8
      {"zip again", {{"504B0304", "0"}}, {}},                  // 3: ties with 1
      {"", {{"504B", "0"}}, {}},                               // 4: empty entry
      {"nothing to match", {}, {}},                            // 5: never
      {"string only", {}, {"PK"}},                             // 6: 2
      {"two patterns", {{"50", "0"}, {"0304", "2"}}, {"ZZ"}},  // 7: needs ZZ too
      {"late pattern", {{"4142", "2046"}}, {}},                // 8: ends at 2048
  });
  ASSERT_EQ(package.Definitions.size(), 8u);
  EXPECT_TRUE(package.Definitions[3].Empty);
  const std::string zip = Hex("504B0304") + "....mimetype....";
  EXPECT_EQ(Rank(package, zip), (Ranked{{2, 10}, {1, 4}, {3, 4}, {6, 2}}));
  EXPECT_EQ(Rank(package, zip + "zz"), (Ranked{{2, 10}, {7, 5}, {1, 4}, {3, 4}, {6, 2}}));
  EXPECT_EQ(Rank(package, Hex("504B")), (Ranked{{6, 2}}));
  EXPECT_EQ(Rank(package, ""), Ranked{});
  EXPECT_EQ(Rank(package, std::string_view()), Ranked{});  // no bytes at all, not even a pointer
  // A pattern needs the file to be at least its position plus its length long.
  std::string front(2048, 'x');
  front.replace(2046, 2, "AB");
  EXPECT_EQ(Rank(package, front), (Ranked{{8, 2}}));
  EXPECT_EQ(Rank(package, front.substr(0, 2047)), Ranked{});
  EXPECT_EQ(Rank(package, front + "more"), (Ranked{{8, 2}}));
}

TEST(Identify, StringsWithinTheScanLimitWholeLettersFoldedZeroOnlyItself) {
  const LoadedPackage package = PackageOf({
      {"marker", {}, {"Mark'er"}},  // stored MARK, zero byte, ER
      {"latin", {}, {"\xE9t\xE9"}},
  });
  const std::string marker = std::string("mArK\0eR", 7);
  struct Case {
    const char* what;
    std::string file;
    int64_t scan;
    Ranked want;
  } cases[] = {
      {"any letter case", "xx" + marker, DefaultScanLimit, {{1, 7}}},
      {"an apostrophe is not the zero byte", "MARK'ER", DefaultScanLimit, {}},
      {"a blank is not the zero byte", "MARK ER", DefaultScanLimit, {}},
      {"only a to z fold", "\xC9T\xC9 \xE9t\xE9", DefaultScanLimit, {{2, 3}}},
      {"not folded beyond a to z", "\xC9T\xC9", DefaultScanLimit, {}},
      {"ends at the limit", "abc" + marker, 10, {{1, 7}}},
      {"one byte past the limit", "abcd" + marker, 10, {}},
      {"scan limit 0", marker, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rank(package, c.file, c.scan), c.want) << c.what;

  // The default limit: a string whose last byte is byte 1,048,576, and one a byte later.
  std::string big(DefaultScanLimit, 'x');
  big.replace(DefaultScanLimit - 7, 7, marker);
  EXPECT_EQ(Rank(package, big), (Ranked{{1, 7}}));
  EXPECT_EQ(Rank(package, "y" + big), Ranked{});
}

TEST(Identify, StringsLookedForOneByOneOrAllAtOnceGiveTheSame) {
  // A string whose every rare byte recurs without it: looking for it alone grows too costly
  // and the automaton takes over; and more strings than are looked for one by one.
  std::vector<Def> defs = {{"runs", {}, {"QQQQQQQQQQ"}}, {"png", {{"89504E47", "0"}}, {"IEND"}}};
  for (int i = 0; i < 12; ++i)
    defs.push_back({"many", {{"89504E47", "0"}}, {"S" + std::to_string(i)}});
  const LoadedPackage package = PackageOf(defs);
  std::string runs;
  for (int i = 0; i < 2000; ++i) runs += "qqqqqqqqq.";
  const std::string png = Hex("89504E47");
  for (const std::string& file : {runs, runs + "qqqqqqqqqq", png + runs + "iend s3 s11",
                                  png + "S0 S1 S2 S3 S4 S5 S6 S7 S8 S9 S10 S11 IEND"}) {
    Ranked want;
    for (const Candidate& c : ModelIdentify(package, file, DefaultScanLimit)) {
      want.emplace_back(c.Index, c.Evidence);
    }
    EXPECT_EQ(Rank(package, file), want) << file.size();
  }
  EXPECT_EQ(Rank(package, runs + "qqqqqqqqqq"), (Ranked{{1, 10}}));
  EXPECT_EQ(Rank(package, png + "S0 S1 S2 S3 S4 S5 S6 S7 S8 S9 S10 S11 IEND").size(), 13u);
}

// Read piece by piece, a file gives what it gives whole, wherever the pieces end: here the
// strings' filter lets every place of a run of A's pass, so that the comparisons exceed their
// budget at some piece and the automaton goes on from there, the run that began before that
// piece included.
TEST(Identify, PiecesGiveWhatTheWholeGives) {
  const std::string run(30, 'A');
  const LoadedPackage package = PackageOf({
      {"long", {}, {run + "'", run.substr(1) + "'"}},
      {"sig", {{"5846", "0"}}, {"QZ"}},
  });
  IdentifyIndex index;
  ASSERT_TRUE(BuildIndex(package, index));
  struct Case {
    std::string File;
    Ranked Want;
  };
  const std::string front(2048, 'x');
  std::vector<Case> cases = {
      {front + run + std::string(1, '\0'), {{1, 61}}},
      {"XF" + front + run + std::string(1, '\0') + "Q" + "Z", {{1, 61}, {2, 4}}},
      {front + run.substr(2) + std::string(1, '\0'), {}},
      {"XF" + front.substr(0, 2045) + "Q" + "Z" + run, {{2, 4}}},
      {"XF", {}},
  };
  // Runs of every length up to some hundreds: in one of them the budget runs out in the piece
  // that the run's last string ends in.
  for (size_t length = 28; length < 400; ++length) {
    cases.push_back({front + std::string(length, 'A') + std::string(1, '\0'),
                     length >= 30 ? Ranked{{1, 61}} : Ranked{}});
  }
  FileScan scan;
  for (const Case& c : cases) {
    ASSERT_EQ(Rank(package, c.File), c.Want);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{4096}}) {
      size_t at = std::min<size_t>(c.File.size(), FrontBlockLimit);
      BeginScan(index, std::string_view(c.File).substr(0, at), DefaultScanLimit, scan);
      while (at < c.File.size() && ScanWants(scan) > 0) {
        const size_t n = std::min(piece, c.File.size() - at);
        FeedScan(index, scan, std::string_view(c.File).substr(at, n));
        at += n;
      }
      Ranked got;
      for (const Candidate& k : FinishScan(index, scan)) got.emplace_back(k.Index, k.Evidence);
      EXPECT_EQ(got, c.Want) << "pieces of " << piece << ", file of " << c.File.size();
    }
  }
  // Once every string is found the scan wants no more (here without the definition of
  // strings only, whose strings every file is searched for).
  const LoadedPackage sig = PackageOf({{"sig", {{"5846", "0"}}, {"QZ"}}});
  IdentifyIndex sigIndex;
  EXPECT_TRUE(BuildIndex(sig, sigIndex));
  const std::string found = "XF" + std::string(100, 'y') + "QZ" + std::string(4000, 'y');
  BeginScan(sigIndex, std::string_view(found).substr(0, 2048), DefaultScanLimit, scan);
  EXPECT_EQ(ScanWants(scan), 0);
  const std::string missing = "XF" + std::string(4000, 'y');
  BeginScan(sigIndex, std::string_view(missing).substr(0, 2048), DefaultScanLimit, scan);
  EXPECT_EQ(ScanWants(scan), DefaultScanLimit - 2048);
  BeginScan(sigIndex, std::string_view(missing).substr(0, 2048), 100, scan);
  EXPECT_EQ(ScanWants(scan), 0);
}

TEST(Identify, HeadBytesNeeded) {
  const LoadedPackage patternsOnly = PackageOf({{"a", {{"41", "0"}}, {}}});
  const LoadedPackage withStrings =
      PackageOf({{"a", {{"41", "0"}}, {"B"}}, {"c", {{"43", "0"}}, {}}});
  IdentifyIndex a;
  EXPECT_TRUE(BuildIndex(patternsOnly, a));
  IdentifyIndex b;
  EXPECT_TRUE(BuildIndex(withStrings, b));
  EXPECT_EQ(HeadBytesNeeded(a, DefaultScanLimit), 2048);
  EXPECT_EQ(HeadBytesNeeded(b, DefaultScanLimit), DefaultScanLimit);
  EXPECT_EQ(HeadBytesNeeded(b, 100), 2048);
  // Judged by the front: only a file that some definition with strings may still match needs
  // more than its first 2048 bytes.
  EXPECT_EQ(HeadBytesNeededFor(b, "A", DefaultScanLimit), DefaultScanLimit);
  EXPECT_EQ(HeadBytesNeededFor(b, "C", DefaultScanLimit), 2048);
  const LoadedPackage stringOnly = PackageOf({{"s", {}, {"S"}}});
  IdentifyIndex stringIndex;
  EXPECT_TRUE(BuildIndex(stringOnly, stringIndex));
  EXPECT_EQ(HeadBytesNeededFor(stringIndex, "C", DefaultScanLimit), DefaultScanLimit);
}

TEST(Identify, ExplainEveryPatternAndString) {
  const LoadedPackage package = PackageOf({
      {"png", {{"89504E470D0A1A0A", "0"}, {"0000000D49484452", "8"}}, {"IDAT", "iend"}},
      {"", {}, {}},
  });
  const std::string file = Hex("89504E470D0A1A0A 0000000D4948");
  Explanation e = Explain(package, 1, file, DefaultScanLimit);
  EXPECT_EQ(e.Index, 1);
  EXPECT_FALSE(e.Empty);
  ASSERT_EQ(e.Patterns.size(), 2u);
  EXPECT_EQ(e.Patterns[0].Position, 0);
  EXPECT_EQ(e.Patterns[0].Found, Hex("89504E470D0A1A0A"));
  EXPECT_TRUE(e.Patterns[0].Matched);
  EXPECT_EQ(e.Patterns[1].Expected, Hex("0000000D49484452"));
  EXPECT_EQ(e.Patterns[1].Found, Hex("0000000D4948"));  // the file ends first
  EXPECT_FALSE(e.Patterns[1].Matched);
  ASSERT_EQ(e.Strings.size(), 2u);
  EXPECT_EQ(e.Strings[0].Text, "IDAT");
  EXPECT_EQ(e.Strings[0].Offset, -1);
  EXPECT_FALSE(e.Candidate);
  EXPECT_EQ(e.Evidence, 24);

  const std::string whole = Hex("89504E470D0A1A0A 0000000D49484452") + "idat..IEND..iend";
  e = Explain(package, 1, whole, DefaultScanLimit);
  EXPECT_TRUE(e.Patterns[1].Matched);
  EXPECT_EQ(e.Strings[0].Offset, 16);
  EXPECT_EQ(e.Strings[1].Offset, 22);  // the first occurrence
  EXPECT_TRUE(e.Candidate);
  EXPECT_EQ(Explain(package, 1, whole, 25).Strings[1].Offset, -1);

  e = Explain(package, 2, whole, DefaultScanLimit);
  EXPECT_TRUE(e.Empty);
  EXPECT_FALSE(e.Candidate);
}

TEST(Identify, FindDefinitionsByIndexFileNameOrType) {
  const LoadedPackage package = PackageOf({{"alpha", {{"41", "0"}}, {}},
                                           {"beta", {{"42", "0"}}, {}},
                                           {"alpha", {{"43", "0"}}, {}},
                                           {"3", {{"44", "0"}}, {}}});
  EXPECT_EQ(FindDefinitions(package, "2"), (std::vector<int32_t>{2}));
  EXPECT_EQ(FindDefinitions(package, "alpha"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(FindDefinitions(package, "d2.vesk.xml"), (std::vector<int32_t>{2}));
  EXPECT_EQ(FindDefinitions(package, "3"), (std::vector<int32_t>{3, 4}));
  for (const char* none : {"0", "5", "Alpha", "02x", "", "d2.VESK.xml", "99999999999999999999"}) {
    EXPECT_EQ(FindDefinitions(package, none), std::vector<int32_t>{}) << none;
  }
}

TEST(Identify, ManyThreadsOneIndex) {
  const LoadedPackage package = PackageOf({{"a", {{"41", "0"}}, {"XY"}}, {"b", {}, {"xy"}}});
  IdentifyIndex index;
  EXPECT_TRUE(BuildIndex(package, index));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string file = (i % 2 == 0 ? "A..xy" : "B..x");
        const std::vector<Candidate> got = Identify(index, file, DefaultScanLimit);
        const size_t want = i % 2 == 0 ? 2 : 0;
        if (got.size() != want) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// The package packed from examples/defs at build time, and a sample of every format in it.
TEST(Identify, SampleDefinitionsKnowTheirOwnFormats) {
  std::ifstream in(POLDERIX_SAMPLE_PACKAGE, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadedPackage package;
  const Result loaded = LoadPackage(bytes, package);
  ASSERT_TRUE(loaded) << POLDERIX_SAMPLE_PACKAGE;
  IdentifyIndex index;
  EXPECT_TRUE(BuildIndex(package, index));
  auto pad = [](std::string s, size_t to) {
    s.resize(std::max(s.size(), to), '\0');
    return s;
  };
  auto at = [](std::string s, size_t pos, std::string_view what) {
    if (s.size() < pos + what.size()) s.resize(pos + what.size(), '\0');
    s.replace(pos, what.size(), what);
    return s;
  };
  const std::string riff = "RIFF" + Hex("24080000");
  const struct {
    const char* type;
    std::string file;
  } samples[] = {
      {"Free Lossless Audio Codec stream", "fLaC" + Hex("00000022 1000 1000")},
      {"ELF executable or shared object", Hex("7F454C46 02 01 01 00 0000000000000000 0200 3E00")},
      {"Icon resource", Hex("00000100 0100 1010 0000 0100 2000 68040000 16000000")},
      {"Graphics Interchange Format image", "GIF89a" + Hex("0100 0100 800000 FFFFFF 000000 2C")},
      {"Mach-O 64-bit object (little-endian)",
       pad(Hex("CFFAEDFE 07000001 03000000 02000000"), 64) + "__TEXT" + pad("", 20) + "__LINKEDIT"},
      {"MPEG audio layer 3 with ID3v2 tag",
       "ID3" + Hex("04000000000F") + "TIT2" + Hex("00000005000000") + "Song" + "TPE1" +
           Hex("0000000500000041") + "TALB" + Hex("00000001") + Hex("FFFB9064")},
      {"SQLite 3 database",
       pad(std::string("SQLite format 3\0", 16) + Hex("1000 0101 00402020"), 100) +
           "CREATE TABLE t(x)"},
      {"TIFF image (big-endian)", Hex("4D4D002A 00000008 0000")},
      {"Portable Network Graphics image",
       Hex("89504E470D0A1A0A 0000000D49484452 00000001 00000001 0806000000 1F15C489") +
           Hex("0000000D") + "IDAT" + Hex("789C6300010000050001 0D0A2DB4") + Hex("00000000") +
           "IEND" + Hex("AE426082")},
      {"WebAssembly binary module",
       Hex("0061736D 01000000 050301 0001") + Hex("0706 01 06") + "memory" + Hex("0200")},
      {"Waveform audio (RIFF WAVE)", riff + "WAVEfmt " + Hex("10000000 0100 0100 44AC0000")},
      {"DOS or PE executable (MZ)",
       pad("MZ" + Hex("9000 0300 0000 0400"), 78) + "This program cannot be run in DOS mode.\r\n$"},
      {"RAR archive", Hex("526172211A0701 00 CF907300000D00")},
      {"Ogg bitstream", Hex("4F67675300 02 0000000000000000") + Hex("01") + "vorbis" + Hex("00")},
      {"WebP image", riff + "WEBPVP8 " + Hex("18000000 3001009D012A")},
      {"Compound document container (OLE2)",
       at(Hex("D0CF11E0A1B11AE1") + pad("", 16) + Hex("3E000300"), 28, Hex("FEFF 0900 0600"))},
      {"ISO 9660 disc image", at(pad("", 32768), 32768, Hex("01") + "CD001" + Hex("01 00"))},
      {"bzip2 compressed data", "BZh9" + Hex("314159265359 0123456789")},
      {"Matroska or WebM media",
       Hex("1A45DFA3 9F 4286 81 01 42F7 81 01 4282 84") + "webm" + Hex("4287 81 02") + "matroska"},
      {"Audio Video Interleave (RIFF AVI)", riff + "AVI LIST" + Hex("C0000000") + "hdrlavih" +
                                                Hex("38000000") + pad("", 56) + "LIST" +
                                                Hex("04000000") + "movi"},
      {"PostScript document",
       "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 612 792\n%%EndComments\n0 0 moveto\nshowpage\n"},
      {"Device independent bitmap", "BM" + Hex("46000000 00000000 36000000 28000000")},
      {"7z archive", Hex("377ABCAF271C 0004 00000000 0000000000000000")},
      {"Layered image document (8BPS)",
       Hex("384250530001 000000000000 0003") + "8BIM" + Hex("03ED")},
      {"JPEG image", Hex("FFD8FFE0 0010") + "JFIF" + Hex("00 0101") + Hex("FFE1 0010") + "Exif" +
                         Hex("0000 FFD9")},
      {"Cabinet archive", Hex("4D53434600000000 5A000000 00000000")},
      {"XZ compressed data", Hex("FD377A585A00 0004 E6D6B446")},
      {"ZIP archive", Hex("504B0304 1400 0000 0800") + "mimetype"},
      {"Zstandard compressed data", Hex("28B52FFD 2400 1100")},
      {"Web Open Font Format", "wOFF" + Hex("00010000 0000 0100")},
      // The string \' is packed as a backslash and a zero byte, and a zero byte matches only
      // itself.
      {"Rich Text Format document",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}" + std::string("\\\0", 2) + "e9 text}"},
      {"TIFF image (little-endian)", Hex("49492A00 08000000 0000")},
      {"gzip compressed data", Hex("1F8B08 00 00000000 00 03")},
      {"Standard MIDI file", "MThd" + Hex("00000006 0000 0001 0060") + "MTrk" + Hex("00000004")},
      {"tar archive (POSIX ustar)", at(at(pad("", 512), 0, "hello.txt"), 257, "ustar\00000")},
      {"Java class file",
       Hex("CAFEBABE 0000 0034 0010") + "java/lang/Object" + Hex("01000A") + "SourceFile"},
      {"MPEG-4 media (ISO base media file)", Hex("00000018") + "ftypisom" + Hex("00000200") +
                                                 "isom" + Hex("00000008") + "moov" +
                                                 Hex("00000008") + "mdat"},
      {"Portable Document Format",
       "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 1\nstartxref\n9\n%%EOF\n"},
  };
  std::vector<std::string> covered;
  for (const auto& sample : samples) {
    const std::vector<Candidate> got = Identify(index, sample.file, DefaultScanLimit);
    ASSERT_FALSE(got.empty()) << sample.type;
    const std::string* type =
        FindInfo(package.Definitions[static_cast<size_t>(got[0].Index) - 1], "TYPE");
    EXPECT_EQ(*type, sample.type);
    EXPECT_EQ(got.size(), 1u) << sample.type << ": more candidates than its own";
    covered.push_back(sample.type);
  }
  // Every format of the package has its sample.
  for (const LoadedDefinition& d : package.Definitions) {
    if (d.Empty) continue;
    EXPECT_NE(std::find(covered.begin(), covered.end(), *FindInfo(d, "TYPE")), covered.end())
        << *FindInfo(d, "TYPE");
  }
}

// A file by its path that is not identified says what it is and the kind of its failure, for
// identifying and for explaining alike; the kind alone tells the C interface what to report.
TEST(IdentifyFile, WhatCannotBeIdentifiedHasItsKindOfFailure) {
  const LoadedPackage package = PackageOf({{"sig", {{"5846", "0"}}, {}}});
  IdentifyIndex index;
  ASSERT_TRUE(BuildIndex(package, index));
  const test::TempFolder folder;
  const std::filesystem::path& dir = folder.Path;
  test::WriteFile(dir / "file", "XF");
  std::filesystem::create_directory(dir / "sub");
  const struct {
    std::string Name;
    FileKind Kind;
    ErrorKind Fault;
    std::string Problem;
  } cases[] = {
      {"file", FileKind::Regular, ErrorKind::None, ""},
      {"missing", FileKind::Missing, ErrorKind::NoSuchFile, "no such file"},
      {"sub", FileKind::Directory, ErrorKind::NotRegular, "is a directory"},
#ifndef _WIN32
      {"pipe", FileKind::Special, ErrorKind::NotRegular, "not a regular file"},
      {"dangling", FileKind::Dangling, ErrorKind::CannotRead, "dangling symbolic link"},
      {"loop", FileKind::Loop, ErrorKind::CannotRead, "symbolic link loop"},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
#endif
  FileRoom room;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = (dir / c.Name).string();
    const FileIdentification identified = IdentifyFile(index, path, DefaultScanLimit, room);
    EXPECT_EQ(identified.Kind, c.Kind);
    EXPECT_EQ(identified.Fault, c.Fault);
    EXPECT_EQ(identified.Problem, c.Problem);
    const FileExplanation explained =
        ExplainFileAt(package, {1}, nullptr, path, true, DefaultScanLimit, room);
    EXPECT_EQ(explained.Kind, c.Kind);
    EXPECT_EQ(explained.Fault, c.Fault);
    EXPECT_EQ(explained.Problem, c.Problem);
  }
}

// A file read through its read call, as the programs read files by path: short reads of any
// length (a pipe, a file of /proc that says it is empty), a string beyond the first piece, a
// read that fails part way, and what the bytes are when nothing matches.
TEST(IdentifyRead, ShortReadsFailuresAndFallback) {
  const LoadedPackage package = PackageOf({{"sig", {{"5846", "0"}}, {"QZ"}}});
  IdentifyIndex index;
  ASSERT_TRUE(BuildIndex(package, index));
  const std::string far = "XF" + std::string(FilePiece + 5000, 'y') + "QZ";
  FileRoom room;
  auto reader = [](const std::string& file, size_t step, size_t failAt) {
    auto at = std::make_shared<size_t>(0);
    return ReadSome([&file, step, failAt, at](char* data, size_t count) -> int64_t {
      if (*at >= failAt) return -1;
      const size_t n = std::min({count, step, file.size() - *at, failAt - *at});
      std::copy_n(file.data() + *at, n, data);
      *at += n;
      return static_cast<int64_t>(n);
    });
  };
  for (const size_t step : {size_t{1}, size_t{333}, size_t{1} << 20}) {
    FileIdentification r =
        IdentifyRead(index, reader(far, step, SIZE_MAX), 0, DefaultScanLimit, room);
    ASSERT_EQ(r.Kind, FileKind::Regular) << step;
    ASSERT_EQ(r.Candidates.size(), 1u);
    EXPECT_EQ(r.Candidates[0].Evidence, 4);
    EXPECT_EQ(r.Fallback, FallbackKind::None);
  }
  // A read that fails after the first piece: no result, the failure in words.
  FileIdentification failed =
      IdentifyRead(index, reader(far, 4096, FilePiece), 0, DefaultScanLimit, room);
  EXPECT_EQ(failed.Kind, FileKind::Failed);
  EXPECT_EQ(failed.Fault, ErrorKind::CannotRead);
  EXPECT_EQ(failed.Problem.rfind("cannot be read: ", 0), 0u) << failed.Problem;
  const struct {
    std::string File;
    FallbackKind Want;
  } fallbacks[] = {
      {"", FallbackKind::Empty},
      {"words\r\n\t\f\x1b[0m \xc3\xa9\xff", FallbackKind::Text},
      {std::string("a\0b", 3), FallbackKind::Data},
      {"bell \x07 fine, \x01 not", FallbackKind::Data},
      {std::string(2048, 'x') + std::string(1, '\0'), FallbackKind::Text},
  };
  for (const auto& f : fallbacks) {
    const FileIdentification r =
        IdentifyRead(index, reader(f.File, 7, SIZE_MAX), 0, DefaultScanLimit, room);
    ASSERT_EQ(r.Kind, FileKind::Regular);
    EXPECT_TRUE(r.Candidates.empty());
    EXPECT_EQ(r.Fallback, f.Want) << f.File.size();
  }
}

// Every byte value at every place of a head that spans the sixteen-byte blocks and their
// remainder, against the rule in plain words; and through a package without strings, whose
// files are looked at only after the scan.
// Where a definition has strings only, every file wants strings and a small file of known size
// is read whole at once: the same candidates, the fallback by its first 2048 bytes, the scan
// limit kept, a file shorter than its size said, a read that fails.
TEST(IdentifyRead, SmallFilesReadWholeWhenEveryFileWantsStrings) {
  const LoadedPackage package =
      PackageOf({{"sig", {{"5846", "0"}}, {"QZ"}}, {"strings only", {}, {"WANTED"}}});
  IdentifyIndex index;
  ASSERT_TRUE(BuildIndex(package, index));
  FileRoom room;
  auto reader = [](const std::string& file, size_t failAt) {
    auto at = std::make_shared<size_t>(0);
    return ReadSome([&file, failAt, at](char* data, size_t count) -> int64_t {
      if (*at >= failAt) return -1;
      const size_t n = std::min({count, file.size() - *at, failAt - *at});
      std::copy_n(file.data() + *at, n, data);
      *at += n;
      return static_cast<int64_t>(n);
    });
  };
  const std::string text(3000, 't');
  const std::string binary = text + std::string(100, '\0');
  const struct {
    const char* What;
    std::string File;
    uint64_t Size;  // as the system says it
    int64_t Scan;
    std::vector<int32_t> Want;
    FallbackKind Fallback;
  } cases[] = {
      {"both found past the front", "XF" + text + "QZ wanted", 0, DefaultScanLimit, {1, 2}, {}},
      {"the strings past the scan limit",
       "XF" + text + "QZ wanted",
       0,
       2500,
       {},
       FallbackKind::Text},
      {"one within the scan limit",
       "XF" + text.substr(0, 2400) + "QZ" + text + "WANTED",
       0,
       2500,
       {1},
       {}},
      {"text in front, binary after", binary, 0, DefaultScanLimit, {}, FallbackKind::Text},
      {"binary in front",
       std::string(10, '\0') + text,
       0,
       DefaultScanLimit,
       {},
       FallbackKind::Data},
      {"shorter than its size", "XF" + text + "QZ", 9000, DefaultScanLimit, {1}, {}},
  };
  for (const auto& c : cases) {
    const uint64_t size = c.Size != 0 ? c.Size : c.File.size();
    const FileIdentification r = IdentifyRead(index, reader(c.File, SIZE_MAX), size, c.Scan, room);
    ASSERT_EQ(r.Kind, FileKind::Regular) << c.What;
    std::vector<int32_t> got;
    for (const Candidate& k : r.Candidates) got.push_back(k.Index);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Want) << c.What;
    EXPECT_EQ(r.Fallback, c.Want.empty() ? c.Fallback : FallbackKind::None) << c.What;
  }
  const std::string file = "XF" + text + "QZ";
  const FileIdentification failed =
      IdentifyRead(index, reader(file, 2500), file.size(), DefaultScanLimit, room);
  EXPECT_EQ(failed.Fault, ErrorKind::CannotRead);
}

TEST(IdentifyRead, FallbackOfEveryByteAtEveryPlace) {
  auto control = [](unsigned b) {
    return b <= 0x06 || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F) || b == 0x7F;
  };
  const LoadedPackage package = PackageOf({{"sig", {{"5846", "0"}}, {}}});
  IdentifyIndex index;
  ASSERT_TRUE(BuildIndex(package, index));
  FileRoom room;
  for (const size_t size :
       {size_t{1}, size_t{15}, size_t{16}, size_t{41}, size_t{64}, size_t{130}}) {
    for (size_t at = 0; at < size; ++at) {
      for (unsigned b = 0; b < 256; ++b) {
        std::string head(size, 'a');
        head[at] = static_cast<char>(b);
        const FallbackKind want = control(b) ? FallbackKind::Data : FallbackKind::Text;
        ASSERT_EQ(FallbackOf(head, head.size()), want) << size << " " << at << " " << b;
        if (at != 0) continue;
        size_t given = 0;
        const FileIdentification r =
            IdentifyRead(index, ReadSome([&](char* data, size_t count) -> int64_t {
                           const size_t n = std::min(count, head.size() - given);
                           std::copy_n(head.data() + given, n, data);
                           given += n;
                           return static_cast<int64_t>(n);
                         }),
                         0, DefaultScanLimit, room);
        ASSERT_EQ(r.Fallback, want) << size << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace polderix
