// The definitions of a run read and encoded ahead on worker threads, handed to the run
// strictly in list order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/encoder.h"
#include "platform/platform.h"

namespace polderix {

// Workers beyond this many make a run no faster.
inline constexpr int MaxWorkers = 12;
// The work done ahead of the run: at most this many definitions per worker, and results of at
// most this many bytes waiting to be taken.
inline constexpr int32_t AheadPerWorker = 32;
inline constexpr size_t AheadBytes = size_t{8} << 20;

// The number of workers for a run on this many processors, the run's own thread among them;
// 1 means no worker thread at all.
int WorkersFor(int processors);

// Reads and encodes every name of the list, each a file of folder (ReadAndEncode of
// package/pack_folder.h), and calls take with each result in list order, on the calling thread.
// With one worker, or when no thread can be started, each definition is read just before it is
// taken: the plain sequential run. With more, workers - 1 threads read definitions ahead, and the
// calling thread reads the next one itself whenever the result it needs is not ready; when a result
// says a key wait follows, nothing more is read until take has returned, and whatever was read
// ahead of it is thrown away and read again: every definition after a key wait is read after it.
// While the next result is not ready, idle is called about every ProgressIntervalMs. Where
// memory runs out for a definition read ahead, nothing more is read ahead: the workers end,
// letting go of what they hold, and the rest is read on the calling thread from that definition
// on (ReadAndEncode: one that does not fit there either is packed like an unreadable one while
// the run keeps room of its own, and otherwise std::bad_alloc leaves the call).
void ForEachDefinition(const std::string& folder, const NameList& names, StripMode strip,
                       int workers,
                       const std::function<void(int32_t index, EncodedDefinition& encoded)>& take,
                       const std::function<void()>& idle);

}  // namespace polderix
