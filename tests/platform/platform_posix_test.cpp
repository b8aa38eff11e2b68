#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Each test runs in a fresh empty directory of its own, which is the current directory: files
// are replaced in the current directory.
class PlatformPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/polderix-platform-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    oldDir_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldDir_.c_str()), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
  }
  static std::string FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry of the current directory but . and .., sorted.
  static std::vector<std::string> Entries() {
    std::vector<std::string> names;
    DIR* d = opendir(".");
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string oldDir_;
};

// The listing and the reading take their folder by path: each test makes a fresh folder of its
// own and never enters it. Every case is run on the folder as an absolute path, with a trailing
// slash and as a path relative to the current directory.
class FolderPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/polderix-folder-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    folders_ = {dir_, dir_ + "/",
                std::filesystem::relative(dir_, std::filesystem::current_path()).string()};
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(At(name), std::ios::binary);
    out << bytes;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::vector<std::string> folders_;
};

TEST_F(FolderPosix, ListFilesMatchesWithoutCaseAndLeavesOutDirectories) {
  for (const char* name :
       {"a.vesk.xml", "B.VESK.XML", "x.Vesk.Xml", ".vesk.xml", ".hidden.vesk.xml", "other.txt",
        "a.vesk.xml.bak", "a.vesk.xm", "vesk.xml"}) {
    WriteFile(name, "x");
  }
  ASSERT_EQ(mkdir(At("dir.vesk.xml").c_str(), 0777), 0);
  ASSERT_EQ(symlink("dir.vesk.xml", At("dirlink.vesk.xml").c_str()), 0);
  ASSERT_EQ(symlink("a.vesk.xml", At("filelink.vesk.xml").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", At("dangling.vesk.xml").c_str()), 0);
  ASSERT_EQ(mkfifo(At("pipe.vesk.xml").c_str(), 0666), 0);

  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    std::vector<std::string> listed = Listed(folder, "*.vesk.xml");
    EXPECT_EQ(Sorted(listed),
              Sorted({"a.vesk.xml", "B.VESK.XML", "x.Vesk.Xml", ".vesk.xml", ".hidden.vesk.xml",
                      "filelink.vesk.xml", "dangling.vesk.xml", "pipe.vesk.xml"}));

    // The names come in the order the directory delivers them.
    std::vector<std::string> inDirectoryOrder;
    DIR* d = opendir(dir_.c_str());
    while (struct dirent* e = readdir(d)) {
      if (std::find(listed.begin(), listed.end(), e->d_name) != listed.end()) {
        inDirectoryOrder.push_back(e->d_name);
      }
    }
    closedir(d);
    EXPECT_EQ(listed, inDirectoryOrder);

    EXPECT_EQ(Sorted(Listed(folder, "*.VESK.XML")), Sorted(listed));
    // The counting pass counts what the listing delivers.
    EXPECT_EQ(Counted(folder, "*.vesk.xml").Count, static_cast<int64_t>(listed.size()));
  }
}

TEST_F(FolderPosix, ListFilesWildcards) {
  for (const char* name : {"abc", "aXbYc", "acb", "ab", "abcc", "a.b.c", "Abc"})
    WriteFile(name, "");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a*b*c", {"abc", "aXbYc", "abcc", "a.b.c", "Abc"}},
      {"?b?", {"abc", "Abc"}},
      {"a?", {"ab"}},
      {"*c", {"abc", "aXbYc", "abcc", "a.b.c", "Abc"}},
      {"*b", {"acb", "ab"}},
      {"**", {"abc", "aXbYc", "acb", "ab", "abcc", "a.b.c", "Abc"}},
      {"?????", {"aXbYc", "a.b.c"}},
      {"*.*", {"a.b.c"}},
      {"x*", {}},
  };
  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    for (const Case& c : cases) {
      EXPECT_EQ(Sorted(Listed(folder, c.pattern)), Sorted(c.names)) << c.pattern;
      EXPECT_EQ(Counted(folder, c.pattern).Count, static_cast<int64_t>(c.names.size()))
          << c.pattern;
    }
  }
}

