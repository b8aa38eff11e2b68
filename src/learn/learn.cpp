#include "learn/learn.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "package/encoder.h"

namespace polderix {

namespace {

// The first part of a head read before the rest: most strings are found in it.
constexpr size_t kFirstRead = 65536;
// Samples filtered one at a time before the others go in batches (the first ones shrink the
// grams the most, and a batch keeps a copy of the flags per sample).
constexpr size_t kAlone = 4;
constexpr size_t kBatch = 64;
// Strings checked whole in every sample, for each one kept.
constexpr size_t kChecked = 4;
// A string is left out when more than one in this many counter files holds it.
constexpr size_t kCounterShare = 100;

size_t ScanBytes(const LearnOptions& o) {
  return static_cast<size_t>(std::max<int64_t>(o.ScanLimit, 0));
}

// The learning failed at file i (the counter files counted after the samples) for why.
void SetFailure(size_t i, Result why, LearnResult& learned) {
  static_cast<Result&>(learned) = std::move(why);
  learned.Failed = i;
}

// Every one of the source's files read as far as first, on its threads; false (and the first
// that failed, its number after skip others, in learned) when any cannot be read.
bool ReadAll(const SampleSource& s, size_t first, size_t skip, std::vector<std::string>& heads,
             LearnResult& learned) {
  heads.assign(s.Count, std::string());
  std::vector<Result> reads(s.Count);
  s.ForEach(s.Count, [&](size_t i) { reads[i] = s.Read(i, first, nullptr, heads[i]); });
  for (size_t i = 0; i < s.Count; ++i) {
    if (!reads[i].Ok) {
      SetFailure(skip + i, std::move(reads[i]), learned);
      return false;
    }
  }
  return true;
}

// The first file that failed, of those read on the source's threads.
struct Failure {
  std::mutex Mutex;
  bool Any = false;
  size_t Index = 0;
  Result Why;
  void Set(size_t i, Result why) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (Any && Index < i) return;
    Any = true;
    Index = i;
    Why = std::move(why);
  }
};

// Reads a head for a test that may be decided by its first part: first kFirstRead bytes, and
// the rest up to the scan limit only when decided(first part) says no.
Result ReadHead(const SampleSource& s, size_t i, size_t scan,
                const std::function<bool(std::string_view)>& decided, std::string& head) {
  const size_t first = std::min(scan, kFirstRead);
  return s.Read(
      i, first,
      [&](std::string_view bytes) -> size_t { return decided(bytes) ? bytes.size() : scan; }, head);
}

// The grams of strings every sample holds: sample 0 starts them, the others keep what they
// hold, a few alone and then in batches on the source's threads.
bool GatherGrams(const SampleSource& s, const LearnOptions& o, StringGrams& grams,
                 Failure& failure) {
  const size_t scan = ScanBytes(o);
  std::string head;
  if (Result read = s.Read(0, scan, nullptr, head); !read.Ok) {
    failure.Set(0, std::move(read));
    return false;
  }
  grams =
      StartStringGrams(std::string_view(head).substr(0, std::min(head.size(), scan)), o.MinString);
  std::string().swap(head);
  size_t next = 1;
  while (next < s.Count && !NoGrams(grams)) {
    const size_t count = next < kAlone ? 1 : std::min(kBatch, s.Count - next);
    std::vector<std::vector<char>> held(count);
    s.ForEach(count, [&](size_t k) {
      std::string bytes;
      std::vector<char>& flags = held[k];
      const auto decided = [&](std::string_view part) { return GramsHeld(grams, part, flags); };
      if (Result read = ReadHead(s, next + k, scan, decided, bytes); !read.Ok) {
        failure.Set(next + k, std::move(read));
        return;
      }
      GramsHeld(grams, std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), flags);
    });
    if (failure.Any) return false;
    std::vector<char> all = held[0];
    for (size_t k = 1; k < count; ++k) {
      for (size_t j = 0; j < all.size(); ++j) all[j] = static_cast<char>(all[j] & held[k][j]);
    }
    KeepGrams(grams, all, static_cast<int64_t>(count));
    next += count;
  }
  return true;
}

