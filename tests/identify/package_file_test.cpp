// Opening a package file: the result is that of the loader on the whole file, while a file that
// is no package is refused from its header; and the places a package is looked for, in order.
#include "identify/package_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/assembly.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/package_test_util.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace polderix {
namespace {

namespace fs = std::filesystem;

class PackageFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }
  const test::TempFolder folder_;
  const fs::path& dir_ = folder_.Path;
};

std::string TwoEmpty(int32_t count) {
  return AssemblePackage(std::string(EmptyDefChunk) + std::string(EmptyDefChunk), count);
}

TEST_F(PackageFileTest, SameResultAsTheLoaderOnTheWholeFile) {
  const std::string good = TwoEmpty(2);
  const std::string big = "RIFF" + Hex("FFFFFF7F") + "VESK";
  const std::vector<std::string> files = {
      good,
      good + "x",                              // one byte after the RIFF chunk
      good + "tail",                           // four
      TwoEmpty(3) + "tail",                    // a wrong count, and bytes after the chunk
      TwoEmpty(3),                             // the wrong count alone
      good.substr(0, good.size() - 1),         // the RIFF length beyond the file
      good.substr(0, 12),                      // the header alone
      big + std::string(100, '\0'),            // a RIFF length far beyond the file
      "RIFF" + Hex("04000000") + "VESKDEFN",   // a RIFF chunk too short for DEFN
      "RIFF" + Hex("02000000") + "VE" + good,  // too short for its form type
      "RIFF" + Hex("2C000000") + "WAVEfmt " + std::string(36, '\0'),  // another RIFF form
      "RIFX" + good.substr(4),                                        // not RIFF
      "",
      "RIF",
      "RIFF" + Hex("00000000"),
      "RIFF" + Hex("00000000") + "VES",
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = Write("p" + std::to_string(i) + ".vsk", files[i]);
    const PackageFile opened = OpenPackageFile(path, InfoRecords::All);
    LoadedPackage whole;
    const Result loaded = LoadPackage(files[i], whole);
    SCOPED_TRACE(i);
    EXPECT_EQ(opened.Path, path);
    EXPECT_EQ(opened.Fault, loaded ? PackageFault::None : PackageFault::Invalid);
    EXPECT_EQ(opened.Offset, loaded.Offset);
    EXPECT_EQ(opened.Message, loaded.Message);
    EXPECT_EQ(opened.Size, files[i].size());
    EXPECT_EQ(opened.Package.Definitions.size(), whole.Definitions.size());
    if (!loaded) {
      EXPECT_EQ(opened.Problem,
                "invalid package: " + std::to_string(loaded.Offset) + ": " + loaded.Message);
    }
  }
}

// A file of 3 GiB (sparse: it takes no room) is refused from its first 12 bytes, whether its
// header is another RIFF form or claims more than the file holds; the memory of the process
// would not hold the file, and reading it would take seconds.
TEST_F(PackageFileTest, LargeFileThatIsNoPackageRefusedFromItsHeader) {
  constexpr uint64_t kSize = uint64_t{3} << 30;
  const struct {
    std::string Header;
    int64_t Offset;
    std::string Message;
  } cases[] = {
      {"RIFF" + Hex("F8FFFFBF") + "AVI ", 8, "expected \"VESK\", found \"AVI \""},
      {"RIFF" + Hex("FFFFFFFF") + "VESK", 4,
       "expected a \"RIFF\" length of at most 3221225464 (the rest of the file), found "
       "4294967295"},
      {"\x7F"
       "ELF" +
           std::string(8, '\0'),
       0, "expected \"RIFF\", found \"\\x7FELF\""},
  };
  for (const auto& c : cases) {
    const std::string path = Write("big.vsk", c.Header);
    fs::resize_file(path, kSize);
    const PackageFile opened = OpenPackageFile(path, InfoRecords::Matching);
    EXPECT_EQ(opened.Fault, PackageFault::Invalid) << c.Message;
    EXPECT_EQ(opened.Offset, c.Offset);
    EXPECT_EQ(opened.Message, c.Message);
    EXPECT_EQ(opened.Size, kSize);
  }
}

TEST_F(PackageFileTest, FilesThatCannotBeRead) {
  const PackageFile missing = OpenPackageFile((dir_ / "missing.vsk").string(), InfoRecords::All);
  EXPECT_EQ(missing.Fault, PackageFault::NoSuchFile);
  EXPECT_EQ(missing.Problem, "no such file");
  const PackageFile folder = OpenPackageFile(dir_.string(), InfoRecords::All);
  EXPECT_EQ(folder.Fault, PackageFault::NotRegular);
  EXPECT_EQ(folder.Problem, "not a regular file");
}

