#include "package/pack_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "package/assembly.h"
#include "package/format.h"
#include "package/loader.h"
#include "temp_folder.h"

namespace polderix {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own, never the current directory.
class PackFolderTest : public ::testing::Test {
 protected:
  const test::TempFolder folder_;
  const fs::path& dir_ = folder_.Path;
};

#ifndef _WIN32

using test::FileBytes;

// The lines the run shows for the definitions (every "* Warn:" line), from what PackFolder
// reports for them.
std::string WarningsOf(const PackedFolder& packed) {
  std::string lines;
  for (const PackedDefinition& d : packed.Definitions) {
    if (d.Notes.Unparsable) lines += "* Warn: Unable to parse file " + d.FileName + "\n";
    for (const std::string& line : d.Notes.Warnings) lines += line + "\n";
    if (d.Notes.TooLarge || d.Refused) lines += "* Warn: Field too large in " + d.FileName + "\n";
  }
  return lines;
}

// The sample definitions with every kind of fault, a file that cannot be read (a named pipe, a
// link that leads nowhere) and a folder named like a definition: packed in memory from outside
// the folder, by its absolute and its relative path, the package is byte for byte the one the
// packer writes there, stripped or not, and the definitions' reports are the warnings its
// screen shows, in its order.
TEST_F(PackFolderTest, PacksExactlyWhatThePackerWritesInThatFolder) {
  fs::copy(POLDERIX_EXAMPLES_DIR, dir_, fs::copy_options::recursive);
  ASSERT_EQ(mkfifo((dir_ / "pipe.vesk.xml").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling.vesk.xml").c_str()), 0);
  fs::create_directory(dir_ / "folder.vesk.xml");
  const std::string relative = fs::relative(dir_, fs::current_path()).string();

  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripped" : "whole");
    PackedFolder packed;
    ASSERT_TRUE(PackFolder(dir_.string(), strip ? StripMode::On : StripMode::Off, packed));
    EXPECT_GE(packed.Definitions.size(), 27u);
    PackedFolder again;
    EXPECT_TRUE(PackFolder(relative, strip ? StripMode::On : StripMode::Off, again));
    EXPECT_TRUE(again.Package == packed.Package);

    const std::string command = "cd '" + dir_.string() + "' && '" POLDERIX_BIN "'" +
                                (strip ? " -s" : "") + " </dev/null >screen.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(FileBytes(dir_ / "veskdefs.vsk") == packed.Package);

    // Off a console the progress fields run on, each warning line among them up to its CR LF.
    const std::string screen = FileBytes(dir_ / "screen.txt");
    std::string warnings;
    for (size_t at = screen.find("* Warn: "); at != std::string::npos;
         at = screen.find("* Warn: ", at + 1)) {
      warnings += screen.substr(at, screen.find("\r\n", at) - at) + "\n";
    }
    EXPECT_EQ(warnings, WarningsOf(packed));
    EXPECT_NE(warnings.find("* Warn: Unable to parse file pipe.vesk.xml\n"), std::string::npos);
    fs::remove(dir_ / "veskdefs.vsk");
    fs::remove(dir_ / "screen.txt");

    // Listing order: the package's NAME records are the reported file names.
    LoadedPackage loaded;
    const Result read = LoadPackage(packed.Package, loaded);
    ASSERT_TRUE(read) << read.Message;
    ASSERT_EQ(loaded.Definitions.size(), packed.Definitions.size());
    bool keyWait = false;
    for (size_t i = 0; i < loaded.Definitions.size(); ++i) {
      keyWait = keyWait || packed.Definitions[i].Notes.KeyWait;
      for (const LoadedInfo& record : loaded.Definitions[i].Info) {
        if (record.Tag == "NAME") {
          EXPECT_EQ(record.Value, packed.Definitions[i].FileName);
        }
      }
    }
    EXPECT_TRUE(keyWait);  // reported, never waited for
  }
}

#endif

TEST_F(PackFolderTest, AFolderWithoutDefinitionsOrThatCannotBeListedIsNotPacked) {
  std::ofstream(dir_ / "notes.txt") << "x";
  fs::create_directory(dir_ / "sub.vesk.xml");
  PackedFolder empty;
  EXPECT_TRUE(PackFolder(dir_.string(), StripMode::Off, empty));
  EXPECT_TRUE(empty.Package.empty());
  EXPECT_TRUE(empty.Definitions.empty());
  for (const fs::path& folder : {dir_ / "missing", dir_ / "notes.txt"}) {
    PackedFolder failed;
    const Result packing = PackFolder(folder.string(), StripMode::Off, failed);
    EXPECT_FALSE(packing) << folder;
    EXPECT_FALSE(packing.OutOfMemory()) << folder;
    EXPECT_TRUE(failed.Package.empty()) << folder;
  }
}

TEST(FitChunk, RefusesAChunkThePackageLengthsCannotDescribe) {
  const struct {
    uint64_t Before;
    bool Fits;
  } cases[] = {{0, true}, {MaxDefChunksSize - 100, true}, {MaxDefChunksSize - 99, false}};
  for (const auto& c : cases) {
    EncodedDefinition encoded;
    encoded.Chunk.assign(100, 'x');
    EXPECT_EQ(FitChunk(c.Before, encoded), c.Fits) << c.Before;
    EXPECT_EQ(encoded.Chunk, c.Fits ? std::string(100, 'x') : std::string(EmptyDefChunk));
  }
}

}  // namespace
}  // namespace polderix
