#include "driver/pipeline.h"

#include <algorithm>
#include <chrono>

#include "driver/console.h"
#include "package/pack_folder.h"
#include "platform/ordered_pool.h"
#include "reader/element_table.h"
#include "reader/reader.h"

namespace polderix {

namespace {

size_t BytesOf(const EncodedDefinition& encoded) {
  size_t bytes = encoded.Chunk.size() + encoded.Notes.Progress.size();
  for (const std::string& line : encoded.Notes.Warnings) bytes += line.size();
  return bytes;
}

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
      // Names a worker takes at once, and results ready ahead of the run's next one before the
      // waiting run is woken.
      PoolShape shape;
      shape.Window = AheadPerWorker * workers;
      shape.Batch = 4;
      shape.Bytes = AheadBytes;
      shape.TakerWorks = true;  // rather than wait, the run reads the next name itself
      shape.WakeAfter = 16;
      shape.IdleEvery = std::chrono::milliseconds(ProgressIntervalMs);
      OrderedPool<EncodedDefinition, ElementTable> ahead(
          shape,
          [&](int64_t index, ElementTable& table, EncodedDefinition& encoded) {
            const std::string name(names[static_cast<size_t>(index)]);
            PoolStep step;
            if (!TryReadAndEncode(folder, name, table, strip, encoded)) {
              step.Next = PoolNext::Stop;
              return step;
            }
            // When a key wait follows, nothing more is read until take has returned.
            if (encoded.Notes.KeyWait) step.Next = PoolNext::Pause;
            step.Bytes = BytesOf(encoded);
            return step;
          },
          count);
      // The run's own thread is one of the workers.
      if (ahead.Start(workers - 1) > 0) {
        for (; i < count; ++i) {
          EncodedDefinition encoded;
          if (!ahead.Take(encoded, idle)) break;
          const bool keyWait = encoded.Notes.KeyWait;
          take(i, encoded);
          if (keyWait) ahead.Restart();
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
