#include "driver/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "driver/console.h"
#include "package/pack_folder.h"
#include "reader/element_table.h"
#include "reader/reader.h"

namespace polderix {

namespace {

struct Slot {
  bool Ready = false;
  bool Short = false;  // memory ran out for it: nothing is known of the file
  int32_t Index = -1;
  EncodedDefinition Encoded;
  std::exception_ptr Failure;  // what reading or encoding threw, rethrown when taken
};

size_t BytesOf(const EncodedDefinition& encoded) {
  size_t bytes = encoded.Chunk.size() + encoded.Notes.Progress.size();
  for (const std::string& line : encoded.Notes.Warnings) bytes += line.size();
  return bytes;
}

// The state the workers and the run share, under one mutex.
class Ahead {
 public:
  Ahead(const std::string& folder, const NameList& names, StripMode strip, int32_t window)
      : folder_(folder), names_(names), strip_(strip), slots_(static_cast<size_t>(window)) {}
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  ~Ahead() { Stop(); }

  // Starts up to count workers; returns how many run.
  int Start(int count) {
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // no more threads: the run goes on with those it has
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    return static_cast<int>(threads_.size());
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Waits for the result of index (the next one in list order) and takes it out into encoded.
  // When it asks for a key wait, the workers stop taking names until Resume. False when memory
  // ran out for that definition ahead of the run: nothing more is read ahead, and the run
  // reads that one again itself once the workers and what they hold are gone.
  bool Take(int32_t index, const std::function<void()>& idle, EncodedDefinition& encoded) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = SlotOf(index);
    while (!(slot.Ready && slot.Index == index)) {
      if (CanClaim()) {
        // Rather than wait, the run reads the next name itself.
        ReadAhead(lock, table_, 1);
        continue;
      }
      waiting_ = true;
      const bool late = done_.wait_for(lock, std::chrono::milliseconds(ProgressIntervalMs)) ==
                        std::cv_status::timeout;
      waiting_ = false;
      if (late && idle) {
        lock.unlock();
        idle();
        lock.lock();
      }
    }
    if (slot.Short) return false;
    slot.Ready = false;
    encoded = std::move(slot.Encoded);
    std::exception_ptr failure = std::move(slot.Failure);
    slot.Encoded = EncodedDefinition();
    slot.Failure = nullptr;
    aheadBytes_ -= std::min(aheadBytes_, BytesOf(encoded));
    taken_ = index + 1;
    if (encoded.Notes.KeyWait) paused_ = true;
    // Idle workers are woken once half the window is free again, not for every result.
    const bool wake = idleWorkers_ > 0 && CanClaim() && next_ - taken_ <= Window() / 2 &&
                      aheadBytes_ <= AheadBytes / 2;
    lock.unlock();
    if (wake) more_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return true;
  }

  // After a key wait: everything read ahead is dropped, and reading goes on from next.
  void Resume(int32_t next) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
      for (Slot& slot : slots_) slot = Slot();
      aheadBytes_ = 0;
      next_ = next;
      paused_ = false;
      short_ = false;
    }
    more_.notify_all();
  }

 private:
  // Names a worker takes at once.
  static constexpr int32_t kBatch = 4;
  // Results ready ahead of the run's next one before the waiting run is woken.
  static constexpr int32_t kWakeAfter = 16;

  int32_t Window() const { return static_cast<int32_t>(slots_.size()); }
  Slot& SlotOf(int32_t index) { return slots_[static_cast<size_t>(index) % slots_.size()]; }

  bool CanClaim() const {
    const auto count = static_cast<int32_t>(names_.size());
    return !paused_ && !short_ && next_ < count && next_ - taken_ < Window() &&
           aheadBytes_ < AheadBytes;
  }

