#include "identify/identify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "identify/index.h"
#include "package/format.h"
#include "platform/compiler.h"

namespace polderix {

namespace {

constexpr int kKeyBytes = 4;
// A place that fewer definitions share has them filed again, at places they can share.
constexpr uint32_t kFewShare = 8;

// The multiplier that spreads four leading bytes over the bits of a filter (2^32 divided by
// the golden ratio: consecutive prefixes land far apart).
constexpr uint32_t kFilterHashMultiplier = 0x9E3779B1u;

// Which bit of a group's filter stands for a prefix.
uint32_t FilterBit(uint32_t prefix, uint32_t shift) {
  return (prefix * kFilterHashMultiplier) >> shift;
}

uint32_t LoadPrefix(const char* p, int length) {
  uint32_t v = 0;
  for (int i = 0; i < length; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

uint32_t FromLittleEndian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

uint64_t FromLittleEndian64(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
    return r;
  }
  return v;
}

// The mask of eight bytes whose byte i is FF where bit i of bits is set.
constexpr std::array<uint64_t, 256> MakeByteMasks() {
  std::array<uint64_t, 256> masks{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    for (uint32_t i = 0; i < 8; ++i) {
      if (((bits >> i) & 1) != 0) masks[bits] |= uint64_t{0xFF} << (8 * i);
    }
  }
  return masks;
}
constexpr std::array<uint64_t, 256> kByteMasks = MakeByteMasks();
uint64_t ByteMask(uint8_t bits) {
  return kByteMasks[bits];
}

std::atomic<uint64_t> nextSerial{1};

bool PatternsMatch(const LoadedDefinition& d, std::string_view head) {
  for (const LoadedPattern& p : d.Patterns) {
    const size_t end = static_cast<size_t>(p.Position) + p.Bytes.size();
    if (end > head.size()) return false;
    if (std::memcmp(head.data() + p.Position, p.Bytes.data(), p.Bytes.size()) != 0) return false;
  }
  return true;
}

// A group with more leading byte strings than this has them in the index's PrefixTable.
constexpr uint32_t kLinearPrefixes = 16;

// The table's key of a group's leading bytes: never 0.
uint64_t PrefixKey(size_t group, uint32_t prefix) {
  return ((static_cast<uint64_t>(group) + 1) << 32) | prefix;
}

uint64_t PrefixHash(uint64_t key, uint64_t mask) {
  return ((key * 0x9E3779B97F4A7C15ull) >> 29) & mask;
}

// A hit's place among the keys when it was not found through them.
constexpr uint32_t kNoSlot = ~uint32_t{0};

// The definitions (0-based) whose patterns all match, found through the keys; each once. slots
// (when not null) gets the place among the keys of each, kNoSlot for one found otherwise.
void PatternHits(const IdentifyIndex& index, std::string_view head, std::vector<int32_t>& hits,
                 std::vector<uint32_t>* slots, std::vector<uint32_t>& passed) {
  const std::vector<LoadedDefinition>& defs = index.Package->Definitions;
  const size_t n = head.size();
  // Four bytes from a position, zero bytes past the end.
  const char* front = head.data();
  auto load = [front, n](int32_t position) {
    uint32_t v = 0;
    const size_t at = static_cast<size_t>(position);
    if (at + 4 <= n) {
      std::memcpy(&v, front + at, 4);
    } else {
      std::memcpy(&v, front + at, n - at);
    }
    return FromLittleEndian(v);
  };
  // Eight bytes from a position, zero bytes past the end.
  auto load8 = [front, n](uint32_t position) {
    uint64_t v = 0;
    if (position + 8 <= n) {
      std::memcpy(&v, front + position, 8);
    } else if (position < n) {
      std::memcpy(&v, front + position, n - position);
    }
    return FromLittleEndian64(v);
  };
  const IdentifyIndex::FrontCheck* checks = index.Checks.data();
  const IdentifyIndex::KeySlot* keySlots = index.Slots.data();
  // The definitions of slots [slot, end), whose checks start at checks[at].
  auto verify = [&](uint32_t slot, uint32_t end, uint32_t at) {
    for (; slot < end; ++slot) {
      const IdentifyIndex::FrontCheck* c = checks + at;
      const uint32_t count = uint32_t{c->More} + 1;
      at += count;
      if (c->End > n) continue;
      uint32_t k = 0;
      while (k < count && ((load8(c[k].Position) ^ c[k].Bytes) & ByteMask(c[k].Mask)) == 0) ++k;
      if (k == count) {
        hits.push_back(keySlots[slot].Def);
        if (slots != nullptr) slots->push_back(slot);
      }
    }
  };
  // First without branches: the groups whose filter lets the file's leading bytes pass. The
  // groups are in the order of where they end: those that end three bytes or more before the
  // file's end can take four bytes from their position as they stand (the mask keeps theirs),
  // the few after them up to the file's end take what is left of them.
  passed.resize(index.Groups.size());
  size_t count = 0;
  const IdentifyIndex::KeyGroup* groups = index.Groups.data();
  const uint64_t* words = index.FilterWords.data();
  const auto endsBy = [groups](size_t begin, size_t stop, size_t end) {
    return static_cast<size_t>(
        std::partition_point(groups + begin, groups + stop,
                             [end](const IdentifyIndex::KeyGroup& group) {
                               return static_cast<size_t>(group.Position + group.Length) <= end;
                             }) -
        groups);
  };
  const size_t oneBegin = index.OneBegin;
  const size_t all = index.Groups.size();
  const size_t whole = n >= 3 ? endsBy(0, oneBegin, n - 3) : 0;
  const size_t last = endsBy(0, oneBegin, n);
  auto pass = [&](size_t g, uint32_t bytes) {
    const IdentifyIndex::KeyGroup& group = groups[g];
    const uint32_t bit = FilterBit(bytes & group.Mask, group.FilterShift);
    passed[count] = static_cast<uint32_t>(g);
    count += (words[group.FilterBegin + (bit >> 6)] >> (bit & 63)) & 1;
  };
  for (size_t g = 0; g < whole; ++g) {
    uint32_t v;
    std::memcpy(&v, front + groups[g].Position, 4);
    pass(g, FromLittleEndian(v));
  }
  for (size_t g = whole; g < last; ++g) pass(g, load(groups[g].Position));
  // The groups of one leading byte string: compared.
  const IdentifyIndex::OneKey* ones = index.OneKeys.data();
  const size_t oneWhole = n >= 3 ? endsBy(oneBegin, all, n - 3) : oneBegin;
  const size_t oneLast = endsBy(oneBegin, all, n);
  auto same = [&](size_t g, uint32_t bytes) {
    passed[count] = static_cast<uint32_t>(g);
    const IdentifyIndex::OneKey& key = ones[g - oneBegin];
    count += (bytes & key.Mask) == key.Prefix;
  };
  for (size_t g = oneBegin; g < oneWhole; ++g) {
    uint32_t v;
    std::memcpy(&v, front + ones[g - oneBegin].Position, 4);
    same(g, FromLittleEndian(v));
  }
  for (size_t g = oneWhole; g < oneLast; ++g) same(g, load(ones[g - oneBegin].Position));
  // Then each group that passed: its place among the prefixes, and the definitions of its run.
  const uint32_t* prefixes = index.Prefixes.data();
  const IdentifyIndex::PrefixEntry* table = index.PrefixTable.data();
  const uint64_t tableMask = index.PrefixTable.empty() ? 0 : index.PrefixTable.size() - 1;
  const IdentifyIndex::Run* runData = index.Runs.data();
  // In two steps, so that the fetches of the groups' runs overlap: the prefixes found (each
  // run's first checks fetched ahead), then the runs.
  size_t runs = 0;
  for (size_t k = 0; k < count; ++k) {
    const IdentifyIndex::KeyGroup& group = groups[passed[k]];
    const uint32_t prefix = load(group.Position) & group.Mask;
    uint32_t found = kNoSlot;
    if (group.PrefixEnd - group.PrefixBegin > kLinearPrefixes) {
      // One look in the table of the larger groups' leading bytes.
      const uint64_t key = PrefixKey(passed[k], prefix);
      for (uint64_t at = PrefixHash(key, tableMask);; at = (at + 1) & tableMask) {
        const IdentifyIndex::PrefixEntry& entry = table[at];
        if (entry.Key == 0) break;
        if (entry.Key == key) {
          found = entry.Slot;
          break;
        }
      }
    } else {
      const uint32_t* at = prefixes + group.PrefixBegin;
      const uint32_t* end = prefixes + group.PrefixEnd;
      while (at != end && *at < prefix) ++at;
      if (at != end && *at == prefix) found = static_cast<uint32_t>(at - prefixes);
    }
    if (found == kNoSlot) continue;
    Prefetch(checks + runData[found].Check);
    passed[runs++] = found;
  }
  for (size_t r = 0; r < runs; ++r) {
    const IdentifyIndex::Run* run = runData + passed[r];
    verify(run[0].Slot, run[1].Slot, run[0].Check);
  }
  for (const int32_t d : index.Always) {
    if (static_cast<size_t>(index.MinSize[static_cast<size_t>(d)]) > n) break;
    if (PatternsMatch(defs[static_cast<size_t>(d)], head)) {
      hits.push_back(d);
      if (slots != nullptr) slots->push_back(kNoSlot);
    }
  }
}

bool HasScanWork(const IdentifyIndex& index, const std::vector<int32_t>& hits) {
  if (!index.ByStringDefs.empty()) return true;
  for (const int32_t d : hits) {
    for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
      if (index.StringIds[i] >= 0) return true;
    }
  }
  return false;
}

int64_t Clamp(int64_t scanLimit) {
  return scanLimit < 0 ? 0 : scanLimit;
}

}  // namespace

namespace {

// The phases of BuildIndex, in order.

// Each definition's evidence and the length a file needs for its patterns; every string, in
// definition order, with each definition's run of them (StringBegin).
std::vector<std::string_view> MeasureDefinitions(const std::vector<LoadedDefinition>& defs,
                                                 IdentifyIndex& index) {
  const size_t count = defs.size();
  std::vector<std::string_view> strings;
  index.StringBegin.reserve(count + 1);
  index.StringBegin.push_back(0);
  index.MinSize.assign(count, 0);
  index.Evidence.assign(count, 0);
  for (size_t d = 0; d < count; ++d) {
    int64_t evidence = 0;
    int32_t minSize = 0;
    for (const LoadedPattern& p : defs[d].Patterns) {
      evidence += static_cast<int64_t>(p.Bytes.size());
      minSize = std::max(minSize, p.Position + static_cast<int32_t>(p.Bytes.size()));
    }
    for (const std::string& s : defs[d].Strings) {
      evidence += static_cast<int64_t>(s.size());
      strings.push_back(s);
    }
    index.MinSize[d] = minSize;
    index.Evidence[d] = evidence;
    index.StringBegin.push_back(static_cast<uint32_t>(strings.size()));
  }
  return strings;
}

// The automaton of every string, and for each of its ids the text and what the scan of few
// strings looks for first.
void BuildStrings(const std::vector<std::string_view>& strings, IdentifyIndex& index) {
  index.Strings = BuildAutomaton(strings);
  index.StringIds = index.Strings.Ids;
  const auto ids = static_cast<size_t>(index.Strings.IdCount);
  index.IdText.assign(ids, {});
  index.IdAnchor.assign(ids, 0);
  index.IdSecond.assign(ids, 0);
  index.IdItem.assign(ids, {});
  for (size_t i = 0; i < strings.size(); ++i) {
    const int32_t id = index.StringIds[i];
    if (id < 0 || !index.IdText[static_cast<size_t>(id)].empty()) continue;
    index.IdText[static_cast<size_t>(id)] = strings[i];
    const size_t anchor = AnchorOf(strings[i]);
    index.IdAnchor[static_cast<size_t>(id)] = static_cast<uint32_t>(anchor);
    index.IdSecond[static_cast<size_t>(id)] =
        static_cast<uint32_t>(SecondAnchorOf(strings[i], anchor));
    index.IdItem[static_cast<size_t>(id)] = FewItemOf(strings[i]);
  }
  index.AnyStrings = index.Strings.IdCount > 0;
  index.Search = MakeStringSearch(index.IdText);
}

// A definition's key: one of its patterns' windows by its place (position and up to four
// leading bytes).
struct Keyed {
  int32_t Position;
  int32_t Length;
  uint32_t Prefix;
  int32_t Def;
};

// A place (a window's position and length) as an index into the per-place counts.
constexpr size_t kPlaces = static_cast<size_t>(FrontBlockLimit) * (kKeyBytes + 1);
size_t PlaceOf(int32_t position, int32_t length) {
  return static_cast<size_t>(position) * (kKeyBytes + 1) + static_cast<size_t>(length);
}

// Each window of a pattern of up to width bytes: its whole bytes when it is shorter, otherwise
// any width of them in a row; each(position, length, offset in the pattern).
template <typename Each>
void ForEachWindow(const LoadedPattern& p, int32_t width, Each&& each) {
  const int32_t size = static_cast<int32_t>(p.Bytes.size());
  const int32_t length = std::min<int32_t>(width, size);
  for (int32_t k = 0; length > 0 && k + length <= size; ++k) each(p.Position + k, length, k);
}

// How much a byte of a check tells a file apart: zero and FF bytes fill much of a binary file,
// any other byte seldom stands at a given place.
constexpr std::array<uint8_t, 256> MakeTelling() {
  std::array<uint8_t, 256> telling{};
  for (uint32_t b = 0; b < 256; ++b) telling[b] = b == 0 || b == 0xFF ? 1 : 4;
  return telling;
}
constexpr std::array<uint8_t, 256> kTelling = MakeTelling();
uint32_t Telling(unsigned char b) {
  return kTelling[b];
}

// The checks of definitions' patterns, made as each definition is keyed (while its patterns are
// at hand): per definition (0-based) the run [Begin[d], Begin[d + 1]) of Checks, its bytes
// eight places to a check in the order of their places, a place that two patterns share taken
// once. Patterns that ask for two bytes at one place never match: their one check asks for a
// file longer than any front (End FFFF). TakeChecks leaves the key's bytes out.
struct PatternChecks {
  std::vector<IdentifyIndex::FrontCheck> Checks;
  std::vector<uint32_t> Begin;
  std::vector<const LoadedPattern*> Order;  // a definition's patterns by position (room)
};

void DefinitionChecks(const LoadedDefinition& d, PatternChecks& made) {
  std::vector<const LoadedPattern*>& order = made.Order;
  order.clear();
  for (const LoadedPattern& p : d.Patterns) order.push_back(&p);
  const auto before = [](const LoadedPattern* a, const LoadedPattern* b) {
    return a->Position < b->Position;
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::sort(order.begin(), order.end(), before);
  }
  // A pattern over places that those before it took agrees with the one that reaches furthest
  // (which takes all of them from its own start on), else nothing matches.
  bool never = false;
  int32_t reach = 0;
  const LoadedPattern* furthest = nullptr;
  for (const LoadedPattern* p : order) {
    const auto size = static_cast<int32_t>(p->Bytes.size());
    const int32_t end = p->Position + size;
    never = never || end > FrontBlockLimit;
    if (p->Position < reach && size > 0) {
      const auto shared = static_cast<size_t>(std::min(reach, end) - p->Position);
      never = never ||
              std::memcmp(p->Bytes.data(),
                          furthest->Bytes.data() + (p->Position - furthest->Position), shared) != 0;
    }
    if (end > reach) {
      reach = end;
      furthest = p;
    }
  }
  if (never) {
    IdentifyIndex::FrontCheck check;
    check.End = 0xFFFF;
    made.Checks.push_back(check);
    return;
  }
  IdentifyIndex::FrontCheck* check = nullptr;
  int32_t done = 0;  // the places before it are taken
  for (const LoadedPattern* p : order) {
    const int32_t end = p->Position + static_cast<int32_t>(p->Bytes.size());
    // As many of its bytes at once as the check in hand has room for.
    for (int32_t at = std::max(done, p->Position); at < end;) {
      if (check == nullptr || at >= check->Position + 8) {
        made.Checks.emplace_back();
        check = &made.Checks.back();
        check->Position = static_cast<uint16_t>(at);
      }
      const int32_t k = at - check->Position;
      const int32_t count = std::min(end, check->Position + 8) - at;
      uint64_t bytes = 0;
      std::memcpy(&bytes, p->Bytes.data() + (at - p->Position), static_cast<size_t>(count));
      check->Bytes |= FromLittleEndian64(bytes) << (8 * k);
      check->Mask = static_cast<uint8_t>(check->Mask | (((1u << count) - 1) << k));
      at += count;
    }
    done = std::max(done, end);
  }
}

// What is filed where a definition has no key: by one of its strings, or always looked at.
struct Unkeyed {
  std::vector<std::pair<int32_t, int32_t>> ByString;  // (string id, definition)
};

// Each definition's key, chosen so that few places serve many definitions and few files pass
// it: among windows of two leading bytes or more the one whose bytes tell most, then the place
// that most definitions share, so that a file meets few places. A definition without a pattern is
// filed by its first string that can fail, else in Always.
std::vector<Keyed> ChooseKeys(const std::vector<LoadedDefinition>& defs, IdentifyIndex& index,
                              Unkeyed& unkeyed, std::vector<uint64_t>& placeCount,
                              PatternChecks& made) {
  for (const LoadedDefinition& d : defs) {
    for (const LoadedPattern& p : d.Patterns) {
      ForEachWindow(p, kKeyBytes, [&](int32_t position, int32_t length, int32_t) {
        ++placeCount[PlaceOf(position, length)];
      });
    }
  }
  std::vector<Keyed> keyed;
  made.Begin.reserve(defs.size() + 1);
  for (size_t d = 0; d < defs.size(); ++d) {
    made.Begin.push_back(static_cast<uint32_t>(made.Checks.size()));
    if (defs[d].Empty || (defs[d].Patterns.empty() && defs[d].Strings.empty())) continue;
    bool found = false;
    uint64_t bestCount = 0;
    int32_t bestTelling = 0;
    Keyed best{};
    for (const LoadedPattern& p : defs[d].Patterns) {
      const auto tells = [&p](int32_t i) {
        return static_cast<int32_t>(Telling(static_cast<unsigned char>(p.Bytes[size_t(i)])));
      };
      int32_t telling = 0;  // of the window in hand, from the one before
      ForEachWindow(p, kKeyBytes, [&](int32_t position, int32_t length, int32_t k) {
        const uint64_t n = placeCount[PlaceOf(position, length)];
        if (k == 0) {
          for (int32_t i = 0; i < length; ++i) telling += tells(i);
        } else {
          telling += tells(k + length - 1) - tells(k - 1);
        }
        const bool better = !found                                ? true
                            : telling != bestTelling              ? telling > bestTelling
                            : (length >= 2) != (best.Length >= 2) ? length >= 2
                            : n != bestCount                      ? n > bestCount
                                                                  : length > best.Length;
        if (!better) return;
        found = true;
        bestCount = n;
        bestTelling = telling;
        best = {position, length, LoadPrefix(p.Bytes.data() + k, length), static_cast<int32_t>(d)};
      });
    }
    if (found) {
      keyed.push_back(best);
      DefinitionChecks(defs[d], made);
      continue;
    }
    int32_t id = -1;
    for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1] && id < 0; ++i) {
      id = index.StringIds[i];
    }
    if (id >= 0) {
      unkeyed.ByString.emplace_back(id, static_cast<int32_t>(d));
    } else {
      index.Always.push_back(static_cast<int32_t>(d));
    }
  }
  made.Begin.push_back(static_cast<uint32_t>(made.Checks.size()));
  return keyed;
}

