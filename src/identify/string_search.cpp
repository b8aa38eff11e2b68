#include "identify/string_search.h"

#if defined(POLDERIX_HAVE_VECTORSCAN)

#include <hs.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <mutex>
#include <new>
#include <string>

#include "identify/automaton.h"
#include "identify/byte_runs.h"
#include "platform/compiler.h"

// The library as Debian builds it (5.4.9) holds a copy of its scan for each processor family and
// calls the best that the processor can run. The copy for AVX-512 misses occurrences (a string
// of two bytes near the end of a text of 68 bytes), the copy for AVX2 finds every one; both
// miss some when told to report a string only once (HS_FLAG_SINGLEMATCH), which is therefore
// not asked for: every occurrence is reported, and the caller ends a scan that reports too
// many. On a processor with AVX-512 the scan calls the AVX2 copy by its name, on databases
// compiled for AVX2; without that copy the library is not used there.
extern "C" hs_error_t avx2_hs_scan(const hs_database_t* db, const char* data, unsigned length,
                                   unsigned flags, hs_scratch_t* scratch,
                                   match_event_handler onEvent, void* context)
    __attribute__((weak));

namespace polderix {

namespace {

using ScanCall = hs_error_t (*)(const hs_database_t*, const char*, unsigned, unsigned,
                                hs_scratch_t*, match_event_handler, void*);

struct Dispatch {
  bool Usable = false;
  ScanCall Scan = nullptr;
  bool ForAvx2 = false;  // databases compiled for AVX2
};

const Dispatch& TheDispatch() {
  static const Dispatch dispatch = [] {
    Dispatch d;
    if (hs_valid_platform() != HS_SUCCESS) return d;
    if (CpuHas(CpuSet::Avx512)) {
      if (avx2_hs_scan == nullptr) return d;
      d.Usable = true;
      d.Scan = avx2_hs_scan;
      d.ForAvx2 = true;
      return d;
    }
    d.Usable = true;
    d.Scan = hs_scan;
    return d;
  }();
  return dispatch;
}

// One compiled set of strings: bit id of Covered for each string it holds.
struct Database {
  hs_database_t* Db = nullptr;
  std::vector<uint64_t> Covered;
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { hs_free_database(Db); }
};

bool Covers(const Database& db, const std::vector<int32_t>& ids) {
  for (const int32_t id : ids) {
    if (((db.Covered[static_cast<size_t>(id) >> 6] >> (id & 63)) & 1) == 0) return false;
  }
  return true;
}

// The strings shorter than the filter's least run: at most this many (FewStrings looks for them
// through the whole text, with those that hold an odd byte), and the least run at least
// kLeastRun bytes (runs of fewer letters and digits are everywhere).
constexpr size_t kMostShort = 16;

}  // namespace

struct StringSearch {
  uint64_t Serial = 0;  // tells searches apart (from 1 on)
  std::vector<std::string_view> Texts;
  std::once_flag BytesMade;    // Bytes and Odd (MakeBytes)
  std::vector<ByteSet> Bytes;  // per string, the bytes it can match (a letter in both cases)
  // Per string, whether it holds a byte that at most kMostShort strings hold, and at most one
  // in sixteen (an apostrophe's zero byte, say): such strings are looked for apart, so that their
  // bytes need not be part of the runs (zero bytes are everywhere in binary files).
  std::vector<uint8_t> Odd;
  mutable std::mutex Lock;  // Current, Failed, Compiles
  std::shared_ptr<const Database> Current;
  int Compiles = 0;
  bool Failed = false;  // a compile failed: the library serves no more files
  // The first file that wanted strings no database held was left to the automaton (a run of
  // one file would spend more on the compile than on the automaton's scan); its strings go into
  // the next compile.
  bool Deferred = false;
  std::vector<uint64_t> Pending;
  std::mutex CompileLock;  // one compile at a time
};

struct SearchRoomParts {
  hs_scratch_t* Scratch = nullptr;
  std::shared_ptr<const Database> Db;  // the one the scan searches with, which Scratch serves
  bool Ended = false;                  // the scan was ended by the caller
  std::string Joined;                  // the bytes before a text and its first ones
  std::string Tail;                    // a text's last bytes and the padding after them
  size_t Reach = 0;                    // the longest wanted string less one
  // The scan's strings of Least bytes or more are looked for in the runs of the bytes they can
  // match (Set) that are Least bytes long or longer, packed into one text with Gap (a byte of
  // no wanted string) after each; the fewer shorter ones (Short, ShortIds) by FewStrings.
  SearchPath Path = SearchPath::Best;
  bool Filter = false;
  ByteSet Set;
  size_t Least = 0;
  unsigned char Gap = 0;
  FewStrings Short;
  std::vector<int32_t> ShortIds;
  uint64_t ShortFound = 0;
  int64_t ShortBudget = 0;
  RunRoom Runs;
  // What ChooseFilter chose (Chosen: Filter) for these strings of this search on this path.
  uint64_t ChosenFor = 0;  // the Serial of the search, 0 none
  std::vector<int32_t> ChosenIds;
  SearchPath ChosenPath = SearchPath::Best;
  bool Chosen = false;
  ~SearchRoomParts() { hs_free_scratch(Scratch); }
};

SearchRoom::SearchRoom() = default;
SearchRoom::SearchRoom(const SearchRoom&) {}
SearchRoom& SearchRoom::operator=(const SearchRoom&) {
  return *this;
}
SearchRoom::SearchRoom(SearchRoom&&) noexcept = default;
SearchRoom& SearchRoom::operator=(SearchRoom&&) noexcept = default;
SearchRoom::~SearchRoom() = default;

bool SearchAvailable() {
  return TheDispatch().Usable;
}

namespace {

// The bytes of each string and whether it is odd (StringSearch), made for the first scan that
// filters (a run that never searches many strings at once is spared them).
void MakeBytes(StringSearch& search) {
  search.Bytes.resize(search.Texts.size());
  size_t holders[256] = {};  // per byte (a capital for both cases), the strings that hold it
  for (size_t id = 0; id < search.Texts.size(); ++id) {
    ByteSet& set = search.Bytes[id];
    ByteSet folded;
    for (const char c : search.Texts[id]) {
      const unsigned char f = FoldAscii(static_cast<unsigned char>(c));
      if (!folded.Has(f)) ++holders[f];
      folded.Add(f);
      set.Add(f);
      if (f >= 'A' && f <= 'Z') set.Add(static_cast<unsigned char>(f + ('a' - 'A')));
    }
  }
  ByteSet rare;
  for (int b = 0; b < 256; ++b) {
    if (holders[b] > 0 && holders[b] <= kMostShort && holders[b] * 16 <= search.Texts.size())
      rare.Add(static_cast<unsigned char>(b));
  }
  search.Odd.resize(search.Texts.size());
  for (size_t id = 0; id < search.Texts.size(); ++id) {
    bool odd = false;
    for (int w = 0; w < 4; ++w) odd = odd || (search.Bytes[id].Words[w] & rare.Words[w]) != 0;
    search.Odd[id] = odd ? 1 : 0;
  }
}

}  // namespace

std::shared_ptr<StringSearch> MakeStringSearch(const std::vector<std::string_view>& texts) {
  if (!SearchAvailable() || texts.empty()) return nullptr;
  static std::atomic<uint64_t> serials{0};
  auto search = std::make_shared<StringSearch>();
  search->Serial = ++serials;
  search->Texts = texts;
  return search;
}

namespace {

// The database of the strings of covered, or null when the library refuses. Each string is
// given as an expression of its bytes in hexadecimal escapes (the library's own call for plain
// strings refuses one that begins with a zero byte); the library sees that they are plain
// strings and makes the same database of them.
std::shared_ptr<const Database> Compile(const StringSearch& search, std::vector<uint64_t> covered) {
  std::string escaped;
  std::vector<size_t> starts;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t id = 0; id < search.Texts.size(); ++id) {
    if (((covered[id >> 6] >> (id & 63)) & 1) == 0) continue;
    starts.push_back(escaped.size());
    for (const char c : search.Texts[id]) {
      const auto b = static_cast<unsigned char>(c);
      escaped += "\\x";
      escaped += kHex[b >> 4];
      escaped += kHex[b & 15];
    }
    escaped += '\0';
    flags.push_back(HS_FLAG_CASELESS);
    ids.push_back(static_cast<unsigned>(id));
  }
  std::vector<const char*> expressions;
  for (const size_t start : starts) expressions.push_back(escaped.data() + start);
  auto db = std::make_shared<Database>();
  db->Covered = std::move(covered);
  hs_platform_info_t avx2{};
  avx2.tune = HS_TUNE_FAMILY_GENERIC;
  avx2.cpu_features = HS_CPU_FEATURES_AVX2;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(ids.size()), HS_MODE_BLOCK,
                       TheDispatch().ForAvx2 ? &avx2 : nullptr, &db->Db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return nullptr;
  }
  return db;
}

