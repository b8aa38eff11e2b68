#include "identify/identify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "identify/index.h"
#include "package/encoder.h"

namespace polderix {

namespace {

constexpr int kKeyBytes = 4;
// Up to this many strings of the definitions filed by a string are looked for one by one.
constexpr size_t kLoneStrings = 8;

uint32_t LoadPrefix(const char* p, int length) {
  uint32_t v = 0;
  for (int i = 0; i < length; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

uint64_t Mix(uint64_t key) {
  key ^= key >> 31;
  key *= 0x9E3779B97F4A7C15ull;
  return key ^ (key >> 29);
}

std::atomic<uint64_t> nextSerial{1};

// The marks of the strings found in the file at hand: a string is found when its mark holds
// the current round. One set per thread, so Identify stays free of shared state.
struct Marks {
  uint64_t Serial = 0;
  uint32_t Round = 0;
  std::vector<uint32_t> Mark;       // per id of Strings: found
  std::vector<uint32_t> Need;       // per id of Strings: looked for
  std::vector<uint32_t> ScanMark;   // per id of Strings: reported by the automaton
  std::vector<uint32_t> KeyedMark;  // per id of KeyedStrings: found
  std::vector<int32_t> Found;       // the ids of Strings marked this round
  std::vector<int32_t> Needed;      // the ids the definitions whose patterns match look for
};

Marks& MarksFor(const IdentifyIndex& index) {
  thread_local Marks marks;
  if (marks.Serial != index.Serial ||
      marks.Mark.size() != static_cast<size_t>(index.Strings.IdCount)) {
    marks.Mark.assign(static_cast<size_t>(index.Strings.IdCount), 0);
    marks.Need.assign(static_cast<size_t>(index.Strings.IdCount), 0);
    marks.ScanMark.assign(static_cast<size_t>(index.Strings.IdCount), 0);
    marks.KeyedMark.assign(static_cast<size_t>(index.KeyedStrings.IdCount), 0);
    marks.Serial = index.Serial;
    marks.Round = 0;
  }
  if (++marks.Round == 0) {
    std::fill(marks.Mark.begin(), marks.Mark.end(), 0);
    std::fill(marks.Need.begin(), marks.Need.end(), 0);
    std::fill(marks.ScanMark.begin(), marks.ScanMark.end(), 0);
    std::fill(marks.KeyedMark.begin(), marks.KeyedMark.end(), 0);
    marks.Round = 1;
  }
  marks.Found.clear();
  return marks;
}

bool PatternsMatch(const LoadedDefinition& d, std::string_view head) {
  for (const LoadedPattern& p : d.Patterns) {
    const size_t end = static_cast<size_t>(p.Position) + p.Bytes.size();
    if (end > head.size()) return false;
    if (std::memcmp(head.data() + p.Position, p.Bytes.data(), p.Bytes.size()) != 0) return false;
  }
  return true;
}

const IdentifyIndex::Slot* Probe(const IdentifyIndex& index, uint64_t key) {
  const size_t mask = index.Table.size() - 1;
  for (size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
    const IdentifyIndex::Slot& slot = index.Table[at];
    if (slot.Key == key) return &slot;
    if (slot.Key == ~uint64_t{0}) return nullptr;
  }
}

// The definitions (0-based) whose patterns all match, found through the keys; each once.
void PatternHits(const IdentifyIndex& index, std::string_view head, std::vector<int32_t>& hits) {
  const std::vector<LoadedDefinition>& defs = index.Package->Definitions;
  const size_t n = head.size();
  auto verify = [&](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) {
      const int32_t d = index.KeyDefs[i];
      if (PatternsMatch(defs[static_cast<size_t>(d)], head)) hits.push_back(d);
    }
  };
  for (size_t g = 0; g < index.Groups.size(); ++g) {
    const IdentifyIndex::KeyGroup& group = index.Groups[g];
    if (static_cast<size_t>(group.Position + group.Length) > n) break;
    const uint32_t prefix = LoadPrefix(head.data() + group.Position, group.Length);
    if (group.Single) {
      if (prefix == group.Prefix) verify(group.Begin, group.End);
      continue;
    }
    if (const IdentifyIndex::Slot* slot = Probe(index, static_cast<uint64_t>(g) << 32 | prefix)) {
      verify(slot->Begin, slot->End);
    }
  }
  for (const int32_t d : index.Always) {
    if (static_cast<size_t>(index.MinSize[static_cast<size_t>(d)]) > n) break;
    if (PatternsMatch(defs[static_cast<size_t>(d)], head)) hits.push_back(d);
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

bool StringsFound(const IdentifyIndex& index, const Marks& marks, int32_t d) {
  for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
    const int32_t id = index.StringIds[i];
    if (id >= 0 && marks.Mark[static_cast<size_t>(id)] != marks.Round) return false;
  }
  return true;
}

int64_t Clamp(int64_t scanLimit) {
  return scanLimit < 0 ? 0 : scanLimit;
}

}  // namespace

IdentifyIndex BuildIndex(const LoadedPackage& package) {
  IdentifyIndex index;
  index.Package = &package;
  index.Serial = nextSerial.fetch_add(1);
  try {
    const std::vector<LoadedDefinition>& defs = package.Definitions;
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
    index.Strings = BuildAutomaton(strings);
    index.StringIds = index.Strings.Ids;
    index.IdText.assign(static_cast<size_t>(index.Strings.IdCount), {});
    index.IdAnchor.assign(static_cast<size_t>(index.Strings.IdCount), 0);
    for (size_t i = 0; i < strings.size(); ++i) {
      const int32_t id = index.StringIds[i];
      if (id < 0 || !index.IdText[static_cast<size_t>(id)].empty()) continue;
      index.IdText[static_cast<size_t>(id)] = strings[i];
      index.IdAnchor[static_cast<size_t>(id)] = static_cast<uint32_t>(AnchorOf(strings[i]));
    }
    index.AnyStrings = index.Strings.IdCount > 0;

    // Each definition's key: a pattern with the most leading bytes (up to four), the most
    // common such place first, so that few groups serve many definitions.
    struct Keyed {
      int32_t Position;
      int32_t Length;
      uint32_t Prefix;
      int32_t Def;
    };
    std::vector<uint64_t> placeCount(static_cast<size_t>(FrontBlockLimit) * (kKeyBytes + 1), 0);
    auto place = [](const LoadedPattern& p) {
      const int32_t length = std::min<int32_t>(kKeyBytes, static_cast<int32_t>(p.Bytes.size()));
      return static_cast<size_t>(p.Position) * (kKeyBytes + 1) + static_cast<size_t>(length);
    };
    for (const LoadedDefinition& d : defs) {
      for (const LoadedPattern& p : d.Patterns) {
        if (!p.Bytes.empty()) ++placeCount[place(p)];
      }
    }
    std::vector<Keyed> keyed;
    std::vector<std::pair<int32_t, int32_t>> byString;  // (string id, def)
    for (size_t d = 0; d < count; ++d) {
      if (defs[d].Empty || (defs[d].Patterns.empty() && defs[d].Strings.empty())) continue;
      const LoadedPattern* best = nullptr;
      for (const LoadedPattern& p : defs[d].Patterns) {
        if (p.Bytes.empty()) continue;
        if (best == nullptr) {
          best = &p;
          continue;
        }
        const size_t a = std::min<size_t>(kKeyBytes, p.Bytes.size());
        const size_t b = std::min<size_t>(kKeyBytes, best->Bytes.size());
        if (a > b || (a == b && placeCount[place(p)] > placeCount[place(*best)])) best = &p;
      }
      if (best != nullptr) {
        const int32_t length =
            std::min<int32_t>(kKeyBytes, static_cast<int32_t>(best->Bytes.size()));
        keyed.push_back({best->Position, length, LoadPrefix(best->Bytes.data(), length),
                         static_cast<int32_t>(d)});
        continue;
      }
      int32_t id = -1;
      for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1] && id < 0; ++i) {
        id = index.StringIds[i];
      }
      if (id >= 0) {
        byString.emplace_back(id, static_cast<int32_t>(d));
      } else {
        index.Always.push_back(static_cast<int32_t>(d));
      }
    }
    std::stable_sort(index.Always.begin(), index.Always.end(), [&](int32_t a, int32_t b) {
      return index.MinSize[static_cast<size_t>(a)] < index.MinSize[static_cast<size_t>(b)];
    });

    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.Position + a.Length != b.Position + b.Length) {
        return a.Position + a.Length < b.Position + b.Length;
      }
      if (a.Position != b.Position) return a.Position < b.Position;
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      return a.Def < b.Def;
    });
    index.KeyDefs.reserve(keyed.size());
    for (const Keyed& k : keyed) index.KeyDefs.push_back(k.Def);
    size_t slots = 0;
    for (size_t i = 0; i < keyed.size();) {
      size_t j = i;
      size_t prefixes = 0;
      while (j < keyed.size() && keyed[j].Position == keyed[i].Position &&
             keyed[j].Length == keyed[i].Length) {
        if (j == i || keyed[j].Prefix != keyed[j - 1].Prefix) ++prefixes;
        ++j;
      }
      IdentifyIndex::KeyGroup group;
      group.Position = keyed[i].Position;
      group.Length = keyed[i].Length;
      group.Single = prefixes == 1;
      group.Prefix = keyed[i].Prefix;
      group.Begin = static_cast<uint32_t>(i);
      group.End = static_cast<uint32_t>(j);
      if (!group.Single) slots += prefixes;
      index.Groups.push_back(group);
      i = j;
    }
    size_t tableSize = 1;
    while (tableSize < slots * 2) tableSize *= 2;
    index.Table.assign(tableSize, {});
    for (size_t g = 0; g < index.Groups.size(); ++g) {
      const IdentifyIndex::KeyGroup& group = index.Groups[g];
      if (group.Single) continue;
      for (uint32_t i = group.Begin; i < group.End;) {
        uint32_t j = i;
        while (j < group.End && keyed[j].Prefix == keyed[i].Prefix) ++j;
        const uint64_t key = static_cast<uint64_t>(g) << 32 | keyed[i].Prefix;
        size_t at = Mix(key) & (tableSize - 1);
        while (index.Table[at].Key != ~uint64_t{0}) at = (at + 1) & (tableSize - 1);
        index.Table[at] = {key, i, j};
        i = j;
      }
    }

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
    index.Ok = true;
  } catch (const std::bad_alloc&) {
    IdentifyIndex failed;
    failed.Package = &package;
    failed.Message = "out of memory for the index";
    return failed;
  }
  return index;
}

