// The parallel loop: every task done once; a thread whose task runs out of memory gives way and
// the task is done by another, down to the last thread, whose failure stands.
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace polderix {
namespace {

TEST(ParallelForTest, EveryTaskIsDoneOnceOnTheThreadsThatStart) {
  for (const int64_t threads : {0, 1, 3, 16}) {
    std::vector<std::atomic<int>> done(500);
    std::mutex guard;
    std::set<std::thread::id> ids;
    const int ran = ParallelFor(threads, done.size(), [&](size_t i) {
      ++done[i];
      std::lock_guard<std::mutex> lock(guard);
      ids.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), 1) << threads << " " << i;
    EXPECT_GE(ran, 1);
    EXPECT_LE(ran, std::max<int64_t>(threads, 1));
    EXPECT_LE(ids.size(), static_cast<size_t>(ran));
  }
  EXPECT_EQ(ParallelFor(8, 0, [](size_t) { FAIL(); }), 0);
  // More threads than tasks: no thread without one.
  EXPECT_LE(ParallelFor(8, 2, [](size_t) {}), 2);
}

TEST(ParallelForTest, AThreadShortOfMemoryGivesWayDownToTheLast) {
  // Each of the first threads to fail gives its task back; the task is done by another.
  std::vector<std::atomic<int>> done(200);
  std::atomic<int> failures{0};
  std::mutex guard;
  std::set<std::thread::id> failed;
  ParallelFor(4, done.size(), [&](size_t i) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    {
      std::lock_guard<std::mutex> lock(guard);
      // Every thread but one runs short once, on the first task it takes past the 20th.
      if (i >= 20 && failed.size() < 3 && failed.insert(std::this_thread::get_id()).second) {
        ++failures;
        throw std::bad_alloc();
      }
    }
    ++done[i];
  });
  for (size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), 1) << i;
  EXPECT_LE(failures.load(), 3);

  // A task that never fits: every thread gives way, then the last one's failure leaves the
  // loop; nothing is begun after it.
  for (const int64_t threads : {1, 6}) {
    std::atomic<int> tries{0};
    EXPECT_THROW(ParallelFor(threads, 1000,
                             [&](size_t i) {
                               if (i == 5) {
                                 ++tries;
                                 throw std::bad_alloc();
                               }
                             }),
                 std::bad_alloc);
    EXPECT_GE(tries.load(), 1);
    EXPECT_LE(tries.load(), threads);
  }
}

TEST(ParallelForTest, AnotherFailureStopsTheRestAndLeavesAsItWas) {
  std::atomic<size_t> after{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(ParallelFor(4, 100000,
                           [&](size_t i) {
                             if (thrown) {
                               // A task begun after the failure takes a while, so that the
                               // bound below holds however long the failing thread's
                               // unwinding is held up on a loaded machine.
                               ++after;
                               std::this_thread::sleep_for(std::chrono::microseconds(20));
                             }
                             if (i == 10) {
                               thrown = true;
                               throw std::runtime_error("bad");
                             }
                           }),
               std::runtime_error);
  // Nothing more is begun once it is known: far from all the rest was done after it.
  EXPECT_LT(after.load(), 50000u);
}

}  // namespace
}  // namespace polderix