// The database that holds every string of ids, compiled when the one in hand lacks some.
std::shared_ptr<const Database> DatabaseFor(StringSearch& search, const std::vector<int32_t>& ids) {
  {
    std::lock_guard<std::mutex> lock(search.Lock);
    if (search.Failed) return nullptr;
    if (search.Current != nullptr && Covers(*search.Current, ids)) return search.Current;
    if (!search.Deferred) {
      search.Deferred = true;
      search.Pending.assign((search.Texts.size() + 63) / 64, 0);
      for (const int32_t id : ids) {
        search.Pending[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
      }
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> compiling(search.CompileLock);
  std::shared_ptr<const Database> current;
  int compiles = 0;
  {
    std::lock_guard<std::mutex> lock(search.Lock);
    if (search.Failed) return nullptr;
    // Another thread may have compiled what this one wants meanwhile.
    if (search.Current != nullptr && Covers(*search.Current, ids)) return search.Current;
    current = search.Current;
    compiles = search.Compiles;
  }
  std::vector<uint64_t> covered = current != nullptr ? current->Covered : search.Pending;
  if (compiles + 1 >= kMostCompiles) {
    std::fill(covered.begin(), covered.end(), ~uint64_t{0});
    if (search.Texts.size() % 64 != 0)
      covered.back() = (uint64_t{1} << (search.Texts.size() % 64)) - 1;
  } else {
    for (const int32_t id : ids) covered[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
  }
  std::shared_ptr<const Database> made = Compile(search, std::move(covered));
  std::lock_guard<std::mutex> lock(search.Lock);
  if (made == nullptr) {
    search.Failed = true;
    return nullptr;
  }
  search.Current = made;
  ++search.Compiles;
  return made;
}

constexpr size_t kLeastRun = 3;
// Texts shorter than this are searched whole, and so are those whose runs make up more than
// three quarters of their bytes.
constexpr size_t kFilterFrom = 1024;

// Whether a long text looks like runs almost everywhere (a file of text): four samples of
// kSample bytes, spread over it, each of runs for more than seven eighths. Such a text is
// searched whole without finding its runs first.
constexpr size_t kSample = 1024;
bool Dense(SearchRoomParts& parts, std::string_view text) {
  if (text.size() < 64 * kSample) return false;
  for (size_t k = 0; k < 4; ++k) {
    const size_t most = kSample / 8 * 7;
    if (PackRuns(text.substr(text.size() / 4 * k, kSample), parts.Set, parts.Least, parts.Gap,
                 parts.Runs, RunPath::Best, most) <= most)
      return false;
  }
  return true;
}

// Whether and how the scan of ids filters its texts (SearchRoomParts), from the lengths of the
// strings and their bytes.
void ChooseFilter(StringSearch& search, const std::vector<int32_t>& ids, SearchRoomParts& parts) {
  parts.ShortFound = 0;
  parts.ShortBudget = 4096;
  // The same strings as the scan before (files alike, one after another): the same choice.
  if (parts.ChosenFor == search.Serial && parts.ChosenPath == parts.Path &&
      parts.ChosenIds == ids) {
    parts.Filter = parts.Chosen;
    return;
  }
  parts.ChosenFor = 0;
  parts.ChosenIds = ids;
  parts.ChosenPath = parts.Path;
  parts.Chosen = false;
  parts.Filter = false;
  parts.ShortIds.clear();
  parts.Short.Items.clear();
  parts.Short.Longest = 0;
  parts.ChosenFor = search.Serial;
  const bool best = parts.Path == SearchPath::Best;
  if (parts.Path == SearchPath::Whole || (best && !RunsFast())) return;
  // The least run: the length of the (most + 1)th shortest string, at most 64 (for tests,
  // which look for fewer strings, at most half of them are the shorter ones).
  const size_t most = best ? kMostShort : std::min(kMostShort, ids.size() / 2);
  size_t count[66] = {};
  for (const int32_t id : ids) {
    ++count[std::min<size_t>(search.Texts[static_cast<size_t>(id)].size(), 65)];
  }
  size_t least = 0;
  for (size_t shorter = 0; least < 64 && shorter + count[least] <= most; ++least) {
    shorter += count[least];
  }
  if (least < kLeastRun) return;
  std::call_once(search.BytesMade, MakeBytes, std::ref(search));
  ByteSet set;
  ByteSet all;
  for (const int32_t id : ids) {
    const ByteSet& bytes = search.Bytes[static_cast<size_t>(id)];
    all.Join(bytes);
    if (search.Texts[static_cast<size_t>(id)].size() >= least &&
        search.Odd[static_cast<size_t>(id)] == 0) {
      set.Join(bytes);
    } else {
      parts.ShortIds.push_back(id);
    }
  }
  if (parts.ShortIds.size() > FewStrings::kMost) {
    parts.ShortIds.clear();
    return;
  }
  int gap = 255;
  while (gap >= 0 && all.Has(static_cast<unsigned char>(gap))) --gap;
  if (gap < 0) return;
  for (const int32_t id : parts.ShortIds) {
    parts.Short.Items.push_back(FewItemOf(search.Texts[static_cast<size_t>(id)]));
    parts.Short.Longest =
        std::max(parts.Short.Longest, static_cast<uint32_t>(parts.Short.Items.back().Text.size()));
  }
  parts.Filter = true;
  parts.Chosen = true;
  parts.Set = set;
  parts.Least = least;
  parts.Gap = static_cast<unsigned char>(gap);
}

}  // namespace

bool BeginSearch(StringSearch& search, const std::vector<int32_t>& ids, SearchRoom& room,
                 SearchPath path) {
  try {
    std::shared_ptr<const Database> db = DatabaseFor(search, ids);
    if (db == nullptr) return false;
    if (room.Parts == nullptr) room.Parts = std::make_unique<SearchRoomParts>();
    SearchRoomParts& parts = *room.Parts;
    parts.Ended = false;
    size_t longest = 1;
    for (const int32_t id : ids)
      longest = std::max(longest, search.Texts[static_cast<size_t>(id)].size());
    parts.Reach = longest - 1;
    parts.Path = path;
    ChooseFilter(search, ids, parts);
    if (parts.Db != db) {
      parts.Db = nullptr;
      if (hs_alloc_scratch(db->Db, &parts.Scratch) != HS_SUCCESS) return false;
      parts.Db = db;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

struct Reporter {
  SearchFound Found;
  void* Context;
  unsigned long long Ends = ~0ull;  // occurrences that end past it are the padding's, passed over
};

// The library misses some occurrences that end at the very end of a text (a string of two bytes
// ending a text of 24 bytes, when another wanted string ends in zero bytes), so each text's last
// bytes are searched once more with padding after them; what ends in the padding is passed over.
constexpr size_t kTailPadding = 64;

int OnMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
  const Reporter& r = *static_cast<const Reporter*>(context);
  if (to > r.Ends) return 0;
  return r.Found(static_cast<int32_t>(id), r.Context) ? 1 : 0;
}

}  // namespace

bool FeedSearch(SearchRoom& room, std::string_view before, std::string_view text, SearchFound found,
                void* context, bool& failed) {
  failed = false;
  SearchRoomParts& parts = *room.Parts;
  if (parts.Ended) return false;
  Reporter reporter{found, context};
  // The library takes at most 2 GiB at once; a longer text is the automaton's.
  constexpr size_t kMostAtOnce = (size_t{1} << 31) - 1;
  if (before.size() > kMostAtOnce || text.size() > kMostAtOnce) {
    failed = true;
    return false;
  }
  if (text.empty()) return true;
  // The strings that start in before and end in text end in its first Reach bytes: those two
  // together first, then text on its own. (A string found in either that was found
  // before is found again, and the caller passes over it.)
  auto once = [&](std::string_view block, Reporter& r) {
    const hs_error_t e =
        TheDispatch().Scan(parts.Db->Db, block.data(), static_cast<unsigned>(block.size()), 0,
                           parts.Scratch, OnMatch, &r);
    if (e == HS_SUCCESS) return true;
    parts.Ended = true;
    failed = e != HS_SCAN_TERMINATED;
    return false;
  };
  auto scan = [&](std::string_view block) {
    if (!once(block, reporter)) return false;
    const size_t tail = std::min(block.size(), parts.Reach + kTailPadding);
    parts.Tail.assign(block.substr(block.size() - tail));
    parts.Tail.append(kTailPadding, '\0');
    Reporter padded = reporter;
    padded.Ends = tail;
    return once(parts.Tail, padded);
  };
  try {
    if (!before.empty()) {
      parts.Joined.assign(before);
      parts.Joined.append(text.substr(0, std::min(text.size(), parts.Reach)));
      if (!scan(parts.Joined)) return false;
    }
    const bool best = parts.Path == SearchPath::Best;
    if (parts.Filter && (!best || (text.size() >= kFilterFrom && !Dense(parts, text)))) {
      const size_t most = best ? text.size() / 4 * 3 : SIZE_MAX;
      const size_t used =
          PackRuns(text, parts.Set, parts.Least, parts.Gap, parts.Runs,
                   parts.Path == SearchPath::PlainRuns ? RunPath::Plain : RunPath::Best, most);
      if (used <= most) {
        if (used > 0 && !scan(std::string_view(parts.Runs.Packed.data(), used))) return false;
        const size_t shorts = parts.ShortIds.size();
        const uint64_t all = shorts == 64 ? ~uint64_t{0} : (uint64_t{1} << shorts) - 1;
        if (shorts == 0 || parts.ShortFound == all) return true;
        const uint64_t had = parts.ShortFound;
        parts.ShortBudget += static_cast<int64_t>(text.size()) * 4;
        const FewReply reply =
            ScanFew(parts.Short, text, text.size(), parts.ShortFound, parts.ShortBudget);
        for (uint64_t fresh = parts.ShortFound & ~had; fresh != 0; fresh &= fresh - 1) {
          if (found(parts.ShortIds[static_cast<size_t>(std::countr_zero(fresh))], context)) {
            parts.Ended = true;
            return false;
          }
        }
        if (reply != FewReply::Spent) return true;
        // Too many places to compare: this text and the rest whole.
        parts.Filter = false;
      }
    }
  } catch (const std::bad_alloc&) {
    parts.Ended = true;
    failed = true;
    return false;
  }
  return scan(text);
}

int SearchCompiles(const StringSearch& search) {
  std::lock_guard<std::mutex> lock(search.Lock);
  return search.Compiles;
}

}  // namespace polderix

#else

namespace polderix {

struct StringSearch {};
struct SearchRoomParts {};
SearchRoom::SearchRoom() = default;
SearchRoom::SearchRoom(const SearchRoom&) {}
SearchRoom& SearchRoom::operator=(const SearchRoom&) {
  return *this;
}
SearchRoom::SearchRoom(SearchRoom&&) noexcept = default;
SearchRoom& SearchRoom::operator=(SearchRoom&&) noexcept = default;
SearchRoom::~SearchRoom() = default;

bool SearchAvailable() {
  return false;
}

std::shared_ptr<StringSearch> MakeStringSearch(const std::vector<std::string_view>&) {
  return nullptr;
}

bool BeginSearch(StringSearch&, const std::vector<int32_t>&, SearchRoom&, SearchPath) {
  return false;
}

bool FeedSearch(SearchRoom&, std::string_view, std::string_view, SearchFound, void*, bool& failed) {
  failed = true;
  return false;
}

int SearchCompiles(const StringSearch&) {
  return 0;
}

}  // namespace polderix

#endif