// The names in one buffer: the same names in the same order as ListFiles, each followed by
// its zero byte, whatever room the counting pass said; the first ones kept by Truncate.
TEST_F(FolderPosix, ListNamesHoldsWhatListFilesDelivers) {
  for (const char* name : {"abc", "aXbYc", "a-rather-long-name-beyond-any-short-string.vesk.xml",
                           "ab", "x.vesk.xml", "Y.VESK.XML"}) {
    WriteFile(name, "");
  }
  auto strings = [](const NameList& names) {
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names.Bytes[names.Ends[i]], '\0');
      out.emplace_back(names[i]);
    }
    return out;
  };
  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    for (const char* pattern : {"*", "a*", "*.vesk.xml", "ab", "missing", ""}) {
      const std::vector<std::string> listed = Listed(folder, pattern);
      const FileCount counted = Counted(folder, pattern);
      const int64_t count = counted.Count;
      const uint64_t bytes = counted.NameBytes;
      uint64_t sum = 0;
      for (const std::string& name : listed) sum += name.size();
      EXPECT_EQ(bytes, sum) << pattern;
      for (const auto& [roomCount, roomBytes] :
           {std::pair<size_t, uint64_t>{0, 0}, {static_cast<size_t>(count), bytes}, {1, 1}}) {
        NameList names;
        EXPECT_TRUE(ListNames(folder, pattern, names, roomCount, roomBytes));
        EXPECT_EQ(strings(names), listed) << pattern;
      }
      NameList names;
      ListNames(folder, pattern, names);
      names.Truncate(1);
      EXPECT_EQ(strings(names), std::vector<std::string>(
                                    listed.begin(), listed.begin() + (listed.empty() ? 0 : 1)));
    }
  }
  NameList none;
  EXPECT_FALSE(ListNames(At("missing"), "*", none));
}

