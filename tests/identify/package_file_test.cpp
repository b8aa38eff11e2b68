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
    const LoadedPackage whole = LoadPackage(files[i]);
    SCOPED_TRACE(i);
    EXPECT_EQ(opened.Path, path);
    EXPECT_EQ(opened.Fault, whole.Ok ? PackageFault::None : PackageFault::Invalid);
    EXPECT_EQ(opened.Package.Ok, whole.Ok);
    EXPECT_EQ(opened.Offset, whole.Offset);
    EXPECT_EQ(opened.Message, whole.Message);
    EXPECT_EQ(opened.Size, files[i].size());
    EXPECT_EQ(opened.Package.Definitions.size(), whole.Definitions.size());
    if (!whole.Ok) {
      EXPECT_EQ(opened.Problem,
                "invalid package: " + std::to_string(whole.Offset) + ": " + whole.Message);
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

// The first place that holds anything wins; -p and POLDERIX_PACKAGE are taken whether or not
// their file exists. The current directory of the test holds no veskdefs.vsk.
TEST_F(PackageFileTest, ChoosesInOrder) {
  ASSERT_FALSE(PathExists(std::string(PackageFileName)));
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "share" / "polderix");
  const std::string system = Write("system.vsk", "s");
  const std::string beside = Write("share/polderix/veskdefs.vsk", "b");
  const std::string installed = Write("installed.vsk", "i");
  const std::string program = (dir_ / "bin" / "polderix-identify").string();
  const std::string missing = (dir_ / "missing.vsk").string();
  const std::string named = "named.vsk";
  const struct {
    const std::string* Named;
    PackagePlaces Places;
    bool Found;
    std::string Path;
    PackageSource Source;
  } cases[] = {
      {&named, {missing, program, system, installed}, true, named, PackageSource::Named},
      {nullptr, {missing, program, system, installed}, true, missing, PackageSource::Environment},
      {nullptr, {"", program, system, installed}, true, system, PackageSource::System},
      {nullptr,
       {"", program, missing, installed},
       true,
       (dir_ / "bin").string() + "/../share/polderix/veskdefs.vsk",
       PackageSource::BesideProgram},
      {nullptr, {"", "", missing, installed}, true, installed, PackageSource::Installed},
      {nullptr,
       {"", "polderix-identify", "", installed},
       true,
       installed,
       PackageSource::Installed},
      {nullptr, {"", "", "", missing}, false, "", PackageSource::Named},
      {nullptr, {}, false, "", PackageSource::Named},
  };
  for (const auto& c : cases) {
    const PackageChoice choice = ChoosePackage(c.Named, c.Places);
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(choice.Found, c.Found);
    EXPECT_EQ(choice.Path, c.Path);
    EXPECT_EQ(choice.Source, c.Source);
  }
  (void)beside;
}

}  // namespace
}  // namespace polderix