// Which of the strings every sample holds whole (one flag each).
bool CheckStrings(const SampleSource& s, const LearnOptions& o,
                  const std::vector<std::string>& strings, std::vector<char>& heldByAll,
                  Failure& failure) {
  const size_t scan = ScanBytes(o);
  std::vector<std::atomic<char>> missing(strings.size());
  for (auto& m : missing) m.store(0);
  s.ForEach(s.Count, [&](size_t i) {
    std::string bytes;
    const auto test = [&](std::string_view head) {
      bool all = true;
      for (size_t k = 0; k < strings.size(); ++k) {
        if (missing[k].load() != 0) continue;
        if (!HoldsFolded(head, strings[k])) all = false;
      }
      return all;
    };
    if (Result read = ReadHead(s, i, scan, test, bytes); !read.Ok) {
      failure.Set(i, std::move(read));
      return;
    }
    const std::string_view head = std::string_view(bytes).substr(0, std::min(bytes.size(), scan));
    for (size_t k = 0; k < strings.size(); ++k) {
      if (missing[k].load() == 0 && !HoldsFolded(head, strings[k])) missing[k].store(1);
    }
  });
  if (failure.Any) return false;
  heldByAll.assign(strings.size(), 0);
  for (size_t k = 0; k < strings.size(); ++k) heldByAll[k] = missing[k].load() == 0 ? 1 : 0;
  return true;
}

bool PatternsMatch(const std::vector<LearnedPattern>& patterns, std::string_view head) {
  for (const LearnedPattern& p : patterns) {
    const size_t at = static_cast<size_t>(p.Position);
    if (head.size() < at + p.Bytes.size()) return false;
    if (head.substr(at, p.Bytes.size()) != p.Bytes) return false;
  }
  return true;
}

}  // namespace

SampleSource MemorySource(const std::vector<std::string>& samples) {
  SampleSource s;
  s.Count = samples.size();
  s.Read = [&samples](size_t i, size_t first, const std::function<size_t(std::string_view)>& more,
                      std::string& bytes) {
    const std::string& all = samples[i];
    bytes.assign(all, 0, std::min(first, all.size()));
    if (more && all.size() > bytes.size()) {
      const size_t want = more(bytes);
      if (want > bytes.size()) bytes.assign(all, 0, std::min(want, all.size()));
    }
    Result read;
    read.Ok = true;
    return read;
  };
  s.ForEach = [](size_t count, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < count; ++i) work(i);
  };
  return s;
}

bool Claims(const LearnedDefinition& d, std::string_view head, int64_t scanLimit) {
  if (d.Patterns.empty() && d.Strings.empty()) return false;
  if (!PatternsMatch(d.Patterns, head)) return false;
  const std::string_view scanned =
      head.substr(0, std::min(head.size(), static_cast<size_t>(std::max<int64_t>(scanLimit, 0))));
  for (const std::string& s : d.Strings) {
    if (!HoldsFolded(scanned, s)) return false;
  }
  return true;
}

