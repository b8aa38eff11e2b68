// The hot path without the file system: reading and encoding generated definitions from
// memory, in bytes of definition text per second; and the search of many strings at once
// through a binary file's first MiB, in bytes of the file per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "def_gen.h"
#include "identify/automaton.h"
#include "identify/string_search.h"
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

// The first MiB of a shared object, or where there is none, bytes made to look like one: runs
// of zero bytes, words and numbers, and bytes of any value.
const std::string& BinaryHead() {
  static const std::string head = [] {
    std::ifstream in("/usr/lib/x86_64-linux-gnu/libstdc++.so.6", std::ios::binary);
    std::string s(std::istreambuf_iterator<char>(in), {});
    if (s.size() >= (size_t{1} << 20)) return s.substr(0, size_t{1} << 20);
    polderix::bench::Rng rng{7};
    s.clear();
    while (s.size() < (size_t{1} << 20)) {
      const uint32_t kind = rng.Below(3);
      const int32_t n = rng.Between(1, 24);
      for (int32_t i = 0; i < n; ++i) {
        s += kind == 0   ? '\0'
             : kind == 1 ? "abcdefghijklmnopqrstuvwxyz_0123456789"[rng.Below(37)]
                         : static_cast<char>(rng.Below(256));
      }
    }
    s.resize(size_t{1} << 20);
    return s;
  }();
  return head;
}

// A MiB of text: the generator's words in sentences, with commas and full stops, in lines.
const std::string& TextHead() {
  static const std::string head = [] {
    polderix::bench::Rng rng{8};
    std::string s;
    while (s.size() < (size_t{1} << 20)) {
      for (int32_t i = 0, n = rng.Between(4, 14); i < n; ++i) {
        if (i > 0) s += rng.Chance(10) ? ", " : " ";
        s += polderix::bench::Pick(rng, polderix::bench::kWords);
      }
      s += rng.Chance(30) ? ".\n" : ". ";
    }
    s.resize(size_t{1} << 20);
    return s;
  }();
  return head;
}

// The strings wanted by a scan of the generator's common setting: those of the given number of
// definitions, as a package stores them (upper-cased, apostrophes as zero bytes), each once.
std::vector<std::string> WantedStrings(int64_t definitions) {
  polderix::bench::Rng rng{20260104};
  std::vector<std::string> strings;
  for (int64_t d = 0; d < definitions; ++d) {
    for (int32_t i = 0, n = rng.Between(1, 2); i < n; ++i) {
      std::string s = rng.Chance(5)
                          ? std::string(polderix::bench::Pick(rng, polderix::bench::kStrings))
                          : polderix::bench::CommonString(rng.Below(polderix::bench::kCommonPool));
      for (char& c : s)
        c = c == '\'' ? '\0'
                      : static_cast<char>(polderix::FoldAscii(static_cast<unsigned char>(c)));
      strings.push_back(s);
    }
  }
  std::sort(strings.begin(), strings.end());
  strings.erase(std::unique(strings.begin(), strings.end()), strings.end());
  return strings;
}

struct Wanted {
  std::vector<uint8_t> State;  // per id: 1 wanted, 2 found
  size_t Missing = 0;
};

bool OnFound(int32_t id, void* context) {
  Wanted& w = *static_cast<Wanted*>(context);
  uint8_t& s = w.State[static_cast<size_t>(id)];
  if (s != 1) return false;
  s = 2;
  return --w.Missing == 0;
}

// The strings of state.range(0) definitions of the common setting (1,827 match the first MiB
// of libstdc++ and want 2,571) looked for through the whole head, in pieces of 256 KiB as
// polderix-identify reads them (the head holds a few of them, so it is searched to its end);
// state.range(1) 1: each piece searched whole, without the runs; state.range(2) 1: a MiB of
// text instead of the shared object.
void BM_StringSearch(benchmark::State& state) {
  const std::vector<std::string> strings = WantedStrings(state.range(0));
  const std::vector<std::string_view> texts(strings.begin(), strings.end());
  std::vector<int32_t> ids(texts.size());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
  const std::shared_ptr<polderix::StringSearch> search = polderix::MakeStringSearch(texts);
  polderix::SearchRoom room;
  const polderix::SearchPath path =
      state.range(1) == 1 ? polderix::SearchPath::Whole : polderix::SearchPath::Best;
  if (search == nullptr || (!polderix::BeginSearch(*search, ids, room, path) &&
                            !polderix::BeginSearch(*search, ids, room, path))) {
    state.SkipWithError("no string search in this build");
    return;
  }
  size_t longest = 0;
  for (const std::string& s : strings) longest = std::max(longest, s.size());
  const std::string& head = state.range(2) == 1 ? TextHead() : BinaryHead();
  Wanted wanted;
  for (auto _ : state) {
    wanted.State.assign(texts.size(), 1);
    wanted.Missing = texts.size();
    polderix::BeginSearch(*search, ids, room, path);
    bool failed = false;
    constexpr size_t kPiece = 262144;
    for (size_t at = 0; at < head.size(); at += kPiece) {
      const size_t keep = std::min(at, longest - 1);
      if (!polderix::FeedSearch(room, std::string_view(head).substr(at - keep, keep),
                                std::string_view(head).substr(at, kPiece), OnFound, &wanted,
                                failed))
        break;
    }
    benchmark::DoNotOptimize(wanted.Missing);
  }
  state.counters["strings"] = static_cast<double>(texts.size());
  state.counters["found"] = static_cast<double>(texts.size() - wanted.Missing);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(head.size()));
}
BENCHMARK(BM_StringSearch)->ArgsProduct({{100, 400, 1827, 4000}, {0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
