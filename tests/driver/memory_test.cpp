// The run when memory runs out for a moment: every allocation of a large size fails, on the
// workers only or on every thread (this program replaces the global operator new and delete,
// every form a run uses).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/console.h"
#include "driver/run.h"
#include "temp_folder.h"

namespace {

// Allocations of at least this many bytes fail; on every thread, or on all but the run's.
std::atomic<size_t> failFrom{SIZE_MAX};
std::atomic<bool> failOnRunThread{false};
std::thread::id runThread;

void* Allocate(size_t size) {
  if (size >= failFrom.load(std::memory_order_relaxed) &&
      (failOnRunThread.load(std::memory_order_relaxed) ||
       std::this_thread::get_id() != runThread)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace polderix {
namespace {

namespace fs = std::filesystem;

using test::FileBytes;
using test::WriteFile;

constexpr size_t kLarge = size_t{6} << 20;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runThread = std::this_thread::get_id();
    dir_ = fs::temp_directory_path() /
           ("polderix-memory-" + std::to_string(std::random_device()()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    before_ = fs::current_path();
    fs::current_path(dir_);
    // Small definitions, and among them a few of 7 MB, spread over the list.
    for (int i = 0; i < 400; ++i) {
      std::string extra;
      if (i % 67 == 13)
        extra = "<ExtraInfo><Rem>" + std::string(7 << 20, 'r') + "</Rem></ExtraInfo>";
      WriteFile("d" + std::to_string(1000 + i) + ".vesk.xml",
                "<Vesk><Info><FileType>Type " + std::to_string(i) + "</FileType>" + extra +
                    "</Info><FrontBlock><Pattern><Bytes>4D5A</Bytes><Pos>" + std::to_string(i) +
                    "</Pos></Pattern></FrontBlock></Vesk>\r\n");
    }
  }
  void TearDown() override {
    failFrom = SIZE_MAX;
    failOnRunThread = false;
    fs::current_path(before_);
    fs::remove_all(dir_);
  }

  struct Outcome {
    int Status = -1;
    std::string Screen;
    std::string Package;
  };

  // A run over an earlier package; the allocations of kLarge bytes and more fail as asked.
  static Outcome Run(int workers, bool failAhead, bool failOnRun) {
    WriteFile("veskdefs.vsk", "earlier package");
    Outcome outcome;
    Console console(outcome.Screen);
    failOnRunThread = failOnRun;
    failFrom = failAhead || failOnRun ? kLarge : SIZE_MAX;
    outcome.Status = RunPolderix(console, {}, workers);
    failFrom = SIZE_MAX;
    outcome.Package = FileBytes("veskdefs.vsk");
    return outcome;
  }

  fs::path dir_;
  fs::path before_;
};

TEST_F(MemoryTest, ADefinitionThatDidNotFitAheadIsReadAgainByTheRun) {
  const Outcome unlimited = Run(1, false, false);
  ASSERT_EQ(unlimited.Status, 0);
  ASSERT_EQ(unlimited.Screen.find("Unable to parse"), std::string::npos);
  for (int workers : {2, 8}) {
    const Outcome shortAhead = Run(workers, true, false);
    EXPECT_EQ(shortAhead.Status, 0) << workers << " workers";
    EXPECT_TRUE(shortAhead.Screen == unlimited.Screen) << workers << " workers";
    EXPECT_TRUE(shortAhead.Package == unlimited.Package) << workers << " workers";
  }
}

TEST_F(MemoryTest, ADefinitionThatDoesNotFitOnTheRunsThreadEitherIsPackedAsUnreadable) {
  const Outcome alone = Run(1, false, true);
  ASSERT_EQ(alone.Status, 0);
  size_t warnings = 0;
  for (size_t at = alone.Screen.find("* Warn: Unable to parse file d"); at != std::string::npos;
       at = alone.Screen.find("* Warn: Unable to parse file d", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 6u);
  const Outcome ahead = Run(8, true, true);
  EXPECT_EQ(ahead.Status, 0);
  EXPECT_TRUE(ahead.Screen == alone.Screen);
  EXPECT_TRUE(ahead.Package == alone.Package);
}

TEST_F(MemoryTest, WithoutRoomForTheRunItselfTheRunEndsAndKeepsTheEarlierPackage) {
  for (int workers : {1, 8}) {
    WriteFile("veskdefs.vsk", "earlier package");
    std::string screen;
    Console console(screen);
    failOnRunThread = true;
    failFrom = size_t{1} << 20;  // less than the run keeps for itself
    EXPECT_THROW(RunPolderix(console, {}, workers), std::bad_alloc) << workers << " workers";
    failFrom = SIZE_MAX;
    EXPECT_EQ(FileBytes("veskdefs.vsk"), "earlier package") << workers << " workers";
    EXPECT_EQ(screen.find("Unable to parse"), std::string::npos) << workers << " workers";
  }
}

}  // namespace
}  // namespace polderix