// The names handed over while the directory is read: each count told is of names that are
// already in the list and stay as they are (another thread reads them under the guard the
// whole time), the counts grow to the whole listing, and there is more than one of them.
TEST_F(FolderPosix, ListNamesAsReadHandsOverTheNamesListedSoFar) {
  for (int i = 0; i < 300; ++i) WriteFile("def" + std::to_string(i) + ".vesk.xml", "");
  WriteFile("other.txt", "");
  NameList whole;
  ListNames(dir_, "*.vesk.xml", whole);
  ASSERT_EQ(whole.size(), 300u);

  NameList names;
  std::mutex guard;
  std::atomic<size_t> told{0};
  std::atomic<bool> done{false};
  std::vector<size_t> counts;
  std::vector<std::string> seen;  // what the other thread read, name by name
  std::thread reader([&] {
    while (!done.load() || seen.size() < told.load()) {
      if (seen.size() == told.load()) continue;
      std::lock_guard<std::mutex> lock(guard);
      seen.emplace_back(names[seen.size()]);
    }
  });
  const Result listing = ListNamesAsRead(dir_, "*.vesk.xml", names, guard, [&](size_t listed) {
    counts.push_back(listed);
    told.store(listed);
  });
  done.store(true);
  reader.join();

  EXPECT_TRUE(listing);
  ASSERT_EQ(names.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(names[i], whole[i]);
  EXPECT_EQ(seen.size(), whole.size());
  for (size_t i = 0; i < seen.size() && i < whole.size(); ++i) EXPECT_EQ(seen[i], whole[i]);
  ASSERT_GT(counts.size(), 1u);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(counts.back(), whole.size());

  NameList missing;
  bool called = false;
  EXPECT_FALSE(ListNamesAsRead(At("missing"), "*", missing, guard, [&](size_t) { called = true; }));
  EXPECT_TRUE(missing.empty());
  EXPECT_FALSE(called);
}

TEST_F(FolderPosix, ListFilesLooksUpANameWithoutWildcards) {
  WriteFile("a.vesk.xml", "x");
  ASSERT_EQ(mkdir(At("dir.vesk.xml").c_str(), 0777), 0);
  ASSERT_EQ(symlink("dir.vesk.xml", At("dirlink.vesk.xml").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", At("dangling.vesk.xml").c_str()), 0);
  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Listed(folder, "a.vesk.xml"), std::vector<std::string>{"a.vesk.xml"});
    EXPECT_EQ(Listed(folder, "dangling.vesk.xml"), std::vector<std::string>{"dangling.vesk.xml"});
    EXPECT_TRUE(Listed(folder, "dir.vesk.xml").empty());
    EXPECT_TRUE(Listed(folder, "dirlink.vesk.xml").empty());
    EXPECT_TRUE(Listed(folder, "missing.vesk.xml").empty());
    EXPECT_TRUE(Listed(folder, "").empty());
    EXPECT_EQ(Counted(folder, "a.vesk.xml").Count, 1);
    EXPECT_EQ(Counted(folder, "dir.vesk.xml").Count, 0);
    EXPECT_TRUE(Listed(folder, ".").empty());
  }
}

// Every listing says alike why it failed, and a failed one holds no names.
TEST_F(FolderPosix, AFolderThatCannotBeListedGivesNoListing) {
  WriteFile("file", "x");
  const struct {
    std::string folder;
    ErrorKind kind;
  } cases[] = {{At("missing"), ErrorKind::NoSuchFile},
               {At("file"), ErrorKind::CannotOpen},
               {std::string("a\0b", 3), ErrorKind::CannotOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> files{"stale"};
    const Result listed = ListFiles(c.folder, "*", files);
    EXPECT_FALSE(listed);
    EXPECT_EQ(listed.Kind, c.kind);
    EXPECT_TRUE(files.empty());
    FileCount counted;
    const Result count = CountFiles(c.folder, "*", counted);
    EXPECT_FALSE(count);
    EXPECT_EQ(count.Kind, c.kind);
    NameList names;
    const Result listing = ListNames(c.folder, "*", names);
    EXPECT_FALSE(listing);
    EXPECT_EQ(listing.Kind, c.kind);
    EXPECT_TRUE(names.empty());
    std::string bytes;
    EXPECT_FALSE(ReadRegularFile(c.folder, "file", bytes));
  }
}

TEST_F(FolderPosix, ReadRegularFileReadsOnlyRegularFiles) {
  const std::string content("<a>\0\xff\r\n</a>", 11);
  WriteFile("f.vesk.xml", content);
  WriteFile("empty.vesk.xml", "");
  ASSERT_EQ(symlink("f.vesk.xml", At("link.vesk.xml").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", At("dangling.vesk.xml").c_str()), 0);
  ASSERT_EQ(mkdir(At("dir.vesk.xml").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(At("pipe.vesk.xml").c_str(), 0666), 0);

  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    std::string bytes = "earlier";
    ASSERT_TRUE(ReadRegularFile(folder, "f.vesk.xml", bytes));
    EXPECT_EQ(bytes, content);
    ASSERT_TRUE(ReadRegularFile(folder, "link.vesk.xml", bytes));
    EXPECT_EQ(bytes, content);
    ASSERT_TRUE(ReadRegularFile(folder, "empty.vesk.xml", bytes));
    EXPECT_EQ(bytes, "");

    // A named pipe with no writer must not block the read: guarded by an alarm that would end
    // the test program.
    bytes = "earlier";
    alarm(10);
    EXPECT_EQ(ReadRegularFile(folder, "pipe.vesk.xml", bytes).Kind, ErrorKind::NotRegular);
    alarm(0);
    EXPECT_EQ(ReadRegularFile(folder, "dir.vesk.xml", bytes).Kind, ErrorKind::NotRegular);
    EXPECT_EQ(ReadRegularFile(folder, "dangling.vesk.xml", bytes).Kind, ErrorKind::NoSuchFile);
    EXPECT_EQ(ReadRegularFile(folder, "missing.vesk.xml", bytes).Kind, ErrorKind::NoSuchFile);
    EXPECT_EQ(bytes, "earlier");
  }
}

TEST_F(FolderPosix, ReadRegularFileRefusesTwoGibibytes) {
  // Sparse files: no data blocks are written.
  int fd = open(At("big.vesk.xml").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2147483648LL), 0);
  close(fd);
  for (const std::string& folder : folders_) {
    SCOPED_TRACE(folder);
    std::string bytes = "earlier";
    EXPECT_EQ(ReadRegularFile(folder, "big.vesk.xml", bytes).Kind, ErrorKind::NotRegular);
    EXPECT_EQ(bytes, "earlier");
  }
}

TEST_F(PlatformPosix, ReplaceFileWritesExactlyTheBytesWithTheUmaskPermissions) {
  WriteFile("veskdefs.vsk", std::string(1000, 'o'));
  ASSERT_EQ(chmod("veskdefs.vsk", 0600), 0);
  const std::string package("RIFF\0\x01\xff", 7);
  mode_t oldMask = umask(027);
  const bool ok = static_cast<bool>(ReplaceFile("veskdefs.vsk", package));
  umask(oldMask);
  ASSERT_TRUE(ok);
  EXPECT_EQ(FileBytes("veskdefs.vsk"), package);
  struct stat st;
  ASSERT_EQ(stat("veskdefs.vsk", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});

  // A package that did not exist before, and an empty one.
  ASSERT_TRUE(ReplaceFile("new.vsk", ""));
  EXPECT_EQ(FileBytes("new.vsk"), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"new.vsk", "veskdefs.vsk"}));
}

// A file rewritten from what was read of it: one written or replaced since, by the same name,
// is left as it is now; the one still as read is rewritten.
TEST_F(PlatformPosix, RewriteRegularFileLeavesAFileChangedSinceItWasRead) {
  WriteFile("d.vesk.xml", "as read");
  EXPECT_TRUE(RewriteRegularFile(".", "d.vesk.xml", "as read", "fixed"));
  EXPECT_EQ(FileBytes("d.vesk.xml"), "fixed");

  for (const char* now : {"fixed, then edited", "fixed!", "fixes"}) {
    WriteFile("d.vesk.xml", now);  // written in place: the same file, other bytes
    const Result r = RewriteRegularFile(".", "d.vesk.xml", "fixed", "fixed twice");
    EXPECT_FALSE(r) << now;
    EXPECT_EQ(r.Message, "changed while being rewritten");
    EXPECT_EQ(FileBytes("d.vesk.xml"), now);
  }
  // Replaced by another file, as an editor saves it.
  WriteFile("saved", "fixed, then saved");
  ASSERT_EQ(rename("saved", "d.vesk.xml"), 0);
  EXPECT_FALSE(RewriteRegularFile(".", "d.vesk.xml", "fixed", "fixed twice"));
  EXPECT_EQ(FileBytes("d.vesk.xml"), "fixed, then saved");
  EXPECT_EQ(Entries(), std::vector<std::string>{"d.vesk.xml"});
}

TEST_F(PlatformPosix, ReplaceFileReplacesALinkAndLeavesItsTarget) {
  WriteFile("target", "old");
  ASSERT_EQ(symlink("target", "veskdefs.vsk"), 0);
  ASSERT_TRUE(ReplaceFile("veskdefs.vsk", "new"));
  struct stat st;
  ASSERT_EQ(lstat("veskdefs.vsk", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileBytes("veskdefs.vsk"), "new");
  EXPECT_EQ(FileBytes("target"), "old");
}

TEST_F(PlatformPosix, ReplaceFileFailsOnADirectoryAndLeavesNoTemporaryFile) {
  ASSERT_EQ(mkdir("veskdefs.vsk", 0777), 0);
  WriteFile("veskdefs.vsk/inside", "kept");
  EXPECT_FALSE(ReplaceFile("veskdefs.vsk", "new"));
  EXPECT_EQ(FileBytes("veskdefs.vsk/inside"), "kept");
  EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});

  ASSERT_EQ(mkdir("real", 0777), 0);
  ASSERT_EQ(symlink("real", "linked.vsk"), 0);
  EXPECT_FALSE(ReplaceFile("linked.vsk", "new"));
  struct stat st;
  ASSERT_EQ(lstat("linked.vsk", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"linked.vsk", "real", "veskdefs.vsk"}));

  // A directory that cannot hold the temporary file.
  EXPECT_FALSE(ReplaceFile("missing/veskdefs.vsk", "new"));
}