// The two bytes of a window that a refiled key takes (one, for a pattern of one byte).
constexpr int32_t kNarrowBytes = 2;
// A refiled key's score: a window of two bytes first, then the definitions already at its
// place (counted up to this many), then those of the few that could share it.
constexpr uint32_t kUsedCap = 1u << 20;

// A place that few definitions share costs every file a look of its own. Those definitions
// are filed again by a window of two bytes anywhere in their patterns: at a place that others
// use already if they can, else at the one that most of them share.
void ShareFewKeys(const std::vector<LoadedDefinition>& defs, std::vector<Keyed>& keyed) {
  std::vector<uint32_t> used(kPlaces, 0);
  for (const Keyed& k : keyed) ++used[PlaceOf(k.Position, k.Length)];
  std::vector<size_t> few;  // into keyed
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (used[PlaceOf(keyed[i].Position, keyed[i].Length)] < kFewShare) few.push_back(i);
  }
  std::vector<uint32_t> share(kPlaces, 0);
  for (const size_t i : few) {
    --used[PlaceOf(keyed[i].Position, keyed[i].Length)];
    for (const LoadedPattern& p : defs[static_cast<size_t>(keyed[i].Def)].Patterns) {
      ForEachWindow(p, kNarrowBytes, [&](int32_t position, int32_t length, int32_t) {
        ++share[PlaceOf(position, length)];
      });
    }
  }
  // Twice: the second time the places chosen the first time draw the others.
  for (int round = 0; round < 2; ++round) {
    for (const size_t i : few) {
      Keyed& key = keyed[i];
      uint64_t bestScore = 0;
      for (const LoadedPattern& p : defs[static_cast<size_t>(key.Def)].Patterns) {
        ForEachWindow(p, kNarrowBytes, [&](int32_t position, int32_t length, int32_t k) {
          const size_t at = PlaceOf(position, length);
          const uint64_t score = (uint64_t{length >= 2} << 62) |
                                 (uint64_t{std::min<uint32_t>(used[at], kUsedCap)} << 32) |
                                 share[at];
          if (score <= bestScore) return;
          bestScore = score;
          key.Position = position;
          key.Length = length;
          key.Prefix = LoadPrefix(p.Bytes.data() + k, length);
        });
      }
    }
    if (round == 0) {
      std::fill(share.begin(), share.end(), 0);
      for (const size_t i : few) ++share[PlaceOf(keyed[i].Position, keyed[i].Length)];
    }
  }
}

