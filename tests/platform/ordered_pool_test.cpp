// The ordered pool: results in order of the index whatever the threads' timing, no task begun
// beyond the window or the bytes, a pause that throws away what was done ahead, and a task
// whose memory ran out or that threw, each met in its place.
#include "platform/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace polderix {
namespace {

struct Seed {
  std::minstd_rand Random{1};
};

// Waits a few microseconds drawn for the index, so that tasks end out of order.
void Delay(int64_t index) {
  std::minstd_rand random(static_cast<uint32_t>(index) + 7);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
}

TEST(OrderedPoolTest, ResultsComeInOrderAndNoTaskRunsBeyondTheWindow) {
  struct Case {
    int Threads;
    int64_t Window;
    int64_t Batch;
    bool TakerWorks;
    int64_t WakeAfter;
  };
  const Case cases[] = {
      {3, 8, 1, false, 0}, {4, 16, 4, true, 16}, {1, 2, 1, true, 0},
      {6, 5, 3, false, 2}, {0, 4, 1, true, 0},  // no thread: the taker does every task
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.Threads) + " window " + std::to_string(c.Window));
    constexpr int64_t kCount = 300;
    std::atomic<int64_t> taken{0};
    std::atomic<int64_t> farthest{0};  // the most a task began ahead of the taker
    PoolShape shape;
    shape.Window = c.Window;
    shape.Batch = c.Batch;
    shape.TakerWorks = c.TakerWorks;
    shape.WakeAfter = c.WakeAfter;
    OrderedPool<int64_t, Seed> pool(
        shape,
        [&](int64_t index, Seed& seed, int64_t& result) {
          const int64_t ahead = index - taken.load();
          int64_t seen = farthest.load();
          while (ahead > seen && !farthest.compare_exchange_weak(seen, ahead)) {
          }
          Delay(index + static_cast<int64_t>(seed.Random() % 3));
          result = index * 3;
          return PoolStep();
        },
        kCount);
    EXPECT_EQ(pool.Start(c.Threads), c.Threads);
    for (int64_t i = 0; i < kCount; ++i) {
      int64_t result = -1;
      taken.store(i + 1);  // counted before the pool counts it
      ASSERT_TRUE(pool.Take(result, nullptr));
      ASSERT_EQ(result, i * 3);
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(farthest.load(), c.Window);
    EXPECT_EQ(pool.Untaken(), 0);
  }
}

// With RecycleTaken a task may get a result taken before, to fill: never one still waiting to be
// taken, and the taker gets what the task put there whatever it was given.
TEST(OrderedPoolTest, RecycledResultsAreOnlyThoseTakenBefore) {
  constexpr int64_t kCount = 400;
  std::atomic<int64_t> begun{0};  // the index of the last Take begun
  std::atomic<int64_t> recycled{0};
  std::atomic<bool> stale{false};
  PoolShape shape;
  shape.Window = 8;
  shape.Batch = 2;
  shape.TakerWorks = true;
  shape.RecycleTaken = true;
  OrderedPool<std::string, Seed> pool(
      shape,
      [&](int64_t index, Seed&, std::string& result) {
        if (!result.empty()) {
          ++recycled;
          // The number of the task that filled it: a result the taker let go of when it began
          // to take the one after it.
          if (std::stoll(result.substr(0, result.find(' '))) >= begun.load()) stale = true;
        }
        Delay(index);
        result = std::to_string(index) + " a result too long to stand in place";
        return PoolStep();
      },
      kCount);
  EXPECT_EQ(pool.Start(3), 3);
  std::string result;
  for (int64_t i = 0; i < kCount; ++i) {
    begun.store(i);
    ASSERT_TRUE(pool.Take(result, nullptr));
    ASSERT_EQ(result, std::to_string(i) + " a result too long to stand in place");
  }
  EXPECT_FALSE(stale.load());
  EXPECT_GT(recycled.load(), 0);
}