// Runs ReplaceFile in a child whose file-size limit is lowered below the package's size; the
// child's exit status is 0 when ReplaceFile reported the failure with the system's EFBIG.
TEST_F(PlatformPosix, ReplaceFileFailsPastTheFileSizeLimitAndKeepsTheEarlierFile) {
  const std::string earlier(100, 'e');
  WriteFile("veskdefs.vsk", earlier);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const Result replaced = ReplaceFile("veskdefs.vsk", std::string(10000, 'n'));
    _exit(replaced                                                                   ? 1
          : replaced.Kind == ErrorKind::CannotWrite && replaced.SystemError == EFBIG ? 0
                                                                                     : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FileBytes("veskdefs.vsk"), earlier);
  EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});
}

// A run ended by SIGTERM or SIGINT while the temporary file is being written leaves neither
// the temporary file nor a damaged package, and ends by the signal itself.
TEST_F(PlatformPosix, ReplaceFileInterruptedLeavesNoTemporaryFile) {
  const std::string earlier = "earlier package";
  WriteFile("veskdefs.vsk", earlier);
  for (int sig : {SIGTERM, SIGINT}) {
    // The package is large so that the signal arrives while its bytes are being written.
    int status = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        static const std::string big(256u << 20, 'n');
        ReplaceFile("veskdefs.vsk", big);
        _exit(0);
      }
      // Wait for the temporary file to appear, then interrupt.
      bool seen = false;
      for (int i = 0; i < 20000 && !seen; ++i) {
        seen = Entries().size() > 1;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(seen) << "no temporary file appeared";
      kill(child, sig);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFSIGNALED(status)) break;
      // The replacement finished before the signal came: put the earlier file back, again.
      WriteFile("veskdefs.vsk", earlier);
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(FileBytes("veskdefs.vsk"), earlier);
    EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});
  }
}