// A group's filter: at least eight bits for each leading byte string, and at least
// kFilterMinBits; its bit for a prefix is the prefix hashed down to FilterShift bits, from
// kFilterFirstShift (64 bits) down to kFilterLastShift at the most.
constexpr uint32_t kFilterMinBits = 64;
constexpr uint32_t kFilterBitsPerPrefix = 8;
constexpr uint32_t kFilterFirstShift = 26;
constexpr uint32_t kFilterLastShift = 12;

// The keys sorted by where they end, in groups of one place, each with its sorted leading
// bytes, the run of definitions of each and its filter.
void GroupKeys(std::vector<Keyed>& keyed, IdentifyIndex& index) {
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.Position + a.Length != b.Position + b.Length) {
      return a.Position + a.Length < b.Position + b.Length;
    }
    if (a.Position != b.Position) return a.Position < b.Position;
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return a.Def < b.Def;
  });
  for (size_t i = 0; i < keyed.size();) {
    IdentifyIndex::KeyGroup group;
    group.Position = keyed[i].Position;
    group.Length = keyed[i].Length;
    group.Mask = group.Length == 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * group.Length)) - 1;
    group.PrefixBegin = static_cast<uint32_t>(index.Prefixes.size());
    size_t j = i;
    while (j < keyed.size() && keyed[j].Position == group.Position &&
           keyed[j].Length == group.Length) {
      if (j == i || keyed[j].Prefix != keyed[j - 1].Prefix) {
        index.Prefixes.push_back(keyed[j].Prefix);
        index.Runs.push_back({static_cast<uint32_t>(j), 0});
      }
      ++j;
    }
    group.PrefixEnd = static_cast<uint32_t>(index.Prefixes.size());
    const uint32_t distinct = group.PrefixEnd - group.PrefixBegin;
    uint32_t bits = kFilterMinBits;
    group.FilterShift = kFilterFirstShift;
    while (bits < distinct * kFilterBitsPerPrefix && group.FilterShift > kFilterLastShift) {
      bits *= 2;
      --group.FilterShift;
    }
    group.FilterBegin = static_cast<uint32_t>(index.FilterWords.size());
    index.FilterWords.resize(index.FilterWords.size() + bits / 64, 0);
    for (uint32_t k = group.PrefixBegin; k < group.PrefixEnd; ++k) {
      const uint32_t bit = FilterBit(index.Prefixes[k], group.FilterShift);
      index.FilterWords[group.FilterBegin + (bit >> 6)] |= uint64_t{1} << (bit & 63);
    }
    index.Groups.push_back(group);
    i = j;
  }
  index.Runs.push_back({static_cast<uint32_t>(keyed.size()), 0});
  // Those of one leading byte string last, with their bytes beside them.
  const auto one = [](const IdentifyIndex::KeyGroup& group) {
    return group.PrefixEnd - group.PrefixBegin == 1;
  };
  std::stable_partition(index.Groups.begin(), index.Groups.end(),
                        [&](const IdentifyIndex::KeyGroup& group) { return !one(group); });
  index.OneBegin = static_cast<size_t>(std::find_if(index.Groups.begin(), index.Groups.end(), one) -
                                       index.Groups.begin());
  for (size_t g = index.OneBegin; g < index.Groups.size(); ++g) {
    const IdentifyIndex::KeyGroup& group = index.Groups[g];
    index.OneKeys.push_back({group.Position, group.Mask, index.Prefixes[group.PrefixBegin]});
  }
  // The leading byte strings of the larger groups, each in one place of a table at most half
  // full.
  size_t inTable = 0;
  for (const IdentifyIndex::KeyGroup& group : index.Groups) {
    const uint32_t distinct = group.PrefixEnd - group.PrefixBegin;
    if (distinct > kLinearPrefixes) inTable += distinct;
  }
  if (inTable > 0) {
    size_t room = 1;
    while (room < inTable * 2) room *= 2;
    index.PrefixTable.assign(room, {});
    const uint64_t mask = room - 1;
    for (size_t g = 0; g < index.Groups.size(); ++g) {
      const IdentifyIndex::KeyGroup& group = index.Groups[g];
      if (group.PrefixEnd - group.PrefixBegin <= kLinearPrefixes) continue;
      for (uint32_t i = group.PrefixBegin; i < group.PrefixEnd; ++i) {
        const uint64_t key = PrefixKey(g, index.Prefixes[i]);
        uint64_t at = PrefixHash(key, mask);
        while (index.PrefixTable[at].Key != 0) at = (at + 1) & mask;
        index.PrefixTable[at] = {key, i};
      }
    }
  }
}

