// The hot path without the file system: reading and encoding generated definitions from
// memory, in bytes of definition text per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "def_gen.h"
#include "package/encoder.h"
#include "reader/element_table.h"
#include "reader/reader.h"

namespace {

constexpr int kDefinitions = 64;

// A fixed set of definitions, so that one lucky or unlucky file does not decide the result.
const std::vector<std::string>& Definitions() {
  static const std::vector<std::string> defs = [] {
    std::vector<std::string> d;
    for (int i = 0; i < kDefinitions; ++i)
      d.push_back(polderix::bench::MakeDefinition(20240601, i));
    return d;
  }();
  return defs;
}

int64_t TotalBytes() {
  int64_t total = 0;
  for (const std::string& d : Definitions()) total += static_cast<int64_t>(d.size());
  return total;
}

const std::string kFileName = "d000001.vesk.xml";

void BM_ReadDefinition(benchmark::State& state) {
  const auto& defs = Definitions();
  polderix::ElementTable table;
  for (auto _ : state) {
    for (const std::string& d : defs) {
      benchmark::DoNotOptimize(polderix::ParseDefinition(d, table));
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_ReadDefinition);

void BM_EncodeDefinition(benchmark::State& state) {
  const auto& defs = Definitions();
  std::vector<polderix::ElementTable> tables(defs.size());
  std::vector<int32_t> counts(defs.size());
  for (size_t i = 0; i < defs.size(); ++i)
    counts[i] = polderix::ParseDefinition(defs[i], tables[i]);
  for (auto _ : state) {
    for (size_t i = 0; i < defs.size(); ++i) {
      std::string chunk =
          polderix::EncodeDefinition(kFileName, tables[i], counts[i], polderix::StripMode::Off)
              .Chunk;
      benchmark::DoNotOptimize(chunk);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_EncodeDefinition);

// What one definition of a packing run costs once its bytes are in memory.
void BM_ReadAndEncode(benchmark::State& state) {
  const auto& defs = Definitions();
  polderix::ElementTable table;
  std::string chunks;
  for (auto _ : state) {
    for (const std::string& d : defs) {
      int32_t n = polderix::ParseDefinition(d, table);
      chunks += polderix::EncodeDefinition(kFileName, table, n, polderix::StripMode::Off).Chunk;
    }
    benchmark::DoNotOptimize(chunks.data());
    chunks.clear();
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_ReadAndEncode);

}  // namespace

BENCHMARK_MAIN();