// The streamed replacement: pieces appended, the head written over its room at the end. Where
// the system has unnamed files, nothing of it shows in the directory before the commit.
TEST_F(PlatformPosix, StreamedReplacementWritesItsPiecesAndTheHeadInPlace) {
  for (bool earlierFile : {true, false}) {
    if (earlierFile) WriteFile("veskdefs.vsk", "earlier");
    mode_t oldMask = umask(027);
    Replacement r;
    ASSERT_TRUE(BeginReplacement("veskdefs.vsk", r));
    umask(oldMask);
    EXPECT_TRUE(AppendToReplacement(r, std::string("....", 4)));
    EXPECT_TRUE(AppendToReplacement(r, std::string("body\0", 5)));
    EXPECT_TRUE(AppendToReplacement(r, std::string(3u << 20, 'b')));  // past a write-back step
    EXPECT_TRUE(WriteReplacementAt(r, 0, "HEAD"));
    EXPECT_FALSE(WriteReplacementAt(r, r.Size - 1, "xy"));  // beyond what was appended
#ifdef __linux__
    EXPECT_EQ(Entries(),
              earlierFile ? std::vector<std::string>{"veskdefs.vsk"} : std::vector<std::string>{});
#endif
    ASSERT_TRUE(CommitReplacement(r));
    EXPECT_EQ(FileBytes("veskdefs.vsk"), std::string("HEADbody\0", 9) + std::string(3u << 20, 'b'));
    struct stat st;
    ASSERT_EQ(stat("veskdefs.vsk", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});
    ASSERT_EQ(unlink("veskdefs.vsk"), 0);
  }
}