// The slots of the keyed definitions (in the order of the keys), their strings, and their checks
// with where each prefix's run of them starts: those DefinitionChecks made, less the bytes of
// the key, the check whose bytes tell most first.
void TakeChecks(const std::vector<Keyed>& keyed, const PatternChecks& made, IdentifyIndex& index) {
  std::vector<uint32_t> first;  // per slot: its first check
  first.reserve(keyed.size() + 1);
  index.Checks.reserve(made.Checks.size());
  index.Slots.reserve(keyed.size() + 1);
  // What a slot reads lies all over: fetched ahead, in two steps, for the definitions some
  // slots further on.
  constexpr size_t kAhead = 8;
  for (size_t j = 0; j < keyed.size(); ++j) {
    if (j + 2 * kAhead < keyed.size()) {
      const auto far = static_cast<size_t>(keyed[j + 2 * kAhead].Def);
      Prefetch(index.StringBegin.data() + far);
      Prefetch(index.MinSize.data() + far);
      Prefetch(made.Begin.data() + far);
    }
    if (j + kAhead < keyed.size()) {
      const auto near = static_cast<size_t>(keyed[j + kAhead].Def);
      Prefetch(made.Checks.data() + made.Begin[near]);
      if (!index.StringIds.empty()) Prefetch(index.StringIds.data() + index.StringBegin[near]);
    }
    const Keyed& key = keyed[j];
    const auto d = static_cast<size_t>(key.Def);
    IdentifyIndex::KeySlot slot;
    slot.Def = key.Def;
    slot.StringBegin = static_cast<uint32_t>(index.SlotStrings.size());
    for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
      const int32_t id = index.StringIds[i];
      if (id < 0) continue;
      index.SlotStrings.push_back(id);
      slot.Longest = std::max(slot.Longest,
                              static_cast<uint32_t>(index.IdText[static_cast<size_t>(id)].size()));
    }
    index.Slots.push_back(slot);
    const auto begin = static_cast<uint32_t>(index.Checks.size());
    first.push_back(begin);
    uint16_t end = static_cast<uint16_t>(index.MinSize[d]);
    uint32_t bestTelling = 0;
    size_t best = begin;
    for (uint32_t i = made.Begin[d]; i < made.Begin[d + 1]; ++i) {
      IdentifyIndex::FrontCheck check = made.Checks[i];
      end = std::max(end, check.End);
      check.End = 0;
      uint32_t telling = 0;
      for (int32_t k = 0; k < 8; ++k) {
        if (((check.Mask >> k) & 1) == 0) continue;
        const int32_t at = check.Position + k;
        if (at >= key.Position && at < key.Position + key.Length) {
          check.Mask = static_cast<uint8_t>(check.Mask & ~(1u << k));  // the key has it
        } else {
          telling += Telling(static_cast<unsigned char>(check.Bytes >> (8 * k)));
        }
      }
      if (check.Mask == 0) continue;
      check.Bytes &= ByteMask(check.Mask);
      if (telling > bestTelling) {
        bestTelling = telling;
        best = index.Checks.size();
      }
      index.Checks.push_back(check);
    }
    if (index.Checks.size() == begin) index.Checks.emplace_back();
    std::swap(index.Checks[begin], index.Checks[best]);
    index.Checks[begin].End = end;
    const size_t count = index.Checks.size() - begin;
    for (size_t i = 0; i < count; ++i) {
      index.Checks[begin + i].More = static_cast<uint16_t>(count - 1 - i);
    }
  }
  IdentifyIndex::KeySlot end;
  end.StringBegin = static_cast<uint32_t>(index.SlotStrings.size());
  index.Slots.push_back(end);
  first.push_back(static_cast<uint32_t>(index.Checks.size()));
  for (IdentifyIndex::Run& run : index.Runs) run.Check = first[run.Slot];
}

