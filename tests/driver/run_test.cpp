// The whole run on a generated folder of a few thousand definitions with faults spread through
// it: read ahead on worker threads it shows, waits and writes exactly what the plain one-worker
// run does; on a terminal too, where a definition mended during a key wait is packed mended.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "driver/console.h"
#include "package/check.h"
#include "platform/platform.h"
#include "temp_folder.h"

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

namespace fs = std::filesystem;

using test::FileBytes;
using test::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Definition(const std::string& type, const std::string& patterns,
                       const std::string& extra = "") {
  return "<Vesk><Info><FileType>" + type + "</FileType><Ext>T</Ext>" + extra +
         "</Info><FrontBlock>" + patterns + "</FrontBlock><GlobalStrings><String>s'" + type +
         "</String></GlobalStrings></Vesk>\r\n";
}

std::string Pattern(const std::string& hex, int pos) {
  return "<Pattern><Bytes>" + hex + "</Bytes><Pos>" + std::to_string(pos) + "</Pos></Pattern>";
}

// The definition at the given place of the generated folder: mostly sound ones, and every
// kind of fault the run reports or passes over.
std::string MakeDefinition(int i, std::mt19937& random) {
  const std::string type = "Type " + std::to_string(i) + std::string(random() % 70, 'x');
  const int pos = static_cast<int>(random() % 2000);
  if (i == 101) {  // once, a chunk of more than a megabyte
    std::string strings;
    for (int k = 0; k < 20; ++k) strings += "<String>" + std::string(60000, 'a' + k) + "</String>";
    return "<Vesk><Info><FileType>" + type + "</FileType></Info><GlobalStrings>" + strings +
           "</GlobalStrings></Vesk>";
  }
  switch (i % 211) {
    case 7:  // a Bytes without its Pos: a warning and a key wait
      return Definition(type, Pattern("4142", pos) + "<Pattern><Bytes>43</Bytes></Pattern>");
    case 19:  // unbalanced
      return "<Vesk><Info><FileType>" + type + "</FileType></Info></Vesk\r\n";
    case 31:  // a field its 16-bit length cannot hold
      return Definition(type, Pattern("44", pos),
                        "<ExtraInfo><Rem>" + std::string(70000, 'r') + "</Rem></ExtraInfo>");
    case 43:  // both: the wait, then the refusal
      return Definition(type, "<Pattern><Bytes>45</Bytes></Pattern>",
                        "<Mime>" + std::string(66000, 'u') + "</Mime>");
    case 59:  // another root: packed empty, no progress field
      return "<Other><Info><FileType>" + type + "</FileType></Info></Other>";
    case 67:  // no file type
      return "<Vesk><Info><Ext>X</Ext></Info></Vesk>";
    case 71:  // no text at all
      return "";
    case 79:  // bare LF line ends: packed empty, with a warning
      return "<?xml version=\"1.0\"?>\n<Vesk><Info><FileType>" + type +
             "</FileType></Info></Vesk>\n";
    case 89:  // packed otherwise than written: three warnings, no key wait
      return Definition(type, Pattern("FF D8", pos) +
                                  "<Pattern><Bytes>41</Bytes><Pos>0x10</Pos></Pattern>" +
                                  Pattern("4243", 2047));
    default:
      return Definition(type, Pattern("4D5A", pos) + Pattern("50", static_cast<int>(random() % 9)));
  }
}

// Names in no order the listing keeps: random prefixes, blanks, mixed case, long and short.
std::string MakeName(int i, std::mt19937& random) {
  static const char* const kStems[] = {"a", "Zz", "m q", "0", "_x", "long-name-of-a-definition"};
  return std::to_string(random() % 100000) + kStems[i % 6] + std::to_string(i) + ".vesk.xml";
}

// The places whose definition makes the run wait for a key.
bool WaitsForAKey(int i) {
  return i % 211 == 7 || i % 211 == 43;
}

class RunTest : public ::testing::Test {
 protected:
  static constexpr int kDefinitions = 3000;

