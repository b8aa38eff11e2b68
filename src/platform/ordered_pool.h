// Work on numbered tasks done on worker threads and taken strictly in order of the numbers.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/compiler.h"

namespace polderix {

// What a task's result asks of the pool once it is done.
enum class PoolNext {
  Go,     // nothing: the work goes on
  Pause,  // nothing more is begun once it is taken, until Restart
  Stop,   // memory ran out for it: nothing more is begun, and Take gives it back as not done
};

// What a task tells the pool of its result.
struct PoolStep {
  PoolNext Next = PoolNext::Go;
  size_t Bytes = 0;  // the room its result holds while it waits to be taken
};

// How the pool works.
struct PoolShape {
  // Results begun but not yet taken, at most (the size of the pool's ring; Narrow makes the
  // window smaller).
  int64_t Window = 1;
  // Tasks a worker takes at once.
  int64_t Batch = 1;
  // Bytes of results waiting to be taken before nothing more is begun.
  size_t Bytes = std::numeric_limits<size_t>::max();
  // Take does the next task itself rather than wait, while one may be begun.
  bool TakerWorks = false;
  // The waiting taker is woken once its next result is ready and a result this many tasks
  // ahead of it is done, or once nothing more will be begun for now.
  int64_t WakeAfter = 0;
  // While its next result is not ready, Take calls idle about this often.
  std::chrono::milliseconds IdleEvery{250};
  // Start starts no more threads once a block of this many bytes can no longer be had: the
  // room the rest of the run needs is not taken by threads.
  size_t KeepFree = 0;
  // What the result given to Take held before is kept for its room, and a task begun later
  // gets it to fill (its work then sets all of a result): the results' memory stays with the
  // threads that fill them instead of passing from one to the other.
  bool RecycleTaken = false;
};

// Tasks 0, 1, 2 ... up to a count that may grow (Extend) are done by work(index, state, result)
// on the worker threads, each with a State of its own kept from task to task, and the results
// are taken by one thread in order of the index. The pool begins no task more than Window ahead
// of the next one to be taken, nor while the results waiting hold Bytes. Work may throw: the
// exception leaves Take in the task's place. Nothing leaves a worker thread.
template <typename Result, typename State>
class OrderedPool {
 public:
  using Work = std::function<PoolStep(int64_t index, State& state, Result& result)>;

  OrderedPool(const PoolShape& shape, Work work, int64_t count)
      : shape_(shape),
        work_(std::move(work)),
        window_(shape.Window),
        bytes_(shape.Bytes),
        count_(count) {
    // The ring's room is had at once, and its slots are made as the tasks reach them: a wide
    // window costs no start-up, and its memory is touched only as far as the work goes.
    slots_.reserve(static_cast<size_t>(Window()));
    if (shape_.RecycleTaken) {
      spares_.reserve(static_cast<size_t>(std::min<int64_t>(Window(), kSpares)));
    }
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  ~OrderedPool() { Stop(); }

  // Starts up to threads workers; returns how many run (none when no thread can be started).
  int Start(int64_t threads) {
    for (int64_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // no more threads: the work goes on with those that run
      } catch (const std::bad_alloc&) {
        break;
      }
      if (shape_.KeepFree > 0) {
        void* room = ::operator new(shape_.KeepFree, std::nothrow);
        ::operator delete(room);
        if (room == nullptr) break;
      }
    }
    return static_cast<int>(threads_.size());
  }