// The definitions filed by a string: by string id, and the automaton of all their strings,
// whose every id leads to the id in Strings.
void FileByStrings(const std::vector<LoadedDefinition>& defs, Unkeyed& unkeyed,
                   IdentifyIndex& index) {
  auto& byString = unkeyed.ByString;
  std::sort(byString.begin(), byString.end());
  index.ByStringBegin.assign(static_cast<size_t>(index.Strings.IdCount) + 1, 0);
  for (const auto& [id, d] : byString) {
    ++index.ByStringBegin[static_cast<size_t>(id) + 1];
    index.ByStringDefs.push_back(d);
  }
  for (size_t i = 1; i < index.ByStringBegin.size(); ++i) {
    index.ByStringBegin[i] += index.ByStringBegin[i - 1];
  }
  std::vector<std::string_view> keyedStrings;
  std::vector<int32_t> keyedFrom;  // per string of keyedStrings, its id in Strings
  for (const auto& [id, d] : byString) {
    for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
      if (index.StringIds[i] < 0) continue;
      keyedStrings.push_back(defs[static_cast<size_t>(d)].Strings[i - index.StringBegin[d]]);
      keyedFrom.push_back(index.StringIds[i]);
    }
  }
  index.KeyedStrings = BuildAutomaton(keyedStrings);
  index.KeyedIds.assign(static_cast<size_t>(index.KeyedStrings.IdCount), -1);
  for (size_t i = 0; i < keyedStrings.size(); ++i) {
    const int32_t keyed = index.KeyedStrings.Ids[i];
    if (index.KeyedIds[static_cast<size_t>(keyed)] < 0) index.KeyedList.push_back(keyedFrom[i]);
    index.KeyedIds[static_cast<size_t>(keyed)] = keyedFrom[i];
  }
  std::sort(index.KeyedList.begin(), index.KeyedList.end());
}

}  // namespace

