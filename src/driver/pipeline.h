// The definitions of a run read and encoded ahead on worker threads, handed to the run
// strictly in list order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "package/encoder.h"
#include "platform/platform.h"

namespace polderix {

// Workers beyond this many make a run slower, not faster, while the folder is in the cache:
// every open and close of a definition takes the process's file table lock, and every result
// the pool's, so more threads only wait longer on both (100,000 definitions on 15 processors:
// 8 workers take 0.89 of the wall time of 12, and 0.66 of the CPU). From a cold cache more reads
// at once help a little (6 workers: 1.09 of the time of 12, 8: 1.04).
inline constexpr int MaxWorkers = 8;
// The work done ahead of the run: at most this many definitions per worker, and results of at
// most this many bytes waiting to be taken.
inline constexpr int32_t AheadPerWorker = 32;
inline constexpr size_t AheadBytes = size_t{8} << 20;
// While the folder is still being listed nothing can be taken yet: the workers may read up to
// this many definitions ahead, of results of at most this many bytes.
inline constexpr int32_t AheadWhileListing = 12288;
inline constexpr size_t AheadBytesWhileListing = size_t{12} << 20;

// The number of workers for a run on this many processors, the run's own thread among them;
// 1 means no worker thread at all.
int WorkersFor(int processors);

// The names of a run's definitions: the listing adds to List under Guard while the workers
// read the names already listed.
struct ListedNames {
  NameList List;
  std::mutex Guard;
};

class AheadPool;

// Reads and encodes every name of the list, each a file of folder (ReadAndEncode of
// package/pack_folder.h). With one worker, or when no thread can be started, each definition is
// read just before it is taken: the plain sequential run. With more, workers - 1 threads read
// definitions ahead, from the moment they are listed (Listed); ForEach then hands every result
// to take in list order, on the calling thread, which reads the next one itself whenever the
// result it needs is not ready. When a result says a key wait follows, nothing more is read
// until take has returned, and whatever was read ahead of it is thrown away and read again:
// every definition after a key wait is read after it. While the next result is not ready, idle
// is called about every ProgressIntervalMs. Where memory runs out for a definition read ahead,
// nothing more is read ahead: the workers end, letting go of what they hold, and the rest is
// read on the calling thread from that definition on (ReadAndEncode: one that does not fit
// there either is packed like an unreadable one while the run keeps room of its own, and
// otherwise std::bad_alloc leaves the call).
class DefinitionReader {
 public:
  DefinitionReader(const std::string& folder, ListedNames& names, StripMode strip, int workers);
  DefinitionReader(const DefinitionReader&) = delete;
  DefinitionReader& operator=(const DefinitionReader&) = delete;
  ~DefinitionReader();

  // The first count names of the list may be read.
  void Listed(size_t count);

  // Once the listing is complete: every definition of the list, in list order, to take.
  void ForEach(const std::function<void(int32_t index, EncodedDefinition& encoded)>& take,
               const std::function<void()>& idle);

 private:
  const std::string& folder_;
  ListedNames& names_;
  StripMode strip_;
  int workers_;
  std::unique_ptr<AheadPool> ahead_;  // none when there is no worker thread
};

}  // namespace polderix
