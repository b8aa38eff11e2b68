#include "platform/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace polderix {

namespace {

bool RoomLeft(size_t bytes) {
  if (bytes == 0) return true;
  void* room = ::operator new(bytes, std::nothrow);
  ::operator delete(room);
  return room != nullptr;
}

// The state the threads share, under Guard.
struct Shared {
  Shared(size_t count, const std::function<void(size_t)>& work) : Count(count), Work(work) {}

  const size_t Count;
  const std::function<void(size_t)>& Work;
  std::mutex Guard;
  std::condition_variable Changed;  // a task given back, or the last one in hand done
  size_t Next = 0;                  // the next task never begun
  std::vector<size_t> GivenBack;    // tasks of threads that gave way, to be done again
  int Serving = 0;                  // threads that have not ended
  int InHand = 0;                   // tasks being worked on
  std::exception_ptr Failure;       // the first that stands; nothing more is begun

  // Takes tasks until there are none, or until this thread gives way.
  void Serve() noexcept {
    std::unique_lock<std::mutex> lock(Guard);
    for (;;) {
      size_t index = 0;
      if (Failure) break;
      if (!GivenBack.empty()) {
        index = GivenBack.back();
        GivenBack.pop_back();
      } else if (Next < Count) {
        index = Next++;
      } else if (InHand > 0) {
        Changed.wait(lock);  // a task in hand may still be given back
        continue;
      } else {
        break;
      }
      ++InHand;
      lock.unlock();
      bool short_ = false;
      std::exception_ptr failure;
      try {
        Work(index);
      } catch (const std::bad_alloc&) {
        short_ = true;
        failure = std::current_exception();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      --InHand;
      if (short_ && Serving > 1 && !Failure) {
        // Others are left: this thread ends, and the task is theirs. (Every thread gives way
        // at most once, and the room for that was made before.)
        GivenBack.push_back(index);
        --Serving;
        Changed.notify_all();
        return;
      }
      if (failure && !Failure) Failure = failure;
      if (Failure || InHand == 0) Changed.notify_all();
    }
    --Serving;
    Changed.notify_all();
  }
};

}  // namespace

int ParallelFor(int64_t threads, size_t count, const std::function<void(size_t index)>& work,
                size_t keepFree) {
  if (count == 0) return 0;
  const size_t wanted =
      std::min(static_cast<size_t>(std::max<int64_t>(threads, 1)), count) - size_t{1};
  Shared shared(count, work);
  std::vector<std::thread> started;
  if (wanted > 0) {
    try {
      started.reserve(wanted);
      shared.GivenBack.reserve(wanted + 1);
    } catch (const std::bad_alloc&) {
      started = std::vector<std::thread>();  // this thread alone: nothing to give back
    }
  }
  shared.Serving = 1;
  while (started.size() < started.capacity() && RoomLeft(keepFree)) {
    {
      std::lock_guard<std::mutex> lock(shared.Guard);
      ++shared.Serving;
    }
    bool running = false;
    try {
      started.emplace_back([&shared] { shared.Serve(); });
      running = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!running) {
      std::lock_guard<std::mutex> lock(shared.Guard);
      --shared.Serving;
      break;  // no more threads: the work goes on with those that run
    }
  }
  shared.Serve();
  for (std::thread& t : started) t.join();
  if (shared.Failure) std::rethrow_exception(shared.Failure);
  return static_cast<int>(started.size()) + 1;
}

}  // namespace polderix