TEST(OrderedPoolTest, ResultsHoldingTheBytesStopTheWorkAhead) {
  std::atomic<int64_t> taken{0};
  std::atomic<int64_t> farthest{0};
  PoolShape shape;
  shape.Window = 64;
  shape.Bytes = 1000;
  OrderedPool<int, Seed> pool(
      shape,
      [&](int64_t index, Seed&, int&) {
        const int64_t ahead = index - taken.load();
        int64_t seen = farthest.load();
        while (ahead > seen && !farthest.compare_exchange_weak(seen, ahead)) {
        }
        PoolStep step;
        step.Bytes = 400;
        return step;
      },
      200);
  ASSERT_EQ(pool.Start(2), 2);
  for (int64_t i = 0; i < 200; ++i) {
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int result = 0;
    ASSERT_TRUE(pool.Take(result, nullptr));
    taken.store(i + 1);
  }
  // Three results of 400 bytes pass the bound; each thread may have begun one more by then.
  EXPECT_LE(farthest.load(), 3 + 2);
}

// Narrowed part way, the window and the bytes hold for every task begun after it, while the
// work ahead went farther before it; the results come in order across the narrowing (those
// begun after it wait in a ring of their own).
TEST(OrderedPoolTest, ANarrowedWindowHoldsForWhatIsBegunAfterIt) {
  struct Case {
    int64_t Window;
    size_t Bytes;
    int64_t Farthest;  // at most this far ahead once narrowed
  };
  // The taker counts a result once it has it, one after the pool: a window of 4 lets a task
  // begin 4 ahead of that count. Results of 100 bytes: 250 bytes pass the bound after three;
  // each thread may have begun one more by then.
  for (const Case& c : {Case{4, SIZE_MAX, 4}, Case{64, 250, 3 + 3}}) {
    SCOPED_TRACE("window " + std::to_string(c.Window));
    constexpr int64_t kWide = 64;
    constexpr int64_t kNarrowedAt = 100;
    std::atomic<int64_t> taken{0};
    std::atomic<int64_t> before{0};  // the most a task began ahead of the taker, before
    std::atomic<int64_t> after{0};   // the same for the tasks begun after the narrowing
    PoolShape shape;
    shape.Window = kWide;
    shape.Bytes = 64 * 100;
    OrderedPool<int, Seed> pool(
        shape,
        [&](int64_t index, Seed&, int& result) {
          result = static_cast<int>(index) + 1;
          const int64_t ahead = index - taken.load();
          // Before the narrowing nothing was begun past kNarrowedAt + kWide.
          std::atomic<int64_t>& farthest = index >= kNarrowedAt + kWide ? after : before;
          int64_t seen = farthest.load();
          while (ahead > seen && !farthest.compare_exchange_weak(seen, ahead)) {
          }
          PoolStep step;
          step.Bytes = 100;
          return step;
        },
        400);
    ASSERT_EQ(pool.Start(3), 3);
    for (int64_t i = 0; i < 400; ++i) {
      if (i == kNarrowedAt) pool.Narrow(c.Window, c.Bytes);
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      int result = 0;
      ASSERT_TRUE(pool.Take(result, nullptr));
      ASSERT_EQ(result, i + 1);
      taken.store(i + 1);
    }
    EXPECT_GT(before.load(), c.Farthest);
    EXPECT_LE(after.load(), c.Farthest);
  }
}

TEST(OrderedPoolTest, TasksAddedAsTheyComeAreTakenInOrder) {
  PoolShape shape;
  shape.Window = 6;
  std::vector<int64_t> inputs(static_cast<size_t>(shape.Window));
  OrderedPool<int64_t, Seed> pool(
      shape,
      [&](int64_t index, Seed&, int64_t& result) {
        Delay(index);
        result = inputs[static_cast<size_t>(index) % inputs.size()] + 1;
        return PoolStep();
      },
      0);
  ASSERT_EQ(pool.Start(3), 3);
  std::vector<int64_t> out;
  int64_t added = 0;
  auto drain = [&](int64_t limit) {
    for (;;) {
      int64_t result = 0;
      while (pool.TryTake(result)) out.push_back(result);
      if (pool.Untaken() < limit) return;
      if (pool.Take(result, nullptr)) out.push_back(result);
    }
  };
  for (int64_t value = 0; value < 500; value += 5) {
    inputs[static_cast<size_t>(added) % inputs.size()] = value;
    pool.Extend(++added);
    drain(shape.Window);
    ASSERT_LT(pool.Untaken(), shape.Window);
  }
  drain(1);
  ASSERT_EQ(out.size(), 100u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int64_t>(i) * 5 + 1);
}

