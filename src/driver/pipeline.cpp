#include "driver/pipeline.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "driver/console.h"
#include "package/pack_folder.h"
#include "platform/ordered_pool.h"
#include "reader/element_table.h"
#include "reader/reader.h"

namespace polderix {

namespace {

size_t BytesOf(const EncodedDefinition& encoded) {
  size_t bytes =
      encoded.Chunk.size() + encoded.Notes.Progress.size() + encoded.Notes.NoDefinition.size();
  for (const std::string& line : encoded.Notes.Warnings) bytes += line.size();
  return bytes;
}

PoolShape AheadShape(int workers) {
  PoolShape shape;
  // Names a worker takes at once, and results ready ahead of the run's next one before the
  // waiting run is woken.
  shape.Window = std::max<int64_t>(AheadWhileListing, int64_t{AheadPerWorker} * workers);
  shape.Batch = 4;
  shape.Bytes = std::max(AheadBytes, AheadBytesWhileListing);
  shape.TakerWorks = true;  // rather than wait, the run reads the next name itself
  shape.WakeAfter = 16;
  shape.IdleEvery = std::chrono::milliseconds(ProgressIntervalMs);
  // The run keeps the room in which a definition that does not fit is still reported.
  shape.KeepFree = RunRoom;
  // The chunks' and notes' room goes back to the workers (EncodeDefinition fills it whole).
  shape.RecycleTaken = true;
  return shape;
}

}  // namespace

// What a worker keeps from one definition to the next: the table's strings and the name's room.
struct AheadState {
  ElementTable Table;
  std::string Name;
};

class AheadPool : public OrderedPool<EncodedDefinition, AheadState> {
 public:
  using OrderedPool::OrderedPool;
};

int WorkersFor(int processors) {
  return std::clamp(processors, 1, MaxWorkers);
}

DefinitionReader::DefinitionReader(const std::string& folder, ListedNames& names, StripMode strip,
                                   int workers)
    : folder_(folder), names_(names), strip_(strip), workers_(workers) {
  if (workers_ <= 1) return;
  ahead_ = std::make_unique<AheadPool>(
      AheadShape(workers_),
      [this](int64_t index, AheadState& state, EncodedDefinition& encoded) {
        PoolStep step;
        std::string& name = state.Name;
        try {
          std::lock_guard<std::mutex> lock(names_.Guard);
          // A listing that failed has let go of its names, those already told included:
          // nothing more is read.
          if (static_cast<size_t>(index) >= names_.List.size()) {
            step.Next = PoolNext::Stop;
            return step;
          }
          name.assign(names_.List[static_cast<size_t>(index)]);
        } catch (const std::bad_alloc&) {
          step.Next = PoolNext::Stop;  // read again on the run's own thread
          return step;
        }
        if (!TryReadAndEncode(folder_, name, state.Table, strip_, encoded)) {
          step.Next = PoolNext::Stop;
          return step;
        }
        // When a key wait follows, nothing more is read until take has returned.
        if (encoded.Notes.KeyWait) step.Next = PoolNext::Pause;
        step.Bytes = BytesOf(encoded);
        return step;
      },
      0);
  // The run's own thread is one of the workers.
  if (ahead_->Start(workers_ - 1) == 0) ahead_.reset();
}

DefinitionReader::~DefinitionReader() = default;

void DefinitionReader::Listed(size_t count) {
  if (ahead_) ahead_->Extend(static_cast<int64_t>(count));
}

void DefinitionReader::ForEach(
    const std::function<void(int32_t index, EncodedDefinition& encoded)>& take,
    const std::function<void()>& idle) {
  const auto count = static_cast<int32_t>(names_.List.size());
  int32_t i = 0;
  if (ahead_) {
    ahead_->Narrow(int64_t{AheadPerWorker} * workers_, AheadBytes);
    ahead_->Extend(count);
    // One result taken after the other into the same place: Take keeps what it held before for
    // the workers' room.
    EncodedDefinition encoded;
    for (; i < count; ++i) {
      if (!ahead_->Take(encoded, idle)) break;
      const bool keyWait = encoded.Notes.KeyWait;
      take(i, encoded);
      if (keyWait) ahead_->Restart();
    }
    // Memory ran out ahead of the run: the workers are gone with their tables and everything
    // they read ahead, the reader's spare room is handed back, and the run reads the rest
    // itself, from the definition that did not fit.
    ahead_.reset();
    if (i == count) return;
    ReleaseReaderRoom();
  }
  ElementTable table;
  for (; i < count; ++i) {
    EncodedDefinition encoded =
        ReadAndEncode(folder_, std::string(names_.List[static_cast<size_t>(i)]), table, strip_);
    take(i, encoded);
  }
}

}  // namespace polderix