  static int KeyWaits() {
    int waits = 0;
    for (int i = 0; i < kDefinitions; ++i) waits += WaitsForAKey(i) ? 1 : 0;
    return waits;
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("polderix-run-" + std::to_string(std::random_device()()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    before_ = fs::current_path();
    fs::current_path(dir_);
    std::mt19937 random(20240601);
    for (int i = 0; i < kDefinitions; ++i) {
      const std::string name = MakeName(i, random);
      WriteFile(name, MakeDefinition(i, random));
    }
#ifndef _WIN32
    // Names the reader cannot read: a named pipe and a link that leads nowhere.
    ASSERT_EQ(mkfifo("pipe.vesk.xml", 0644), 0);
    ASSERT_EQ(symlink("nowhere", "dangling.vesk.xml"), 0);
#endif
  }
  void TearDown() override {
    fs::current_path(before_);
    fs::remove_all(dir_);
  }

  struct Outcome {
    int Status = -1;
    std::string Screen;
    int KeyWaits = 0;
    std::string Package;
  };

  static Outcome Run(const std::vector<std::string>& parameters, int workers) {
    fs::remove("veskdefs.vsk");
    Outcome outcome;
    Console console(outcome.Screen);
    outcome.Status = RunPolderix(console, parameters, workers);
    outcome.KeyWaits = console.KeyWaits();
    outcome.Package = FileBytes("veskdefs.vsk");
    return outcome;
  }

  fs::path dir_;
  fs::path before_;
};

TEST_F(RunTest, WorkersShowWaitAndWriteExactlyWhatOneWorkerDoes) {
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{}, std::vector<std::string>{"-s"}}) {
    const Outcome alone = Run(parameters, 1);
    ASSERT_EQ(alone.Status, 0) << alone.Screen.substr(alone.Screen.size() - 200);
    const Result check = CheckPackage(alone.Package);
    EXPECT_TRUE(check) << check.Message << " at offset " << check.Offset;
    EXPECT_GT(alone.Package.size(), 1u << 20);  // the large chunk is in it
    // The folder holds what it should: every kind of fault, in numbers.
    const int waits = static_cast<int>(Count(alone.Screen, "* Warn: <Pos> missing in "));
    EXPECT_EQ(waits, KeyWaits());
    EXPECT_EQ(alone.KeyWaits, waits);
    EXPECT_GE(Count(alone.Screen, "* Warn: Unable to parse file "), 14u);
    EXPECT_GE(Count(alone.Screen, "* Warn: Field too large in "), 14u);
    for (int workers : {2, 3, 8, 0}) {
      const Outcome ahead = Run(parameters, workers);
      EXPECT_EQ(ahead.Status, alone.Status) << workers << " workers";
      EXPECT_TRUE(ahead.Screen == alone.Screen) << workers << " workers";
      EXPECT_EQ(ahead.KeyWaits, alone.KeyWaits) << workers << " workers";
      EXPECT_TRUE(ahead.Package == alone.Package) << workers << " workers";
    }
  }
}

#ifndef _WIN32

// A run on a pseudo-terminal in a child process: its standard input and output are the
// terminal. When the first key wait begins, the files at the given places of the listing are
// replaced by their mended versions, and as many keys are typed as the run waits for.
struct TerminalRun {
  int Status = -1;
  std::string Screen;
};

TerminalRun RunOnTerminal(int workers, int keys,
                          const std::vector<std::pair<std::string, std::string>>& mend) {
  TerminalRun result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return result;
  // No echo: the keys typed must not mingle with the run's output.
  struct termios settings;
  tcgetattr(slave, &settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &settings);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  pid_t child = fork();
  if (child == 0) {
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(90);
    alarm(120);
    Console console;
    _exit(RunPolderix(console, {}, workers));
  }
  bool typed = false;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) {
      result.Screen.append(buffer, static_cast<size_t>(n));
    }
    if (ended) break;  // everything the child wrote has been read
    if (!typed && tcgetattr(slave, &settings) == 0 && !(settings.c_lflag & ICANON)) {
      // The first key wait: mend, then type every key the run will wait for.
      for (const auto& [name, bytes] : mend) WriteFile(name, bytes);
      const std::string k(static_cast<size_t>(keys), 'k');
      if (write(master, k.data(), k.size()) != static_cast<ssize_t>(k.size())) break;
      typed = true;
    }
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    if (!ended) {
      struct pollfd p = {master, POLLIN, 0};
      poll(&p, 1, 5);
    }
  }
  if (ended && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  close(slave);
  close(master);
  return result;
}

TEST_F(RunTest, OnATerminalADefinitionMendedDuringAKeyWaitIsPackedMended) {
  // The definitions just after the first key wait are the ones read ahead of it: two of them
  // are broken when the run starts and mended while it waits.
  const std::vector<std::string> names = Listed(".", "*.vesk.xml");
  size_t wait = 0;
  auto waitsHere = [&](size_t i) {
    const std::string bytes = FileBytes(names[i]);
    return bytes.find("<Bytes>43</Bytes></Pattern>") != std::string::npos ||
           bytes.find("<Bytes>45</Bytes></Pattern>") != std::string::npos;
  };
  while (wait < names.size() && !waitsHere(wait)) ++wait;
  ASSERT_LT(wait + 6, names.size());
  const std::vector<std::pair<std::string, std::string>> mended = {
      {names[wait + 1], Definition("Mended one", Pattern("4E", 1))},
      {names[wait + 5], Definition("Mended two", Pattern("4F", 2))}};
  const int keys = KeyWaits();

  std::vector<TerminalRun> runs;
  std::vector<std::string> packages;
  for (int workers : {8, 1}) {
    for (const auto& entry : mended) WriteFile(entry.first, "<Vesk><Info><FileType>Broken");
    fs::remove("veskdefs.vsk");
    runs.push_back(RunOnTerminal(workers, keys, mended));
    packages.push_back(FileBytes("veskdefs.vsk"));
    const TerminalRun& run = runs.back();
    ASSERT_EQ(run.Status, 0) << workers << " workers";
    EXPECT_EQ(Count(run.Screen, "* Warn: <Pos> missing in "), static_cast<size_t>(keys));
    EXPECT_EQ(Count(run.Screen, "* Warn: Unable to parse file " + names[wait + 1]), 0u);
    EXPECT_EQ(Count(run.Screen, "Mended one"), 1u);
    EXPECT_EQ(Count(packages.back(), "Mended one"), 1u) << workers << " workers";
    EXPECT_EQ(Count(packages.back(), "Mended two"), 1u) << workers << " workers";
    EXPECT_NE(run.Screen.find("File veskdefs.vsk written."), std::string::npos);
  }
  EXPECT_TRUE(runs[0].Screen == runs[1].Screen);
  EXPECT_TRUE(packages[0] == packages[1]);
}

#endif

}  // namespace
}  // namespace polderix