int64_t HeadBytesNeeded(const IdentifyIndex& index, int64_t scanLimit) {
  return index.AnyStrings ? std::max<int64_t>(FrontBlockLimit, Clamp(scanLimit)) : FrontBlockLimit;
}

int64_t HeadBytesNeededFor(const IdentifyIndex& index, std::string_view front, int64_t scanLimit) {
  if (!index.Ok || !index.AnyStrings) return FrontBlockLimit;
  if (!index.ByStringDefs.empty()) return HeadBytesNeeded(index, scanLimit);
  std::vector<int32_t> hits;
  PatternHits(index, front.substr(0, std::min<size_t>(front.size(), FrontBlockLimit)), hits);
  return HasScanWork(index, hits) ? HeadBytesNeeded(index, scanLimit) : FrontBlockLimit;
}

std::vector<Candidate> Identify(const IdentifyIndex& index, std::string_view head,
                                int64_t scanLimit) {
  std::vector<Candidate> candidates;
  if (!index.Ok) return candidates;
  std::vector<int32_t> hits;
  PatternHits(index, head, hits);
  std::vector<int32_t> chosen;
  if (HasScanWork(index, hits)) {
    Marks& marks = MarksFor(index);
    const std::string_view text =
        head.substr(0, static_cast<size_t>(
                           std::min<int64_t>(Clamp(scanLimit), static_cast<int64_t>(head.size()))));
    auto mark = [&](int32_t id) {
      uint32_t& m = marks.Mark[static_cast<size_t>(id)];
      if (m == marks.Round) return false;
      m = marks.Round;
      marks.Found.push_back(id);
      return true;
    };
    // A few strings are looked for one by one, as long as that stays cheap.
    int64_t budget = static_cast<int64_t>(text.size()) * 4 + 4096;
    auto alone = [&](const std::vector<int32_t>& ids) {
      if (ids.size() > kLoneStrings) return false;
      for (const int32_t id : ids) {
        if (marks.Mark[static_cast<size_t>(id)] == marks.Round) continue;
        const int64_t at = FindFolded(text, index.IdText[static_cast<size_t>(id)],
                                      index.IdAnchor[static_cast<size_t>(id)], budget);
        if (at == -2) return false;
        if (at >= 0) mark(id);
      }
      return true;
    };
    // The strings of the definitions whose patterns match, until every one of them is found.
    std::vector<int32_t>& needed = marks.Needed;
    needed.clear();
    for (const int32_t d : hits) {
      for (uint32_t i = index.StringBegin[d]; i < index.StringBegin[d + 1]; ++i) {
        const int32_t id = index.StringIds[i];
        if (id >= 0 && marks.Need[static_cast<size_t>(id)] != marks.Round) {
          marks.Need[static_cast<size_t>(id)] = marks.Round;
          needed.push_back(id);
        }
      }
    }
    if (!needed.empty() && !alone(needed)) {
      size_t missing = 0;
      for (const int32_t id : needed) missing += marks.Mark[static_cast<size_t>(id)] != marks.Round;
      ScanText(index.Strings, text, [&](int32_t id, int64_t) {
        uint32_t& seen = marks.ScanMark[static_cast<size_t>(id)];
        if (seen == marks.Round) return ScanReply::Seen;
        seen = marks.Round;
        if (mark(id) && marks.Need[static_cast<size_t>(id)] == marks.Round && --missing == 0) {
          return ScanReply::Stop;
        }
        return ScanReply::New;
      });
    }
    // The strings of the definitions filed by a string: the whole text.
    if (!index.KeyedList.empty() && !alone(index.KeyedList)) {
      ScanText(index.KeyedStrings, text, [&](int32_t keyed, int64_t) {
        uint32_t& seen = marks.KeyedMark[static_cast<size_t>(keyed)];
        if (seen == marks.Round) return ScanReply::Seen;
        seen = marks.Round;
        mark(index.KeyedIds[static_cast<size_t>(keyed)]);
        return ScanReply::New;
      });
    }
    for (const int32_t d : hits) {
      if (StringsFound(index, marks, d)) chosen.push_back(d);
    }
    const std::vector<LoadedDefinition>& defs = index.Package->Definitions;
    for (const int32_t id : marks.Found) {
      for (uint32_t i = index.ByStringBegin[static_cast<size_t>(id)];
           i < index.ByStringBegin[static_cast<size_t>(id) + 1]; ++i) {
        const int32_t d = index.ByStringDefs[i];
        if (PatternsMatch(defs[static_cast<size_t>(d)], head) && StringsFound(index, marks, d)) {
          chosen.push_back(d);
        }
      }
    }
  } else {
    for (const int32_t d : hits) {
      if (index.StringBegin[d] == index.StringBegin[d + 1] ||
          std::all_of(index.StringIds.begin() + index.StringBegin[d],
                      index.StringIds.begin() + index.StringBegin[d + 1],
                      [](int32_t id) { return id < 0; })) {
        chosen.push_back(d);
      }
    }
  }
  candidates.reserve(chosen.size());
  for (const int32_t d : chosen) {
    candidates.push_back({d + 1, index.Evidence[static_cast<size_t>(d)]});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.Evidence != b.Evidence ? a.Evidence > b.Evidence : a.Index < b.Index;
  });
  return candidates;
}