Result BuildIndex(const LoadedPackage& package, IdentifyIndex& index) {
  index = IdentifyIndex{};
  index.Package = &package;
  index.Serial = nextSerial.fetch_add(1);
  bool built = false;
  try {
    const std::vector<LoadedDefinition>& defs = package.Definitions;
    BuildStrings(MeasureDefinitions(defs, index), index);
    Unkeyed unkeyed;
    std::vector<uint64_t> placeCount(kPlaces, 0);
    PatternChecks made;
    std::vector<Keyed> keyed = ChooseKeys(defs, index, unkeyed, placeCount, made);
    ShareFewKeys(defs, keyed);
    std::stable_sort(index.Always.begin(), index.Always.end(), [&](int32_t a, int32_t b) {
      return index.MinSize[static_cast<size_t>(a)] < index.MinSize[static_cast<size_t>(b)];
    });
    GroupKeys(keyed, index);
    TakeChecks(keyed, made, index);
    FileByStrings(defs, unkeyed, index);
    built = true;
  } catch (const std::bad_alloc&) {
    // Nothing is made here: the failure is worded below, once what was built is let go.
  }
  Result result;
  if (!built) {
    index = IdentifyIndex{};
    result.Fail(ErrorKind::OutOfMemory, "out of memory for the index");
  }
  return result;
}

int64_t HeadBytesNeeded(const IdentifyIndex& index, int64_t scanLimit) {
  return index.AnyStrings ? std::max<int64_t>(FrontBlockLimit, Clamp(scanLimit)) : FrontBlockLimit;
}

FrontMatch MatchFront(const IdentifyIndex& index, std::string_view front, int64_t scanLimit) {
  FrontMatch match;
  match.Needed = FrontBlockLimit;
  if (index.Package == nullptr) return match;
  std::vector<uint32_t> passed;
  PatternHits(index, front.substr(0, std::min<size_t>(front.size(), FrontBlockLimit)), match.Hits,
              nullptr, passed);
  if (HasScanWork(index, match.Hits)) match.Needed = HeadBytesNeeded(index, scanLimit);
  return match;
}

int64_t HeadBytesNeededFor(const IdentifyIndex& index, std::string_view front, int64_t scanLimit) {
  return MatchFront(index, front, scanLimit).Needed;
}

namespace {

// The comparisons the strings looked for together may take: 4096 for a file and four for each
// byte of it; beyond that (a file that holds their filter's bytes nearly everywhere) the
// automaton takes over.
constexpr int64_t kFewBudget = 4096;
int64_t FewBudget(size_t bytes) {
  return static_cast<int64_t>(bytes) * 4;
}

bool Bit(const std::vector<uint64_t>& bits, int32_t id) {
  return ((bits[static_cast<size_t>(id) >> 6] >> (id & 63)) & 1) != 0;
}
void SetBit(std::vector<uint64_t>& bits, int32_t id) {
  bits[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
}

bool Has(const FileScan& scan, int32_t id) {
  return Bit(scan.Found, id);
}

// A wanted string found (false when it was not wanted, or found before).
bool Take(FileScan& scan, int32_t id) {
  if (!Bit(scan.Wanted, id) || Bit(scan.Found, id)) return false;
  SetBit(scan.Found, id);
  scan.FoundBits[(id >> 6) & 7] |= uint64_t{1} << (id & 63);
  --scan.Missing;
  return true;
}

// Whether a string may have been found: false for most of those that were not, from one word
// instead of Found's.
bool MayHave(const FileScan& scan, int32_t id) {
  return ((scan.FoundBits[(id >> 6) & 7] >> (id & 63)) & 1) != 0;
}

bool AllStrings(const IdentifyIndex& index, const FileScan& scan, int32_t d) {
  for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
    const int32_t id = index.StringIds[i];
    if (id >= 0 && !Has(scan, id)) return false;
  }
  return true;
}

// The strings in text, by the index's automaton from where the scan stands.
void ScanByAutomaton(const IdentifyIndex& index, FileScan& scan, std::string_view text) {
  scan.Node = ScanTextFrom(index.Strings, scan.Node, text, [&](int32_t id, int64_t) {
    return Take(scan, id) && scan.Missing == 0 ? ScanReply::Stop : ScanReply::New;
  });
}

// The strings Few found since the last time into Found and Missing.
void TakeFew(FileScan& scan) {
  for (size_t i = 0; i < scan.Ids.size(); ++i) {
    if (((scan.FewFound >> i) & 1) != 0) Take(scan, scan.Ids[i]);
  }
}

// The occurrences that the string search may report beyond the first of each wanted string:
// 4096 for a file and one for each 16 bytes of it; beyond that (a file that holds some string
// of the database nearly everywhere) the automaton takes over.
constexpr int64_t kSearchBudget = 4096;
int64_t SearchBudget(size_t bytes) {
  return static_cast<int64_t>(bytes / 16);
}

// The strings in text, by the index's string search; false when the scan is to go on by the
// automaton (the library failed, or the budget is spent).
bool ScanBySearch(FileScan& scan, std::string_view text) {
  bool failed = false;
  scan.Budget += SearchBudget(text.size());
  FeedSearch(
      scan.Search, scan.Tail, text,
      [](int32_t id, void* context) {
        FileScan& s = *static_cast<FileScan*>(context);
        if (!Take(s, id)) return --s.Budget < 0;
        return s.Missing == 0;
      },
      &scan, failed);
  return !failed && (scan.Missing == 0 || scan.Budget >= 0);
}

// The last TailKeep bytes given, after text.
void KeepTail(FileScan& scan, std::string_view text) {
  if (scan.Missing == 0 || scan.TailKeep == 0) return;
  if (text.size() >= scan.TailKeep) {
    scan.Tail.assign(text.substr(text.size() - scan.TailKeep));
  } else {
    scan.Tail.append(text);
    if (scan.Tail.size() > scan.TailKeep) scan.Tail.erase(0, scan.Tail.size() - scan.TailKeep);
  }
}

// From Few or the string search over to the automaton, before text: the automaton's place
// after the tail, which holds every string that can end in text and start before it.
void ToAutomaton(const IdentifyIndex& index, FileScan& scan) {
  scan.ByAutomaton = true;
  scan.BySearch = false;
  scan.Node = 0;
  ScanByAutomaton(index, scan, scan.Tail);
  scan.Tail.clear();
}

void ScanPiece(const IdentifyIndex& index, FileScan& scan, std::string_view text) {
  if (scan.Missing == 0 || text.empty()) return;
  if (scan.BySearch) {
    if (ScanBySearch(scan, text)) {
      KeepTail(scan, text);
      return;
    }
    ToAutomaton(index, scan);
    if (scan.Missing == 0) return;
  } else if (!scan.ByAutomaton) {
    scan.Budget += FewBudget(text.size());
    FewReply reply = FewReply::Done;
    if (!scan.Tail.empty()) {
      // The strings that start in the tail and end in this text.
      std::string joined = scan.Tail;
      joined.append(text.substr(0, std::min(text.size(), scan.TailKeep)));
      reply = ScanFew(scan.Few, joined, scan.Tail.size(), scan.FewFound, scan.Budget);
    }
    if (reply == FewReply::Done) {
      reply = ScanFew(scan.Few, text, text.size(), scan.FewFound, scan.Budget);
    }
    TakeFew(scan);
    if (reply != FewReply::Spent) {
      KeepTail(scan, text);
      return;
    }
    ToAutomaton(index, scan);
    if (scan.Missing == 0) return;
  }
  ScanByAutomaton(index, scan, text);
}

}  // namespace