TEST_F(PlatformPosix, AbandonedOrFailedStreamedReplacementLeavesTheEarlierFile) {
  WriteFile("veskdefs.vsk", "earlier");
  Replacement r;
  ASSERT_TRUE(BeginReplacement("veskdefs.vsk", r));
  ASSERT_TRUE(AppendToReplacement(r, "new"));
  AbortReplacement(r);
  AbortReplacement(r);  // a second time: nothing
  EXPECT_FALSE(AppendToReplacement(r, "more"));
  EXPECT_FALSE(CommitReplacement(r));
  EXPECT_EQ(FileBytes("veskdefs.vsk"), "earlier");
  EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});

  // A write past the file-size limit fails part way, in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    Replacement big;
    if (!BeginReplacement("veskdefs.vsk", big)) _exit(4);
    if (!AppendToReplacement(big, std::string(3000, 'n'))) _exit(5);
    const Result appended = AppendToReplacement(big, std::string(3000, 'n'));
    AbortReplacement(big);
    _exit(appended ? 1 : appended.SystemError == EFBIG ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FileBytes("veskdefs.vsk"), "earlier");
  EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});

  // No replacement of a directory, nor in a directory that is not there.
  ASSERT_EQ(mkdir("dir.vsk", 0755), 0);
  EXPECT_FALSE(BeginReplacement("dir.vsk", r));
  EXPECT_FALSE(BeginReplacement("missing/veskdefs.vsk", r));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dir.vsk", "veskdefs.vsk"}));
}

// A run killed outright part way through its package leaves nothing behind, where the system
// has unnamed files; SIGTERM and SIGINT leave nothing anywhere.
TEST_F(PlatformPosix, StreamedReplacementKilledPartWayLeavesNothing) {
  WriteFile("veskdefs.vsk", "earlier");
  std::vector<int> signals = {SIGTERM, SIGINT};
#ifdef __linux__
  signals.push_back(SIGKILL);
#endif
  for (int sig : signals) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      Replacement r;
      if (!BeginReplacement("veskdefs.vsk", r)) _exit(3);
      if (!AppendToReplacement(r, std::string(1u << 20, 'n'))) _exit(4);
      if (write(ready[1], "r", 1) != 1) _exit(5);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(FileBytes("veskdefs.vsk"), "earlier");
    EXPECT_EQ(Entries(), std::vector<std::string>{"veskdefs.vsk"});
  }
}

TEST_F(PlatformPosix, UsableProcessorsFollowsTheAffinityMask) {
  EXPECT_GE(UsableProcessors(), 1);
#ifdef __linux__
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(UsableProcessors(), CPU_COUNT(&before));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(UsableProcessors(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
#endif
}

TEST_F(PlatformPosix, WaitForKeyPressReturnsAtOnceWithoutATerminal) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(3);
    alarm(10);
    WaitForKeyPress();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A pseudo-terminal stands in for the console.
class KeyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slaveName_ = ptsname(master_);
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    ASSERT_TRUE(before_.c_lflag & ICANON);
    ASSERT_TRUE(before_.c_lflag & ECHO);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }
  // A child that waits for a key with the terminal as its standard input.
  pid_t StartWaiter() {
    pid_t child = fork();
    if (child == 0) {
      if (dup2(slave_, STDIN_FILENO) < 0) _exit(3);
      alarm(10);
      WaitForKeyPress();
      _exit(0);
    }
    return child;
  }
  // Waits until the child has switched the terminal out of canonical mode.
  bool WaitForRawMode() {
    for (int i = 0; i < 10000; ++i) {
      struct termios now;
      if (tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  void ExpectSettingsRestored() {
    struct termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  struct termios before_;
};

TEST_F(KeyWait, OneKeyEndsTheWaitAndTheSettingsComeBack) {
  pid_t child = StartWaiter();
  ASSERT_GE(child, 0);
  ASSERT_TRUE(WaitForRawMode());
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  EXPECT_TRUE(raw.c_lflag & ISIG);
  ASSERT_EQ(write(master_, "k", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectSettingsRestored();
}

TEST_F(KeyWait, AKeyTypedEarlierEndsTheWaitAtOnce) {
  ASSERT_EQ(write(master_, "k", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pid_t child = StartWaiter();
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectSettingsRestored();
}

TEST_F(KeyWait, AnInterruptedWaitRestoresTheSettings) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t child = StartWaiter();
    ASSERT_GE(child, 0);
    ASSERT_TRUE(WaitForRawMode());
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectSettingsRestored();
  }
}

}  // namespace
}  // namespace polderix