TEST(OrderedPoolTest, APauseThrowsAwayWhatWasDoneAheadAndDoesItAgain) {
  for (const bool takerWorks : {false, true}) {
    SCOPED_TRACE(takerWorks ? "the taker works" : "the taker waits");
    constexpr int64_t kCount = 200;
    constexpr int64_t kPause = 9;
    std::atomic<int> epoch{0};  // raised just before the restart
    std::atomic<int64_t> begun{0};
    PoolShape shape;
    shape.Window = 64;
    shape.TakerWorks = takerWorks;
    struct Done {
      int64_t Index = -1;
      int Epoch = -1;
    };
    OrderedPool<Done, Seed> pool(
        shape,
        [&](int64_t index, Seed&, Done& result) {
          ++begun;
          result.Epoch = epoch.load();
          result.Index = index;
          // The one after the pause is still in hand when the work restarts.
          std::this_thread::sleep_for(std::chrono::milliseconds(index == kPause + 1 ? 250 : 4));
          PoolStep step;
          if (index == kPause) step.Next = PoolNext::Pause;
          return step;
        },
        kCount);
    ASSERT_EQ(pool.Start(4), 4);
    for (int64_t i = 0; i < kCount; ++i) {
      // Before the pause is taken the workers are well ahead of it.
      while (i == kPause && begun.load() < kPause + 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      Done result;
      ASSERT_TRUE(pool.Take(result, nullptr));
      ASSERT_EQ(result.Index, i);
      // Everything after the pause was done after it, whatever had been done before.
      EXPECT_EQ(result.Epoch, i > kPause ? 1 : 0) << "task " << i;
      if (i == kPause) {
        // While paused nothing is begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t settled = begun.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(begun.load(), settled);
        epoch.store(1);
        pool.Restart();
      }
    }
    EXPECT_GE(begun.load(), kCount + 4);  // those done ahead were done twice
  }
}

TEST(OrderedPoolTest, MemoryRunningOutOrAThrowIsMetInItsPlace) {
  constexpr int64_t kFailing = 23;
  for (const bool stops : {true, false}) {
    SCOPED_TRACE(stops ? "memory ran out" : "bad_alloc thrown");
    std::atomic<int64_t> farthest{0};
    PoolShape shape;
    shape.Window = 256;
    shape.Batch = 4;
    shape.TakerWorks = true;
    OrderedPool<int64_t, Seed> pool(
        shape,
        [&](int64_t index, Seed&, int64_t& result) {
          int64_t seen = farthest.load();
          while (index > seen && !farthest.compare_exchange_weak(seen, index)) {
          }
          PoolStep step;
          if (index == kFailing) {
            if (!stops) throw std::bad_alloc();
            step.Next = PoolNext::Stop;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          result = index;
          return step;
        },
        1000);
    ASSERT_EQ(pool.Start(3), 3);
    for (int64_t i = 0; i < kFailing; ++i) {
      int64_t result = -1;
      ASSERT_TRUE(pool.Take(result, nullptr));
      ASSERT_EQ(result, i);
    }
    int64_t result = -1;
    if (stops) {
      EXPECT_FALSE(pool.Take(result, nullptr));
      EXPECT_FALSE(pool.Take(result, nullptr));  // it stays untaken
      EXPECT_EQ(pool.Next(), kFailing);
      // Nothing is begun once memory ran out: the tasks in hand then end, and no more.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int64_t settled = farthest.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(farthest.load(), settled);
    } else {
      EXPECT_THROW(pool.Take(result, nullptr), std::bad_alloc);
      ASSERT_TRUE(pool.Take(result, nullptr));  // the work goes on after it
      EXPECT_EQ(result, kFailing + 1);
    }
    pool.Stop();
  }
}

TEST(OrderedPoolTest, ALateResultCallsIdleWhileTheTakerWaits) {
  PoolShape shape;
  shape.Window = 4;
  shape.IdleEvery = std::chrono::milliseconds(5);
  OrderedPool<int, Seed> pool(
      shape,
      [](int64_t, Seed&, int& result) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        result = 1;
        return PoolStep();
      },
      1);
  ASSERT_EQ(pool.Start(1), 1);
  int idles = 0;
  int result = 0;
  ASSERT_TRUE(pool.Take(result, [&] { ++idles; }));
  EXPECT_EQ(result, 1);
  EXPECT_GT(idles, 1);
}

}  // namespace
}  // namespace polderix