// The packages chosen over a table of environments: -p (repeated) and POLDERIX_PACKAGE (a
// list) taken as they are; else the user's package and the system package, each when there is
// anything there, the user's first; else the package beside the program, else the installed
// one. A veskdefs.vsk in the current directory is never chosen.
TEST_F(PackageFileTest, ChoosesInOrder) {
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "share" / "polderix");
  fs::create_directories(dir_ / "here");
  const std::string user = Write("user.vsk", "u");
  const std::string system = Write("system.vsk", "s");
  const std::string beside = (dir_ / "bin").string() + "/../share/polderix/veskdefs.vsk";
  Write("share/polderix/veskdefs.vsk", "b");
  const std::string installed = Write("installed.vsk", "i");
  Write("here/veskdefs.vsk", "planted");
  const std::string program = (dir_ / "bin" / "polderix-identify").string();
  const std::string missing = (dir_ / "missing.vsk").string();
  const std::string list = std::string("a.vsk") + PackageListSeparator + missing;
  const std::string empties(3, PackageListSeparator);
  using S = PackageSource;
  using Chosen = std::vector<PackageChoice>;
  const struct {
    std::vector<std::string> Named;
    PackagePlaces Places;
    Chosen Expected;
  } cases[] = {
      {{"n1.vsk", "n2.vsk"},
       {list, user, program, system, installed},
       {{"n1.vsk", S::Named}, {"n2.vsk", S::Named}}},
      {{},
       {list, user, program, system, installed},
       {{"a.vsk", S::Environment}, {missing, S::Environment}}},
      {{}, {missing, user, program, system, installed}, {{missing, S::Environment}}},
      // Both, one, or neither of the user's and the system package.
      {{}, {"", user, program, system, installed}, {{user, S::User}, {system, S::System}}},
      {{}, {empties, user, program, system, installed}, {{user, S::User}, {system, S::System}}},
      {{}, {"", user, program, missing, installed}, {{user, S::User}}},
      {{}, {"", missing, program, system, installed}, {{system, S::System}}},
      {{}, {"", "", program, system, installed}, {{system, S::System}}},
      {{}, {"", missing, program, missing, installed}, {{beside, S::BesideProgram}}},
      {{}, {"", missing, "", missing, installed}, {{installed, S::Installed}}},
      {{}, {"", "", "polderix-identify", "", installed}, {{installed, S::Installed}}},
      {{}, {"", missing, "", "", missing}, {}},
      {{}, {}, {}},
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "here");
  for (const auto& c : cases) {
    const Chosen chosen = ChoosePackages(c.Named, c.Places);
    SCOPED_TRACE(c.Places.Environment + " " + c.Places.User + " " + c.Places.System);
    ASSERT_EQ(chosen.size(), c.Expected.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
      EXPECT_EQ(chosen[i].Path, c.Expected[i].Path);
      EXPECT_EQ(chosen[i].Source, c.Expected[i].Source);
    }
  }
  fs::current_path(before);
}

TEST(PackagePlacesTest, UserPackageAndLists) {
  const struct {
    std::string Xdg, Home, Path;
  } users[] = {
      {"/data", "/home/u", "/data/polderix/veskdefs.vsk"},
      {"/data/", "/home/u", "/data/polderix/veskdefs.vsk"},
      {"", "/home/u", "/home/u/.local/share/polderix/veskdefs.vsk"},
      {"relative/data", "/home/u", "/home/u/.local/share/polderix/veskdefs.vsk"},
      {"", "", ""},
      {"", ".", ""},
      {"relative/data", "home/u", ""},
  };
  for (const auto& u : users) EXPECT_EQ(UserPackagePath(u.Xdg, u.Home), u.Path) << u.Xdg;
  const std::string sep(1, PackageListSeparator);
  EXPECT_EQ(SplitPackageList("a" + sep + "b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitPackageList(sep + "a" + sep + sep + "b" + sep),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitPackageList("only"), (std::vector<std::string>{"only"}));
  EXPECT_TRUE(SplitPackageList(sep).empty());
  EXPECT_TRUE(SplitPackageList("").empty());
}

// Packages joined rank as one list: the definitions of each in turn.
TEST(PackagePlacesTest, JoinedInTurn) {
  std::vector<LoadedPackage> parts(3);
  for (size_t i = 0; i < parts.size(); ++i) {
    for (size_t k = 0; k <= i; ++k) {
      LoadedDefinition d;
      d.Info.push_back({"TYPE", std::to_string(i) + "." + std::to_string(k)});
      parts[i].Definitions.push_back(d);
    }
  }
  LoadedPackage joined;
  ASSERT_TRUE(JoinPackages(parts, joined));
  std::vector<std::string> types;
  for (const LoadedDefinition& d : joined.Definitions) types.push_back(d.Info[0].Value);
  EXPECT_EQ(types, (std::vector<std::string>{"0.0", "1.0", "1.1", "2.0", "2.1", "2.2"}));
}

}  // namespace
}  // namespace polderix