namespace {

// BeginScan, with the definitions whose patterns match given when known (hits), else found.
void Begin(const IdentifyIndex& index, std::string_view front, int64_t scanLimit,
           const std::vector<int32_t>* hits, FileScan& scan) {
  scan.Limit = Clamp(scanLimit);
  scan.Seen = 0;
  scan.FrontSize = static_cast<int64_t>(std::min<size_t>(front.size(), FrontBlockLimit));
  scan.Hits.clear();
  scan.HitSlots.clear();
  scan.HitIds.clear();
  scan.HitIdEnd.clear();
  std::fill(std::begin(scan.FoundBits), std::end(scan.FoundBits), 0);
  // The marks of the strings of the file before (of this index), or room for this index's.
  const size_t words = (index.IdText.size() + 63) / 64;
  if (scan.IdSerial == index.Serial && scan.Wanted.size() == words && scan.Ids.size() < words) {
    for (const int32_t id : scan.Ids) {
      scan.Wanted[static_cast<size_t>(id) >> 6] = 0;
      scan.Found[static_cast<size_t>(id) >> 6] = 0;
    }
  } else {  // (or all of them: fewer words than strings to clear)
    scan.Wanted.assign(words, 0);
    scan.Found.assign(words, 0);
    scan.IdSerial = index.Serial;
  }
  scan.Ids.clear();
  scan.Missing = 0;
  scan.ByAutomaton = false;
  scan.BySearch = false;
  scan.Node = 0;
  scan.Few.Items.clear();
  scan.Few.Longest = 0;
  scan.FewFound = 0;
  scan.Tail.clear();
  scan.TailKeep = 0;
  scan.Budget = 0;
  if (index.Package == nullptr) return;
  if (hits != nullptr) {
    scan.Hits = *hits;
    scan.HitSlots.assign(hits->size(), kNoSlot);
  } else {
    PatternHits(index, front.substr(0, static_cast<size_t>(scan.FrontSize)), scan.Hits,
                &scan.HitSlots, scan.Passed);
  }
  if (!index.AnyStrings) return;  // every hit is a candidate
  // The strings of the definitions whose patterns match, and those of every definition filed
  // by a string (KeyedList), each once.
  auto want = [&scan](int32_t id) {
    if (Bit(scan.Wanted, id)) return;
    SetBit(scan.Wanted, id);
    scan.Ids.push_back(id);
  };
  // Each hit's strings also into HitIds, for FinishScan; and the longest of them.
  size_t longest = 0;
  for (size_t h = 0; h < scan.Hits.size(); ++h) {
    const uint32_t slot = scan.HitSlots[h];
    if (slot != kNoSlot) {
      const IdentifyIndex::KeySlot* s = index.Slots.data() + slot;
      for (uint32_t i = s[0].StringBegin; i < s[1].StringBegin; ++i) {
        want(index.SlotStrings[i]);
        scan.HitIds.push_back(index.SlotStrings[i]);
      }
      longest = std::max<size_t>(longest, s[0].Longest);
    } else {
      const int32_t d = scan.Hits[h];
      for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
        const int32_t id = index.StringIds[i];
        if (id < 0) continue;  // the empty string
        want(id);
        scan.HitIds.push_back(id);
        longest = std::max(longest, index.IdText[static_cast<size_t>(id)].size());
      }
    }
    scan.HitIdEnd.push_back(static_cast<uint32_t>(scan.HitIds.size()));
  }
  for (const int32_t id : index.KeyedList) {
    longest = std::max(longest, index.IdText[static_cast<size_t>(id)].size());
  }
  for (const int32_t id : index.KeyedList) want(id);
  scan.Missing = scan.Ids.size();
  if (scan.Missing == 0) return;
  if (scan.Ids.size() <= FewStrings::kMost) {
    for (const int32_t id : scan.Ids) {
      const FewStrings::Item& item = index.IdItem[static_cast<size_t>(id)];
      scan.Few.Items.push_back(item);
      scan.Few.Longest = std::max(scan.Few.Longest, static_cast<uint32_t>(item.Text.size()));
    }
    scan.TailKeep = scan.Few.Longest - 1;
    scan.Budget = kFewBudget;
  } else if (index.Search != nullptr && BeginSearch(*index.Search, scan.Ids, scan.Search)) {
    // The tail goes with each piece, for the strings that start before it.
    scan.BySearch = true;
    scan.Budget = kSearchBudget;
    scan.TailKeep = longest - 1;
  } else {
    scan.ByAutomaton = true;
  }
  FeedScan(index, scan, front);
}

}  // namespace

void BeginScan(const IdentifyIndex& index, std::string_view front, int64_t scanLimit,
               FileScan& scan) {
  Begin(index, front, scanLimit, nullptr, scan);
}

int64_t ScanWants(const FileScan& scan) {
  return scan.Missing == 0 ? 0 : scan.Limit - scan.Seen;
}

void FeedScan(const IdentifyIndex& index, FileScan& scan, std::string_view piece) {
  if (scan.Missing == 0) return;
  const std::string_view text =
      piece.substr(0, static_cast<size_t>(std::min<int64_t>(scan.Limit - scan.Seen,
                                                            static_cast<int64_t>(piece.size()))));
  scan.Seen += static_cast<int64_t>(text.size());
  ScanPiece(index, scan, text);
}

void FinishScan(const IdentifyIndex& index, const FileScan& scan,
                std::vector<Candidate>& candidates) {
  candidates.clear();
  if (index.Package == nullptr) return;
  auto take = [&](int32_t d) {
    candidates.push_back({d + 1, index.Evidence[static_cast<size_t>(d)]});
  };
  if (!index.AnyStrings) {
    for (const int32_t d : scan.Hits) take(d);
  }
  const int32_t* ids = scan.HitIds.data();
  for (size_t h = 0, i = 0; h < scan.HitIdEnd.size(); ++h) {
    const size_t end = scan.HitIdEnd[h];
    while (i < end && MayHave(scan, ids[i]) && Has(scan, ids[i])) ++i;
    if (i == end) take(scan.Hits[h]);
    i = end;
  }
  // The definitions filed by a string: their patterns are empty, so they only need the file
  // to reach their positions.
  const std::vector<LoadedDefinition>& defs = index.Package->Definitions;
  for (const int32_t id : index.KeyedList) {
    if (!Has(scan, id)) continue;
    for (uint32_t i = index.ByStringBegin[static_cast<size_t>(id)];
         i < index.ByStringBegin[static_cast<size_t>(id) + 1]; ++i) {
      const int32_t d = index.ByStringDefs[i];
      bool fits = true;
      for (const LoadedPattern& p : defs[static_cast<size_t>(d)].Patterns) {
        fits = fits && static_cast<int64_t>(p.Position) + static_cast<int64_t>(p.Bytes.size()) <=
                           scan.FrontSize;
      }
      if (fits && AllStrings(index, scan, d)) take(d);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.Evidence != b.Evidence ? a.Evidence > b.Evidence : a.Index < b.Index;
  });
}

