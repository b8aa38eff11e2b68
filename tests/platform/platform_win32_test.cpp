/*
 * Runs the Win32 side of the platform functions against real files, mostly in a throwaway folder,
 * and checks the results with direct Win32 calls so that a fault in the tested code cannot hide
 * itself. The fixture makes that folder the current directory; tests fill it with Put, call the
 * platform function, then look at the outcome through Contents and Everything. Listing and reading
 * take the folder as an argument, while the replacement functions work on bare names and so depend
 * on the current directory. The ReplaceFile macro from windows.h is undefined before the platform
 * header so that the function of that name keeps it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/parameters.h"
#include "platform/platform.h"

namespace polderix {
namespace {

// The names a listing gives (none when it fails), and the count of them.
[[maybe_unused]] std::vector<std::string> Listed(const std::string& folder,
                                                 std::string_view pattern) {
  std::vector<std::string> names;
  ListFiles(folder, pattern, names);
  return names;
}
[[maybe_unused]] FileCount Counted(const std::string& folder, std::string_view pattern) {
  FileCount counted;
  CountFiles(folder, pattern, counted);
  return counted;
}

using Names = std::vector<std::string>;

// Takes a copy and orders it by byte value, so upper case comes before lower case; comparisons
// then don't depend on the order in which a directory gives its entries.
Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Creates or overwrites the file with exactly these bytes. The attributes are set last, after the
// handle is closed, so read-only cannot get in the way of the writing. A failed ASSERT here leaves
// only this helper, and the calling test goes on.
void Put(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(file);
  if (attributes != 0) {
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), attributes)) << name;
  }
}

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty one. The
// share mode admits other readers only: while a handle with write access is still open, this open
// fails.
std::string Contents(const std::string& name) {
  HANDLE file =
      CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD done = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(file);
  bytes.resize(done);
  return bytes;
}

// Every entry of the current directory, hidden and system ones included.
Names Everything() {
  Names names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("*", &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already delivered the first entry, so the body must run before the next one
  // is asked for.
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return Sorted(names);
}

// Each test runs in a fresh folder of its own, the current directory (files are replaced in
// the current directory), which is removed afterwards; the listing is given its path.
class PlatformWin32Test : public ::testing::Test {
 protected:
  // The folder name joins test name and process id, so parallel runs don't meet. GetTempPathA ends
  // its result with a backslash, hence no separator is added. A folder left over under the same
  // name makes CreateDirectoryA fail and stops the test.
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(temp) + "polderix-" + info->name() + "-" +
              std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
    GetCurrentDirectoryA(MAX_PATH, temp);
    previous_ = temp;
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  }

  void TearDown() override {
    // Read-only files cannot be deleted, so attributes are reset first. DeleteFileA fails on a
    // directory, which RemoveDirectoryA then takes, provided it is empty.
    for (const std::string& name : Everything()) {
      SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(name.c_str())) RemoveDirectoryA(name.c_str());
    }
    // Windows does not remove a directory that is a process's current one, so the earlier
    // directory is restored first.
    SetCurrentDirectoryA(previous_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }

  std::string folder_;
  std::string previous_;
};

TEST_F(PlatformWin32Test, HiddenSystemAndDirectoryEntriesAreLeftOutReadOnlyAndArchiveAreNot) {
  Put("plain.vesk.xml", "p");
  Put("hidden.vesk.xml", "h", FILE_ATTRIBUTE_HIDDEN);
  Put("system.vesk.xml", "s", FILE_ATTRIBUTE_SYSTEM);
  Put("readonly.vesk.xml", "r", FILE_ATTRIBUTE_READONLY);
  Put("archive.vesk.xml", "a", FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(CreateDirectoryA("folder.vesk.xml", nullptr));

  // The folder by its path, with a trailing separator, and as the current directory.
  for (const std::string& folder : {folder_, folder_ + "\\", std::string(".")}) {
    EXPECT_EQ(Sorted(Listed(folder, "*.vesk.xml")),
              (Names{"archive.vesk.xml", "plain.vesk.xml", "readonly.vesk.xml"}))
        << folder;
  }

  const struct {
    const char* name;
    bool listed;
    bool readable;
  } cases[] = {
      {"plain.vesk.xml", true, true},     {"readonly.vesk.xml", true, true},
      {"archive.vesk.xml", true, true},   {"hidden.vesk.xml", false, false},
      {"system.vesk.xml", false, false},  {"folder.vesk.xml", false, false},
      {"missing.vesk.xml", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Listed(folder_, c.name), c.listed ? Names{c.name} : Names{}) << c.name;
    // Preset so that a refused read can be shown to leave the caller's string alone.
    std::string bytes = "untouched";
    EXPECT_EQ(static_cast<bool>(ReadRegularFile(folder_, c.name, bytes)), c.readable) << c.name;
    if (!c.readable) {
      EXPECT_EQ(bytes, "untouched") << c.name;
    }
  }
}

TEST_F(PlatformWin32Test, PatternsMatchTheLongNameByteForByteWithoutRegardToCase) {
  const Names files = {"x.vesk.xml",  "UPPER.VESK.XML", "a long name.vesk.xml",
                       "a.vesk.xmlx", "a.vesk.xml.bak", "avesk.xml",
                       "ab.txt",      "abc.txt"};
  for (const std::string& name : files) Put(name, name);

  // "?" stands for exactly one character: "a?.txt" takes "ab.txt" but not "abc.txt". "*" may also
  // stand for none, as "a*.txt" and "*b*c*" show.
  const struct {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"*.vesk.xml", {"UPPER.VESK.XML", "a long name.vesk.xml", "x.vesk.xml"}},
      // The file system's own matching would also take "a.vesk.xmlx" through its short name.
      {"*.XML", {"UPPER.VESK.XML", "a long name.vesk.xml", "avesk.xml", "x.vesk.xml"}},
      {"?.vesk.xml", {"x.vesk.xml"}},
      {"a?.txt", {"ab.txt"}},
      {"a*.txt", {"ab.txt", "abc.txt"}},
      {"*.vesk.xm?", {"UPPER.VESK.XML", "a long name.vesk.xml", "x.vesk.xml"}},
      {"*", Sorted(files)},
      {"*b*c*", {"abc.txt"}},
      {"?", {}},
      // Without wildcards: the one entry of that long name, as the directory spells it.
      {"upper.vesk.xml", {"UPPER.VESK.XML"}},
      {"x.vesk.xml.", {}},
      {"x.vesk.xml ", {}},
      {".\\x.vesk.xml", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sorted(Listed(folder_, c.pattern)), c.expected) << c.pattern;

  // A short 8.3 name finds nothing, neither listed nor read.
  char shortName[MAX_PATH];
  ASSERT_NE(GetShortPathNameA("a long name.vesk.xml", shortName, MAX_PATH), 0u);
  // Where the volume keeps no 8.3 names, the call returns the long name and the checks below would
  // prove nothing, so the test stops here.
  ASSERT_STRNE(shortName, "a long name.vesk.xml");
  EXPECT_EQ(Listed(folder_, shortName), Names{}) << shortName;
  std::string bytes;
  EXPECT_FALSE(ReadRegularFile(folder_, shortName, bytes)) << shortName;
  // Win32 path handling drops a trailing dot, so a plain open would reach "x.vesk.xml"; the read
  // has to refuse the name instead.
  EXPECT_FALSE(ReadRegularFile(folder_, "x.vesk.xml.", bytes));
  // A name is read as written: "?" stands for a letter the ANSI code page lacks, never for
  // another file.
  EXPECT_FALSE(ReadRegularFile(folder_, "?.vesk.xml", bytes));
  EXPECT_FALSE(ReadRegularFile(folder_, "*.vesk.xml", bytes));
}

TEST_F(PlatformWin32Test, ReadRegularFileTakesEveryByteAndRefusesTwoGibibytes) {
  // The length is given because the zero byte would otherwise end the string. The line ends and
  // 0x1A would reveal text-mode reading.
  const std::string bytes("<a>\r\n\n\r\x1a\0\xff</a>", 14);
  Put("all.vesk.xml", bytes);
  Put("empty.vesk.xml", "");
  std::string read;
  ASSERT_TRUE(ReadRegularFile(folder_, "all.vesk.xml", read));
  EXPECT_EQ(read, bytes);
  // The string still holds the 14 bytes of the previous read, so this also shows that an empty
  // file clears it.
  ASSERT_TRUE(ReadRegularFile(folder_, "empty.vesk.xml", read));
  EXPECT_EQ(read, "");

  HANDLE file = CreateFileA("huge.vesk.xml", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  // 2,147,483,648 bytes, one more than a signed 32-bit integer can hold. Moving the file pointer
  // there and setting the end gives the size without writing any data.
  size.QuadPart = 0x80000000LL;
  ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  // Opened without sharing, so it must be closed first, or the read would fail for that reason and
  // not for the size.
  CloseHandle(file);
  read = "untouched";
  EXPECT_FALSE(ReadRegularFile(folder_, "huge.vesk.xml", read));
  EXPECT_EQ(read, "untouched");
}

TEST_F(PlatformWin32Test, ReplaceFileWritesTheBytesExactlyAndLeavesNothingElse) {
  const std::string package("RIFF\r\n\0\x1a\n", 9);
  ASSERT_TRUE(ReplaceFile("veskdefs.vsk", package));
  EXPECT_EQ(Contents("veskdefs.vsk"), package);

  // Much longer than the 9 new bytes, so any tail left from the earlier file would show.
  Put("veskdefs.vsk", std::string(5000, 'x'));
  ASSERT_TRUE(ReplaceFile("veskdefs.vsk", package));
  EXPECT_EQ(Contents("veskdefs.vsk"), package);
  EXPECT_EQ(Everything(), Names{"veskdefs.vsk"});
}

TEST_F(PlatformWin32Test, ReplaceFileThatFailsKeepsTheEarlierFileAndRemovesItsTemporary) {
  // A directory under the target name makes the replacement fail at a name that is already taken.
  ASSERT_TRUE(CreateDirectoryA("veskdefs.vsk", nullptr));
  EXPECT_FALSE(ReplaceFile("veskdefs.vsk", "new"));
  EXPECT_EQ(GetFileAttributesA("veskdefs.vsk") & FILE_ATTRIBUTE_DIRECTORY,
            DWORD{FILE_ATTRIBUTE_DIRECTORY});
  EXPECT_EQ(Everything(), Names{"veskdefs.vsk"});
  ASSERT_TRUE(RemoveDirectoryA("veskdefs.vsk"));

  Put("veskdefs.vsk", "earlier", FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(ReplaceFile("veskdefs.vsk", "new"));
  EXPECT_EQ(Contents("veskdefs.vsk"), "earlier");
  EXPECT_EQ(Everything(), Names{"veskdefs.vsk"});
}

TEST_F(PlatformWin32Test, StreamedReplacementWritesItsPiecesAndTheHeadInPlace) {
  Put("veskdefs.vsk", "earlier");
  Replacement r;
  ASSERT_TRUE(BeginReplacement("veskdefs.vsk", r));
  // The four dots reserve room for the head: writing "HEAD" at offset 0 turns "....body" into
  // "HEADbody" without moving what follows.
  EXPECT_TRUE(AppendToReplacement(r, std::string("....body\r\n", 10)));
  EXPECT_TRUE(AppendToReplacement(r, std::string(3u << 20, 'b')));
  EXPECT_TRUE(WriteReplacementAt(r, 0, "HEAD"));
  EXPECT_TRUE(AppendToReplacement(r, "end"));  // after the head, at the end again
  // The size is now 10 + 3,145,728 + 3 = 3,145,741. Writing in place may not begin at the end,
  // since that would lengthen the file.
  EXPECT_FALSE(WriteReplacementAt(r, r.Size, "x"));
  // Until the commit the target keeps its earlier bytes.
  EXPECT_EQ(Contents("veskdefs.vsk"), "earlier");
  ASSERT_TRUE(CommitReplacement(r));
  EXPECT_EQ(Contents("veskdefs.vsk"), "HEADbody\r\n" + std::string(3u << 20, 'b') + "end");
  EXPECT_EQ(Everything(), Names{"veskdefs.vsk"});

  ASSERT_TRUE(BeginReplacement("veskdefs.vsk", r));
  ASSERT_TRUE(AppendToReplacement(r, "new"));
  AbortReplacement(r);
  // An aborted replacement can no longer be committed, and the file from the first commit stays.
  EXPECT_FALSE(CommitReplacement(r));
  EXPECT_EQ(Contents("veskdefs.vsk"), "HEADbody\r\n" + std::string(3u << 20, 'b') + "end");
  EXPECT_EQ(Everything(), Names{"veskdefs.vsk"});
  EXPECT_GE(UsableProcessors(), 1);
}

TEST_F(PlatformWin32Test, WithoutAConsoleOutputIsBinaryAndTheKeyWaitReturnsAtOnce) {
  Put("keys.txt", "x\r\n");
  HANDLE out = CreateFileA("out.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("keys.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  HANDLE oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE oldIn = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_INPUT_HANDLE, in);

  // The answer is kept and checked only after the standard handles are restored, so no check runs
  // while they are redirected.
  const bool console = StdoutIsConsole();
  // In text mode the bare LF would gain a CR; the 14 bytes must arrive unchanged, zero byte
  // included.
  const std::string text("line\r\nbare\n\x1a\0\xe9", 14);
  WriteStdout(text.data(), text.size());
  WaitForKeyPress();

  SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
  SetStdHandle(STD_INPUT_HANDLE, oldIn);
  // Contents cannot open the file while this unshared write handle exists.
  CloseHandle(out);
  CloseHandle(in);
  EXPECT_FALSE(console);
  EXPECT_EQ(Contents("out.txt"), text);
}

TEST(PlatformWin32Parameters, ParametersAreTheBytesAfterTheProgramName) {
  char program[] = "polderix.exe";
  char strip[] = "-s";
  char blank[] = "-s -s";
  char empty[] = "";
  char high[] = "\xe9\x80-?";
  char* argv[] = {program, strip, blank, empty, high, nullptr};
  // The count of 5 includes the program name, leaving four parameters. Blanks inside one don't
  // split it, and an empty one keeps its place.
  EXPECT_EQ(ProgramParameters(5, argv), (Names{"-s", "-s -s", "", "\xe9\x80-?"}));
  // The count decides, not the closing null pointer: with 1 the remaining entries are ignored.
  EXPECT_EQ(ProgramParameters(1, argv), Names{});
}

}  // namespace
}  // namespace polderix