LearnResult Learn(const SampleSource& samples, const LearnInfo& info, const LearnOptions& options,
                  const LearnedDefinition* update, const SampleSource* counters) {
  LearnResult outcome;
  outcome.Ok = true;
  LearnedDefinition& d = outcome.Definition;
  std::vector<std::string> fronts;
  if (!ReadAll(samples, static_cast<size_t>(FrontBlockLimit), 0, fronts, outcome)) return outcome;
  const std::vector<std::string_view> views(fronts.begin(), fronts.end());
  const int64_t count = static_cast<int64_t>(samples.Count);
  Failure failure;

  if (update != nullptr) {
    d.Info = update->Info;
    d.HasFileNum = true;
    const int64_t total = int64_t{std::max(update->FileNum, 0)} + count;
    d.FileNum = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    RunJudgement judged = JudgeRuns(RefineRuns(update->Patterns, views), total);
    d.Patterns = std::move(judged.Kept);
    outcome.Chance = std::move(judged.Chance);
    if (!update->Strings.empty()) {
      std::vector<char> held;
      if (!CheckStrings(samples, options, update->Strings, held, failure)) {
        SetFailure(failure.Index, std::move(failure.Why), outcome);
        return outcome;
      }
      for (size_t k = 0; k < held.size(); ++k) {
        if (held[k] != 0) d.Strings.push_back(update->Strings[k]);
      }
    }
    return outcome;
  }

  d.Info = info;
  d.HasFileNum = true;
  d.FileNum = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  RunJudgement judged = JudgeRuns(CommonRuns(views), count);
  d.Patterns = std::move(judged.Kept);
  outcome.Chance = std::move(judged.Chance);
  if (options.Strings == StringMode::Off || options.MaxStrings <= 0) {
    // Without strings the counter files are only reported: those whose front the patterns match.
    if (counters == nullptr) return outcome;
    std::vector<std::string> fronts(counters->Count);
    std::vector<Result> reads(counters->Count);
    std::vector<char> claimed(counters->Count, 0);
    counters->ForEach(counters->Count, [&](size_t i) {
      reads[i] = counters->Read(i, static_cast<size_t>(FrontBlockLimit), nullptr, fronts[i]);
      if (reads[i].Ok && Claims(d, fronts[i], options.ScanLimit)) claimed[i] = 1;
    });
    for (size_t i = 0; i < counters->Count; ++i) {
      if (!reads[i].Ok) {
        SetFailure(samples.Count + i, std::move(reads[i]), outcome);
        return outcome;
      }
      if (claimed[i] != 0) outcome.Claimed.push_back(i);
    }
    return outcome;
  }

  // Counter files, read up to the scan limit: a string that many of them hold tells little.
  const bool haveCounters = counters != nullptr && counters->Count > 0;
  std::vector<std::string> heads;
  if (haveCounters) {
    const size_t scan = std::max(ScanBytes(options), static_cast<size_t>(FrontBlockLimit));
    if (!ReadAll(*counters, scan, samples.Count, heads, outcome)) return outcome;
  }
  const auto scanned = [&](size_t i) {
    return std::string_view(heads[i]).substr(0, std::min(heads[i].size(), ScanBytes(options)));
  };

  // The strings every sample holds and few counter files, the most telling first, checked
  // whole; none that a more telling one holds.
  std::vector<std::string> candidates;
  bool gathered = false;
  const auto gather = [&]() {
    gathered = true;
    outcome.StringsLearned = true;
    StringGrams grams;
    if (!GatherGrams(samples, options, grams, failure)) return false;
    std::vector<std::string> pieces = StringCandidates(grams, d.Patterns);
    const size_t room = static_cast<size_t>(options.MaxStrings) * kChecked;
    if (pieces.size() > room) pieces.resize(room);
    std::vector<char> held;
    if (!CheckStrings(samples, options, pieces, held, failure)) return false;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (held[k] == 0) continue;
      // A string that more than one in a hundred counter files holds tells little, unless the
      // patterns already tell those files apart.
      size_t holders = 0;
      for (size_t i = 0; i < heads.size(); ++i) {
        if (PatternsMatch(d.Patterns, heads[i]) && HoldsFolded(scanned(i), pieces[k])) ++holders;
      }
      if (holders * kCounterShare > heads.size()) {
        ++outcome.CounterStrings;
        continue;
      }
      bool within = false;
      for (const std::string& c : candidates)
        within = within || c.find(pieces[k]) != std::string::npos;
      if (!within) candidates.push_back(std::move(pieces[k]));
    }
    return true;
  };
  if (options.Strings == StringMode::On || PatternBytes(d.Patterns) < WeakPatternBytes) {
    if (!gather()) {
      SetFailure(failure.Index, std::move(failure.Why), outcome);
      return outcome;
    }
    const size_t keep = std::min(candidates.size(), static_cast<size_t>(options.MaxStrings));
    d.Strings.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  if (!haveCounters) return outcome;

  // Counter files the definition still claims: strings they lack, the one that most of them
  // lack first, until none is claimed or no string is left.
  std::vector<char> claimed(heads.size(), 0);
  for (size_t i = 0; i < heads.size(); ++i)
    claimed[i] = Claims(d, heads[i], options.ScanLimit) ? 1 : 0;
  if (std::count(claimed.begin(), claimed.end(), 1) > 0 && !gathered) {
    if (!gather()) {
      SetFailure(failure.Index, std::move(failure.Why), outcome);
      return outcome;
    }
  }
  while (static_cast<int32_t>(d.Strings.size()) < options.MaxStrings) {
    size_t best = candidates.size();
    int64_t bestExcluded = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (std::find(d.Strings.begin(), d.Strings.end(), candidates[k]) != d.Strings.end()) continue;
      int64_t excluded = 0;
      for (size_t i = 0; i < heads.size(); ++i) {
        if (claimed[i] != 0 && !HoldsFolded(scanned(i), candidates[k])) ++excluded;
      }
      if (excluded > bestExcluded) {
        bestExcluded = excluded;
        best = k;
      }
    }
    if (best == candidates.size()) break;
    d.Strings.push_back(candidates[best]);
    for (size_t i = 0; i < heads.size(); ++i) {
      if (claimed[i] != 0) claimed[i] = Claims(d, heads[i], options.ScanLimit) ? 1 : 0;
    }
  }
  for (size_t i = 0; i < heads.size(); ++i) {
    if (claimed[i] != 0) outcome.Claimed.push_back(i);
  }
  return outcome;
}

}  // namespace polderix