std::vector<Candidate> FinishScan(const IdentifyIndex& index, const FileScan& scan) {
  std::vector<Candidate> candidates;
  FinishScan(index, scan, candidates);
  return candidates;
}

std::vector<Candidate> Identify(const IdentifyIndex& index, std::string_view head,
                                int64_t scanLimit) {
  FileScan scan;
  BeginScan(index, head.substr(0, std::min<size_t>(head.size(), FrontBlockLimit)), scanLimit, scan);
  if (head.size() > static_cast<size_t>(FrontBlockLimit)) {
    FeedScan(index, scan, head.substr(FrontBlockLimit));
  }
  return FinishScan(index, scan);
}

std::vector<Candidate> IdentifyWithFront(const IdentifyIndex& index, const FrontMatch& front,
                                         std::string_view head, int64_t scanLimit) {
  FileScan scan;
  Begin(index, head.substr(0, std::min<size_t>(head.size(), FrontBlockLimit)), scanLimit,
        &front.Hits, scan);
  if (head.size() > static_cast<size_t>(FrontBlockLimit)) {
    FeedScan(index, scan, head.substr(FrontBlockLimit));
  }
  return FinishScan(index, scan);
}

void BeginExplain(const LoadedPackage& package, int32_t index, std::string_view front,
                  int64_t scanLimit, ExplainScan& scan) {
  scan = ExplainScan();
  Explanation& e = scan.E;
  e.Index = index;
  scan.Limit = Clamp(scanLimit);
  if (index < 1 || static_cast<size_t>(index) > package.Definitions.size()) return;
  const LoadedDefinition& d = package.Definitions[static_cast<size_t>(index) - 1];
  e.Empty = d.Empty;
  const std::string_view head = front.substr(0, std::min<size_t>(front.size(), FrontBlockLimit));
  bool all = true;
  for (const LoadedPattern& p : d.Patterns) {
    PatternExplanation pe;
    pe.Position = p.Position;
    pe.Expected = p.Bytes;
    const size_t at = static_cast<size_t>(p.Position);
    if (at < head.size()) pe.Found = std::string(head.substr(at, p.Bytes.size()));
    pe.Matched = at + p.Bytes.size() <= head.size() && pe.Found == p.Bytes;
    all = all && pe.Matched;
    e.Evidence += static_cast<int64_t>(p.Bytes.size());
    e.Patterns.push_back(std::move(pe));
  }
  scan.PatternsMatch = all;
  std::vector<std::string_view> strings(d.Strings.begin(), d.Strings.end());
  scan.Automaton = BuildAutomaton(strings);
  scan.First.assign(static_cast<size_t>(scan.Automaton.IdCount), -1);
  scan.Missing = static_cast<size_t>(scan.Automaton.IdCount);
  for (size_t i = 0; i < d.Strings.size(); ++i) {
    StringExplanation se;
    se.Text = d.Strings[i];
    e.Evidence += static_cast<int64_t>(d.Strings[i].size());
    e.Strings.push_back(std::move(se));
  }
  e.Candidate = !d.Empty && (!d.Patterns.empty() || !d.Strings.empty());
  FeedExplain(scan, front);
}

int64_t ExplainWants(const ExplainScan& scan) {
  return scan.Missing == 0 ? 0 : scan.Limit - scan.Seen;
}

void FeedExplain(ExplainScan& scan, std::string_view piece) {
  if (scan.Missing == 0) return;
  const std::string_view text =
      piece.substr(0, static_cast<size_t>(std::min<int64_t>(scan.Limit - scan.Seen,
                                                            static_cast<int64_t>(piece.size()))));
  const int64_t base = scan.Seen;
  scan.Seen += static_cast<int64_t>(text.size());
  scan.Node = ScanTextFrom(scan.Automaton, scan.Node, text, [&](int32_t id, int64_t offset) {
    int64_t& first = scan.First[static_cast<size_t>(id)];
    if (first >= 0) return ScanReply::Seen;
    first = base + offset;
    return --scan.Missing == 0 ? ScanReply::Stop : ScanReply::New;
  });
}

Explanation FinishExplain(const ExplainScan& scan) {
  Explanation e = scan.E;
  bool all = scan.PatternsMatch;
  for (size_t i = 0; i < e.Strings.size(); ++i) {
    const int32_t id = scan.Automaton.Ids[i];
    e.Strings[i].Offset = id < 0 ? 0 : scan.First[static_cast<size_t>(id)];
    e.Strings[i].Matched = e.Strings[i].Offset >= 0;
    all = all && e.Strings[i].Matched;
  }
  e.Candidate = e.Candidate && all;
  return e;
}

Explanation Explain(const LoadedPackage& package, int32_t index, std::string_view head,
                    int64_t scanLimit) {
  ExplainScan scan;
  BeginExplain(package, index, head.substr(0, std::min<size_t>(head.size(), FrontBlockLimit)),
               scanLimit, scan);
  if (head.size() > static_cast<size_t>(FrontBlockLimit)) {
    FeedExplain(scan, head.substr(FrontBlockLimit));
  }
  return FinishExplain(scan);
}

std::vector<int32_t> FindDefinitions(const LoadedPackage& package, std::string_view which) {
  std::vector<int32_t> found;
  int64_t number = -1;
  if (!which.empty() && which.size() <= 10 &&
      std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    number = 0;
    for (const char c : which) number = number * 10 + (c - '0');
  }
  for (size_t i = 0; i < package.Definitions.size(); ++i) {
    const LoadedDefinition& d = package.Definitions[i];
    const std::string* name = FindInfo(d, "NAME");
    const std::string* type = FindInfo(d, "TYPE");
    if (static_cast<int64_t>(i) + 1 == number || (name != nullptr && *name == which) ||
        (type != nullptr && *type == which)) {
      found.push_back(static_cast<int32_t>(i) + 1);
    }
  }
  return found;
}

}  // namespace polderix