Explanation Explain(const LoadedPackage& package, int32_t index, std::string_view head,
                    int64_t scanLimit) {
  Explanation e;
  e.Index = index;
  if (index < 1 || static_cast<size_t>(index) > package.Definitions.size()) return e;
  const LoadedDefinition& d = package.Definitions[static_cast<size_t>(index) - 1];
  e.Empty = d.Empty;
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
  std::vector<std::string_view> strings(d.Strings.begin(), d.Strings.end());
  const StringAutomaton automaton = BuildAutomaton(strings);
  std::vector<int64_t> first(static_cast<size_t>(automaton.IdCount), -1);
  const std::string_view text = head.substr(
      0,
      static_cast<size_t>(std::min<int64_t>(Clamp(scanLimit), static_cast<int64_t>(head.size()))));
  ScanText(automaton, text, [&](int32_t id, int64_t offset) {
    if (first[static_cast<size_t>(id)] >= 0) return ScanReply::Seen;
    first[static_cast<size_t>(id)] = offset;
    return ScanReply::New;
  });
  for (size_t i = 0; i < d.Strings.size(); ++i) {
    StringExplanation se;
    se.Text = d.Strings[i];
    const int32_t id = automaton.Ids[i];
    se.Offset = id < 0 ? 0 : first[static_cast<size_t>(id)];
    se.Matched = se.Offset >= 0;
    all = all && se.Matched;
    e.Evidence += static_cast<int64_t>(d.Strings[i].size());
    e.Strings.push_back(std::move(se));
  }
  e.Candidate = !d.Empty && (!d.Patterns.empty() || !d.Strings.empty()) && all;
  return e;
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