  void Work() {
    ElementTable table;  // its room serves file after file
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stop_ && !CanClaim()) {
        ++idleWorkers_;
        more_.wait(lock);
        --idleWorkers_;
      }
      if (stop_) return;
      ReadAhead(lock, table, kBatch);
    }
  }

  // Takes up to batch names (CanClaim() holds, and lock is held), reads and encodes them
  // without the lock, and puts each result in its slot. Where memory runs out for one, the rest
  // of the batch is left: the run goes no further than that one with what is read ahead.
  void ReadAhead(std::unique_lock<std::mutex>& lock, ElementTable& table, int32_t batch) {
    const int32_t first = next_;
    const int32_t last =
        std::min({first + batch, static_cast<int32_t>(names_.size()), taken_ + Window()});
    next_ = last;
    const uint64_t generation = generation_;
    lock.unlock();

    for (int32_t index = first; index < last; ++index) {
      EncodedDefinition encoded;
      std::exception_ptr failure;
      bool fits = true;
      try {
        const std::string name(names_[static_cast<size_t>(index)]);
        fits = TryReadAndEncode(folder_, name, table, strip_, encoded);
      } catch (...) {
        failure = std::current_exception();
      }

      lock.lock();
      if (generation != generation_) return;  // read before a key wait: thrown away
      Slot& slot = SlotOf(index);
      aheadBytes_ += BytesOf(encoded);
      slot.Encoded = std::move(encoded);
      slot.Failure = std::move(failure);
      slot.Index = index;
      slot.Short = !fits;
      slot.Ready = true;
      if (!fits) short_ = true;
      // The run is woken for a run of results, not for each: once its next one is ready and
      // this one lies well ahead of it, or once nothing more will be read for now.
      const bool wake = waiting_ && SlotOf(taken_).Ready && SlotOf(taken_).Index == taken_ &&
                        (index >= taken_ + kWakeAfter || !CanClaim());
      if (!fits) {
        lock.unlock();
        done_.notify_one();
        lock.lock();
        return;
      }
      if (index + 1 < last) lock.unlock();
      if (wake) done_.notify_one();
    }
  }

  const std::string& folder_;
  const NameList& names_;
  const StripMode strip_;
  std::vector<std::thread> threads_;
  ElementTable table_;  // the run's own, for the names it reads itself
  std::mutex mutex_;
  std::condition_variable more_;  // the workers wait here for a name to take
  std::condition_variable done_;  // the run waits here for its next result
  std::vector<Slot> slots_;
  int32_t next_ = 0;   // the next name to be read
  int32_t taken_ = 0;  // the next result the run takes
  size_t aheadBytes_ = 0;
  uint64_t generation_ = 0;  // counts the key waits
  int idleWorkers_ = 0;      // workers waiting for a name to take
  bool waiting_ = false;     // the run waits for its next result
  bool paused_ = false;
  bool short_ = false;  // memory ran out for a definition read ahead: nothing more is claimed
  bool stop_ = false;
};

}  // namespace

int WorkersFor(int processors) {
  return std::clamp(processors, 1, MaxWorkers);
}

void ForEachDefinition(const std::string& folder, const NameList& names, StripMode strip,
                       int workers,
                       const std::function<void(int32_t index, EncodedDefinition& encoded)>& take,
                       const std::function<void()>& idle) {
  const auto count = static_cast<int32_t>(names.size());
  int32_t i = 0;
  if (workers > 1 && count > 1) {
    {
      Ahead ahead(folder, names, strip, AheadPerWorker * workers);
      // The run's own thread is one of the workers.
      if (ahead.Start(workers - 1) > 0) {
        for (; i < count; ++i) {
          EncodedDefinition encoded;
          if (!ahead.Take(i, idle, encoded)) break;
          const bool keyWait = encoded.Notes.KeyWait;
          take(i, encoded);
          if (keyWait) ahead.Resume(i + 1);
        }
        if (i == count) return;
      }
    }
    // Memory ran out ahead of the run (or no worker could be started): the workers are gone
    // with their tables and everything they read ahead, the reader's spare room is handed back,
    // and the run reads the rest itself, from the definition that did not fit.
    ReleaseReaderRoom();
  }
  ElementTable table;
  for (; i < count; ++i) {
    EncodedDefinition encoded =
        ReadAndEncode(folder, std::string(names[static_cast<size_t>(i)]), table, strip);
    take(i, encoded);
  }
}

}  // namespace polderix