  // The workers end once their tasks in hand are done; what they did is not taken.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Tasks up to count may be begun. The caller has made ready what they need before.
  void Extend(int64_t count) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count_ = std::max(count_, count);
      wake = idleWorkers_ > 0 && CanBegin();
    }
    if (wake) more_.notify_one();
  }

  // From now on at most window results (1 up to the shape's Window, and up to the first
  // narrowed window once narrowed) begun and not yet taken, and nothing more begun while the
  // results waiting hold bytes (up to the shape's Bytes); those begun beyond it are kept. The
  // tasks begun after the first narrowing keep their results in a ring of that window's size:
  // they go round its few slots, which stay in the processors' caches, instead of a new slot
  // of the wide ring each.
  void Narrow(int64_t window, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = std::clamp<int64_t>(window, 1, Window());
    if (narrowFrom_ == kNotNarrowed && window_ < Window()) {
      try {
        narrow_.reserve(static_cast<size_t>(window_));
        narrowFrom_ = next_;
        narrowSize_ = window_;
      } catch (const std::bad_alloc&) {
        // The wide ring serves on.
      }
    }
    if (narrowFrom_ != kNotNarrowed) window_ = std::min(window_, narrowSize_);
    bytes_ = std::min(bytes, shape_.Bytes);
  }

  // Tasks begun or waiting to be begun and not yet taken.
  int64_t Untaken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ - taken_;
  }

  // The index of the next result to be taken.
  int64_t Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

  // Waits for the next result in order and moves it into result (with RecycleTaken, what result
  // held is kept for a later task); with TakerWorks, does the next task itself rather than wait.
  // False when that task's memory ran out (PoolNext::Stop): it stays untaken. idle (may be empty)
  // is called while the result is late. The next must be below the count.
  bool Take(Result& result, const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    Lock(lock);
    return TakeLocked(lock, result, &idle);
  }

  // Takes the next result when it is done, without waiting.
  bool TryTake(Result& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!IsReady(taken_)) return false;
    return TakeLocked(lock, result, nullptr);
  }

  // After a pause: every result not yet taken is thrown away, and its task is done again.
  void Restart() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
      for (Slot& slot : slots_) slot = Slot();
      for (Slot& slot : narrow_) slot = Slot();
      aheadBytes_ = 0;
      next_ = taken_;
      paused_ = false;
      short_ = false;
    }
    more_.notify_all();
  }

 private:
  struct Slot {
    bool Ready = false;
    PoolNext Next = PoolNext::Go;
    int64_t Index = -1;
    size_t Bytes = 0;
    Result Value{};
    std::exception_ptr Failure;  // what the work threw, rethrown when taken
  };

  static constexpr int64_t kSpares = 64;

  // Takes the lock where the taker and the workers take it for every result. It is held for a
  // few hundred instructions at a time, so a thread that finds it held spins a while before it
  // sleeps: a sleep on a lock and its wake-up cost both threads far more than the wait.
  static void Lock(std::unique_lock<std::mutex>& lock) {
    constexpr int kSpins = 64;
    for (int i = 0; i < kSpins; ++i) {
      if (lock.try_lock()) return;
      CpuRelax();
    }
    lock.lock();
  }

  int64_t Window() const { return std::max<int64_t>(shape_.Window, 1); }

  // A result to fill: a spare one (RecycleTaken) when there is one (lock is held).
  void TakeSpare(Result& value) {
    if (spares_.empty()) return;
    value = std::move(spares_.back());
    spares_.pop_back();
  }
  static constexpr int64_t kNotNarrowed = std::numeric_limits<int64_t>::max();

  // The ring of a task's result, and its place there.
  std::vector<Slot>& RingOf(int64_t index, size_t& at) {
    if (index >= narrowFrom_) {
      at = static_cast<size_t>((index - narrowFrom_) % narrowSize_);
      return narrow_;
    }
    at = static_cast<size_t>(index % Window());
    return slots_;
  }
  // The slot of a task begun (its slot is made by then).
  Slot& SlotOf(int64_t index) {
    size_t at = 0;
    return RingOf(index, at)[at];
  }
  bool IsReady(int64_t index) {
    size_t at = 0;
    const std::vector<Slot>& ring = RingOf(index, at);
    return at < ring.size() && ring[at].Ready && ring[at].Index == index;
  }

  bool CanBegin() const {
    return !paused_ && !short_ && next_ < count_ && next_ - taken_ < window_ &&
           aheadBytes_ < bytes_;
  }

  bool TakeLocked(std::unique_lock<std::mutex>& lock, Result& result,
                  const std::function<void()>* idle) {
    while (!IsReady(taken_)) {
      if (shape_.TakerWorks && CanBegin()) {
        DoTasks(lock, own_, 1);
        continue;
      }
      waiting_ = true;
      bool late = false;
      if (idle != nullptr && *idle) {
        late = done_.wait_for(lock, shape_.IdleEvery) == std::cv_status::timeout;
      } else {
        done_.wait(lock);
      }
      waiting_ = false;
      if (late) {
        lock.unlock();
        (*idle)();
        lock.lock();
      }
    }
    Slot& slot = SlotOf(taken_);
    if (slot.Next == PoolNext::Stop) return false;
    slot.Ready = false;
    if (shape_.RecycleTaken && spares_.size() < spares_.capacity()) {
      spares_.push_back(std::move(result));
    }
    result = std::move(slot.Value);
    std::exception_ptr failure = std::move(slot.Failure);
    slot.Value = Result{};
    slot.Failure = nullptr;
    aheadBytes_ -= std::min(aheadBytes_, slot.Bytes);
    ++taken_;
    if (slot.Next == PoolNext::Pause) paused_ = true;
    // Idle workers are woken once half the window is free again, not for every result.
    const bool wake = idleWorkers_ > 0 && CanBegin() && next_ - taken_ <= window_ / 2 &&
                      aheadBytes_ <= bytes_ / 2;
    lock.unlock();
    if (wake) more_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return true;
  }

  void Serve() {
    State state;  // its room serves task after task
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stop_ && !CanBegin()) {
        ++idleWorkers_;
        more_.wait(lock);
        --idleWorkers_;
      }
      if (stop_) return;
      DoTasks(lock, state, shape_.Batch);
    }
  }

  // Takes up to batch tasks (CanBegin() holds, and lock is held), does them without the lock,
  // and puts each result in its slot. With RecycleTaken the result work fills may hold a spent
  // one: work sets all of it. Where memory runs out for one, the rest of the batch is
  // left: nothing goes further than that one.
  void DoTasks(std::unique_lock<std::mutex>& lock, State& state, int64_t batch) {
    const int64_t first = next_;
    const int64_t last = std::min({first + batch, count_, taken_ + window_});
    next_ = last;
    // Within the room reserved: the slots made before stay where they are.
    for (int64_t index = first; index < last; ++index) {
      size_t at = 0;
      std::vector<Slot>& ring = RingOf(index, at);
      while (ring.size() <= at) ring.emplace_back();
    }
    const uint64_t generation = generation_;
    Result value{};
    TakeSpare(value);
    lock.unlock();

    for (int64_t index = first; index < last; ++index) {
      PoolStep step;
      std::exception_ptr failure;
      try {
        step = work_(index, state, value);
      } catch (...) {
        failure = std::current_exception();
      }

      Lock(lock);
      if (generation != generation_) return;  // begun before a restart: thrown away
      Slot& slot = SlotOf(index);
      aheadBytes_ += step.Bytes;
      slot.Value = std::move(value);
      slot.Failure = std::move(failure);
      slot.Index = index;
      slot.Bytes = step.Bytes;
      slot.Next = step.Next;
      slot.Ready = true;
      if (step.Next == PoolNext::Stop) short_ = true;
      // The taker is woken for a run of results, not for each: once its next one is ready and
      // this one lies far enough ahead of it, or once nothing more will be begun for now.
      const bool wake =
          waiting_ && IsReady(taken_) && (index >= taken_ + shape_.WakeAfter || !CanBegin());
      if (step.Next == PoolNext::Stop) {
        lock.unlock();
        done_.notify_one();
        lock.lock();
        return;
      }
      if (index + 1 < last) {
        value = Result{};
        TakeSpare(value);
        lock.unlock();
      }
      if (wake) done_.notify_one();
    }
  }

  const PoolShape shape_;
  const Work work_;
  std::vector<std::thread> threads_;
  State own_;  // the taker's own, for the tasks it does itself
  std::mutex mutex_;
  std::condition_variable more_;  // the workers wait here for a task to begin
  std::condition_variable done_;  // the taker waits here for its next result
  std::vector<Slot> slots_;       // the ring of the shape's Window
  std::vector<Slot> narrow_;      // the ring of the tasks from narrowFrom_ on
  int64_t narrowFrom_ = kNotNarrowed;
  int64_t narrowSize_ = 1;
  std::vector<Result> spares_;  // results taken before, kept for their room
  int64_t window_ = 1;          // results begun and not yet taken, at most
  size_t bytes_ = 0;            // bytes of results waiting, before nothing more is begun
  int64_t count_ = 0;           // tasks that may be begun
  int64_t next_ = 0;            // the next task to be begun
  int64_t taken_ = 0;           // the next result to be taken
  size_t aheadBytes_ = 0;
  uint64_t generation_ = 0;  // counts the restarts
  int idleWorkers_ = 0;      // workers waiting for a task to begin
  bool waiting_ = false;     // the taker waits for its next result
  bool paused_ = false;
  bool short_ = false;  // memory ran out for a task: nothing more is begun
  bool stop_ = false;
};

}  // namespace polderix
