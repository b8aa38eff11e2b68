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
// The shared strings, the most telling first, of which the counter files are asked.
constexpr size_t kConsidered = 256;
// Samples read apart, each part with its own tally; at most this many bytes of tallies.
constexpr size_t kParts = 16;
constexpr size_t kTallyBytes = size_t{64} << 20;
// Strong patterns get the most telling string too from this many samples on.
constexpr int64_t kTrustedSamples = 64;
// A string is left out when more than one in this many counter files holds it.
constexpr size_t kCounterShare = 100;

size_t ScanBytes(const LearnOptions& o) {
  return static_cast<size_t>(std::max<int64_t>(o.ScanLimit, 0));
}

// A learning under way: what it gives and, beside it, its result.
struct Learning : LearnResult {
  Result Status;
};

// The learning failed at file i (the counter files counted after the samples) for why.
void SetFailure(size_t i, Result why, Learning& learned) {
  learned.Status = std::move(why);
  learned.Failed = i;
}

// Every one of the source's files read as far as first, on its threads; false (and the first
// that failed, its number after skip others, in learned) when any cannot be read.
bool ReadAll(const SampleSource& s, size_t first, size_t skip, std::vector<std::string>& heads,
             Learning& learned) {
  heads.assign(s.Count, std::string());
  std::vector<Result> reads(s.Count);
  s.ForEach(s.Count, [&](size_t i) { reads[i] = s.Read(i, first, nullptr, heads[i]); });
  for (size_t i = 0; i < s.Count; ++i) {
    if (!reads[i]) {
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

// The grams of strings the first samples hold: sample 0 starts them, the next few keep what
// they hold, one at a time (they shrink the grams the most).
bool GatherGrams(const SampleSource& s, const LearnOptions& o, StringGrams& grams,
                 Failure& failure) {
  const size_t scan = ScanBytes(o);
  std::string head;
  if (Result read = s.Read(0, scan, nullptr, head); !read) {
    failure.Set(0, std::move(read));
    return false;
  }
  grams =
      StartStringGrams(std::string_view(head).substr(0, std::min(head.size(), scan)), o.MinString);
  std::string().swap(head);
  size_t next = 1;
  while (next < std::min(s.Count, kAlone) && !NoGrams(grams)) {
    const size_t count = 1;
    std::vector<std::vector<char>> held(count);
    s.ForEach(count, [&](size_t k) {
      std::string bytes;
      std::vector<char>& flags = held[k];
      const auto decided = [&](std::string_view part) { return GramsHeld(grams, part, flags); };
      if (Result read = ReadHead(s, next + k, scan, decided, bytes); !read) {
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

// The strings every sample holds: the automaton of what the first samples' grams leave, through
// which every later sample is run, in batches on the source's threads, each part of a batch
// with its own tally.
bool ShareStrings(const SampleSource& s, const LearnOptions& o, const StringGrams& grams,
                  SharedStrings& shared, Failure& failure) {
  const size_t scan = ScanBytes(o);
  shared = StartSharedStrings(grams);
  const size_t tally = std::max<size_t>(shared.Len.size() * 2 * sizeof(int32_t), 1);
  const size_t parts = std::clamp<size_t>(kTallyBytes / tally, 1, kParts);
  size_t next = 1;
  while (next < s.Count) {
    const size_t count = std::min(kBatch, s.Count - next);
    const size_t used = std::min(count, parts);
    std::vector<std::vector<int32_t>> least(used);
    s.ForEach(used, [&](size_t part) {
      std::string bytes;
      std::vector<int32_t> best;
      std::vector<int32_t>& m = least[part];
      for (size_t k = part; k < count; k += used) {
        if (Result read = s.Read(next + k, scan, nullptr, bytes); !read) {
          failure.Set(next + k, std::move(read));
          return;
        }
        MatchShared(shared, std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), best);
        if (m.empty()) {
          m.swap(best);
        } else {
          for (size_t j = 0; j < m.size(); ++j) m[j] = std::min(m[j], best[j]);
        }
      }
    });
    if (failure.Any) return false;
    bool left = true;
    for (const std::vector<int32_t>& m : least) left = KeepShared(shared, m);
    if (!left) break;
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
    if (Result read = ReadHead(s, i, scan, test, bytes); !read) {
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

// Which counter files' fronts the definition's patterns match (one flag each).
bool MatchCounterFronts(const SampleSource& c, const LearnedDefinition& d, size_t skip,
                        std::vector<char>& matched, Learning& learned) {
  std::vector<Result> reads(c.Count);
  matched.assign(c.Count, 0);
  c.ForEach(c.Count, [&](size_t i) {
    std::string front;
    reads[i] = c.Read(i, static_cast<size_t>(FrontBlockLimit), nullptr, front);
    if (reads[i] && PatternsMatch(d.Patterns, front)) matched[i] = 1;
  });
  for (size_t i = 0; i < c.Count; ++i) {
    if (!reads[i]) {
      SetFailure(skip + i, std::move(reads[i]), learned);
      return false;
    }
  }
  return true;
}

// For each counter file whose front the patterns match, in order, which of the strings (of
// the automaton) it holds: each read up to the scan limit and let go.
bool CounterHolds(const SampleSource& c, const LearnOptions& o, const SharedStrings& shared,
                  const std::vector<std::string>& strings, const std::vector<char>& matched,
                  std::vector<std::vector<char>>& held, Failure& failure, size_t skip) {
  const size_t scan = ScanBytes(o);
  std::vector<int32_t> states;
  for (const std::string& t : strings) states.push_back(LocateShared(shared, t));
  std::vector<size_t> which;
  for (size_t i = 0; i < matched.size(); ++i) {
    if (matched[i] != 0) which.push_back(i);
  }
  held.assign(which.size(), std::vector<char>(strings.size(), 0));
  if (strings.empty()) return true;
  c.ForEach(which.size(), [&](size_t j) {
    std::string bytes;
    if (Result read = c.Read(which[j], scan, nullptr, bytes); !read) {
      failure.Set(skip + which[j], std::move(read));
      return;
    }
    std::vector<int32_t> best;
    MatchShared(shared, std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), best);
    for (size_t k = 0; k < strings.size(); ++k) {
      held[j][k] = states[k] > 0 &&
                   best[static_cast<size_t>(states[k])] >= static_cast<int32_t>(strings[k].size());
    }
  });
  return !failure.Any;
}

// The counter files the definition claims: each read up to the scan limit and let go.
bool ClaimedCounters(const SampleSource& c, const LearnedDefinition& d, const LearnOptions& o,
                     size_t skip, Learning& learned) {
  std::vector<char> claimed(c.Count, 0);
  Failure failure;
  c.ForEach(c.Count, [&](size_t i) {
    std::string bytes;
    if (Result read = c.Read(i, ScanBytes(o), nullptr, bytes); !read) {
      failure.Set(skip + i, std::move(read));
      return;
    }
    claimed[i] = Claims(d, bytes, o.ScanLimit) ? 1 : 0;
  });
  if (failure.Any) {
    SetFailure(failure.Index, std::move(failure.Why), learned);
    return false;
  }
  for (size_t i = 0; i < c.Count; ++i) {
    if (claimed[i] != 0) learned.Claimed.push_back(i);
  }
  return true;
}

// The runs judged, and of those kept the version fields next to a signature left out too; both
// in position order.
RunJudgement WithVersionFields(RunJudgement judged, int64_t samples) {
  RunJudgement fields = VersionFields(judged.Kept, samples);
  judged.Kept = std::move(fields.Kept);
  judged.Chance.insert(judged.Chance.end(), fields.Chance.begin(), fields.Chance.end());
  const auto byPosition = [](const LearnedPattern& a, const LearnedPattern& b) {
    return a.Position < b.Position;
  };
  std::sort(judged.Kept.begin(), judged.Kept.end(), byPosition);
  std::sort(judged.Chance.begin(), judged.Chance.end(), byPosition);
  return judged;
}

// A string group's reference: the first bytes of the first few samples not yet in a group, each
// ended by a byte no string holds.
constexpr size_t kReferences = 4;
constexpr size_t kReferenceBytes = 32768;
// Of the reference's grams, only those that at least one in this many of the first samples left
// hold (of at most kGramSamples) can stand in a group's string.
constexpr size_t kGramShare = 8;
constexpr size_t kGramSamples = 64;
// A group holds one in this many samples or more.
constexpr size_t kGroupShare = 100;

// Whether ordinary files hold a string by chance: it is ordinary, or what follows a comment's mark
// at its start ("# ", "// " and the like) is, or is shorter than a string may be.
bool Ordinary(const LearnOptions& o, std::string_view piece, std::string_view& rest) {
  rest = piece;
  if (o.Ordinary == nullptr) return false;
  for (const std::string_view mark : {"#", "//", "/*", "*", "--", ";", "%", "!", "REM"}) {
    if (rest.size() > mark.size() && rest.substr(0, mark.size()) == mark &&
        rest[mark.size()] == ' ') {
      rest.remove_prefix(mark.size());
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      break;
    }
  }
  return rest.size() < static_cast<size_t>(std::max(o.MinString, 1)) ||
         OrdinaryString(*o.Ordinary, piece) || OrdinaryString(*o.Ordinary, rest);
}

// Words and the stems of words cost fewer bits a letter in ordinary text than this.
constexpr double kWordBits = 4.0;

// Whether a string may stand for a group of samples: it is not ordinary, nor, where it is made of
// letters and blanks alone (after a comment's mark), a word or the stem of one (which some files
// of a text type hold and others not).
bool GroupString(const LearnOptions& o, std::string_view piece) {
  std::string_view rest;
  if (Ordinary(o, piece, rest)) return false;
  if (o.Ordinary == nullptr) return true;
  size_t letters = 0;
  for (const char c : rest) {
    if (c >= 'A' && c <= 'Z') {
      ++letters;
    } else if (c != ' ') {
      return true;
    }
  }
  return StringCost(*o.Ordinary, rest) >= kWordBits * static_cast<double>(letters);
}

// The string that the most of the samples left (in order) hold, and how many hold it; empty
// when none is held by enough of them.
bool MostHeldString(const SampleSource& s, const LearnOptions& o, const std::vector<size_t>& left,
                    std::string& best, Failure& failure) {
  const size_t scan = ScanBytes(o);
  best.clear();
  // The reference: the first bytes of the first few, one after another.
  std::vector<std::string> fronts(std::min(left.size(), kReferences));
  s.ForEach(fronts.size(), [&](size_t k) {
    if (Result read = s.Read(left[k], std::min(scan, kReferenceBytes), nullptr, fronts[k]); !read) {
      failure.Set(left[k], std::move(read));
    }
  });
  if (failure.Any) return false;
  std::string reference;
  for (const std::string& front : fronts) {
    reference.append(front, 0, std::min(front.size(), kReferenceBytes));
    reference += '\0';
  }
  std::vector<std::string>().swap(fronts);
  StringGrams grams = StartStringGrams(reference, o.MinString);
  {
    // Which grams the first samples hold, each sample read and let go, each part its own tally.
    const size_t sampled = std::min(left.size(), kGramSamples);
    const size_t used = std::min(sampled, kParts);
    std::vector<std::vector<int32_t>> holders(used, std::vector<int32_t>(grams.Hashes.size(), 0));
    s.ForEach(used, [&](size_t part) {
      std::string bytes;
      std::vector<char> held;
      for (size_t k = part; k < sampled; k += used) {
        if (Result read = s.Read(left[k], scan, nullptr, bytes); !read) {
          failure.Set(left[k], std::move(read));
          return;
        }
        GramsHeld(grams, std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), held);
        for (size_t j = 0; j < held.size(); ++j) holders[part][j] += held[j] != 0 ? 1 : 0;
      }
    });
    if (failure.Any) return false;
    std::vector<char> keep(grams.Hashes.size(), 0);
    const size_t need = std::max<size_t>(2, sampled / kGramShare);
    for (size_t j = 0; j < keep.size(); ++j) {
      size_t n = 0;
      for (const std::vector<int32_t>& h : holders) n += static_cast<size_t>(h[j]);
      keep[j] = n >= need ? 1 : 0;
    }
    KeepGrams(grams, keep, 0);
  }
  if (NoGrams(grams)) return true;
  const SharedStrings shared = StartSharedStrings(grams);
  const std::vector<int32_t> lengths = HeldLengths(shared);
  const size_t tally = std::max<size_t>(shared.Len.size() * 2 * sizeof(int32_t), 1);
  const size_t parts = std::clamp<size_t>(kTallyBytes / tally, 1, kParts);
  const size_t used = std::min(left.size(), parts);
  std::vector<std::vector<int32_t>> counts(used);
  s.ForEach(used, [&](size_t part) {
    std::string bytes;
    std::vector<int32_t> held;
    for (size_t k = part; k < left.size(); k += used) {
      if (Result read = s.Read(left[k], scan, nullptr, bytes); !read) {
        failure.Set(left[k], std::move(read));
        return;
      }
      MatchShared(shared, std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), held);
      CountShared(lengths, held, counts[part]);
    }
  });
  if (failure.Any) return false;
  std::vector<int32_t> total(shared.Len.size(), 0);
  for (const std::vector<int32_t>& c : counts) {
    for (size_t v = 0; v < c.size(); ++v) total[v] += c[v];
  }
  // The most telling of those held nearly as often as the most held (a longer string claims
  // fewer files of other types).
  int32_t most = 0;
  double weight = 0;
  for (auto& [piece, holders] : HeldCandidates(shared, lengths, total, o.MinString)) {
    if (most > 0 && static_cast<size_t>(holders) * 100 < static_cast<size_t>(most) * QuorumShare)
      break;
    if (!GroupString(o, piece)) continue;
    if (most == 0) most = holders;
    if (StringWeight(piece) > weight) {
      weight = StringWeight(piece);
      best = std::move(piece);
    }
  }
  return true;
}

}  // namespace

Result SplitByStrings(const SampleSource& s, const LearnOptions& o, StringSplit& split) {
  split = StringSplit();
  const size_t scan = ScanBytes(o);
  const size_t smallest = std::max(MinStringGroup, s.Count / kGroupShare);
  std::vector<size_t> left(s.Count);
  for (size_t i = 0; i < s.Count; ++i) left[i] = i;
  Failure failure;
  while (split.Groups.size() < MaxStringGroups &&
         left.size() * 100 > s.Count * (100 - CoverShare) && left.size() >= smallest) {
    std::string piece;
    if (!MostHeldString(s, o, left, piece, failure)) break;
    if (piece.empty()) break;
    // Who holds it, read whole to the scan limit as identify reads them.
    std::vector<char> holds(left.size(), 0);
    s.ForEach(left.size(), [&](size_t k) {
      std::string bytes;
      const auto held = [&](std::string_view part) { return HoldsFolded(part, piece); };
      if (Result read = ReadHead(s, left[k], scan, held, bytes); !read) {
        failure.Set(left[k], std::move(read));
        return;
      }
      holds[k] = HoldsFolded(std::string_view(bytes).substr(0, std::min(bytes.size(), scan)), piece)
                     ? 1
                     : 0;
    });
    if (failure.Any) break;
    StringGroup group;
    group.String = piece;
    std::vector<size_t> rest;
    for (size_t k = 0; k < left.size(); ++k)
      (holds[k] != 0 ? group.Samples : rest).push_back(left[k]);
    if (group.Samples.size() < smallest) break;
    const size_t size = group.Samples.size();
    split.Groups.push_back(std::move(group));
    left.swap(rest);
    // The groups to come are hardly larger than this one: too few of them to hold the rest.
    const size_t allowed = s.Count * (100 - CoverShare) / 100;
    if (left.size() > allowed &&
        left.size() - allowed > (MaxStringGroups - split.Groups.size()) * size)
      break;
  }
  if (failure.Any) {
    split = StringSplit();
    split.Failed = failure.Index;
    return std::move(failure.Why);
  }
  split.Left = std::move(left);
  Result done;
  return done;
}

namespace {}  // namespace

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

namespace {

Learning LearnAll(const SampleSource& samples, const LearnInfo& info, const LearnOptions& options,
                  const LearnedDefinition* update, const SampleSource* counters) {
  Learning outcome;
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
    RunJudgement judged =
        WithVersionFields(JudgeRuns(RefineRuns(update->Patterns, views), total), total);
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
    // The counter files the refined definition still claims are reported.
    if (counters != nullptr) ClaimedCounters(*counters, d, options, samples.Count, outcome);
    return outcome;
  }

  d.Info = info;
  d.HasFileNum = true;
  d.FileNum = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  RunJudgement judged = WithVersionFields(JudgeRuns(CommonRuns(views), count), count);
  d.Patterns = std::move(judged.Kept);
  outcome.Chance = std::move(judged.Chance);
  if (options.SignatureOnly) {
    const auto beyond = [](const LearnedPattern& p) { return p.Position != 0; };
    for (const LearnedPattern& p : d.Patterns) {
      if (beyond(p)) outcome.Chance.push_back(p);
    }
    d.Patterns.erase(std::remove_if(d.Patterns.begin(), d.Patterns.end(), beyond),
                     d.Patterns.end());
    std::sort(
        outcome.Chance.begin(), outcome.Chance.end(),
        [](const LearnedPattern& a, const LearnedPattern& b) { return a.Position < b.Position; });
    if (counters != nullptr) ClaimedCounters(*counters, d, options, samples.Count, outcome);
    return outcome;
  }
  if (options.Strings == StringMode::Off || options.MaxStrings <= 0) {
    // Without strings the counter files are only reported: those whose front the patterns match.
    if (counters != nullptr) ClaimedCounters(*counters, d, options, samples.Count, outcome);
    return outcome;
  }

  // The counter files' fronts: those the patterns match are the ones the strings must tell
  // apart; only they are read further, one at a time, for which strings they hold.
  const bool haveCounters = counters != nullptr && counters->Count > 0;
  std::vector<char> matched;
  if (haveCounters && !MatchCounterFronts(*counters, d, samples.Count, matched, outcome))
    return outcome;

  // The strings every sample holds and few counter files, the most telling first; none that a
  // more telling one holds, none that ordinary files hold.
  std::vector<std::string> candidates;
  std::vector<std::vector<char>> holds;  // per counter file the patterns match: per candidate
  bool gathered = false;
  const auto gather = [&]() {
    gathered = true;
    outcome.StringsLearned = true;
    StringGrams grams;
    if (!GatherGrams(samples, options, grams, failure)) return false;
    SharedStrings shared;
    if (!ShareStrings(samples, options, grams, shared, failure)) return false;
    std::vector<std::string> pieces;
    for (std::string& piece : SharedCandidates(shared, d.Patterns)) {
      if (std::string_view rest; Ordinary(options, piece, rest)) {
        ++outcome.OrdinaryStrings;
        continue;
      }
      bool within = false;
      for (const std::string& c : pieces) within = within || c.find(piece) != std::string::npos;
      if (within) continue;
      pieces.push_back(std::move(piece));
      if (pieces.size() == kConsidered) break;
    }
    std::vector<std::vector<char>> held;
    if (haveCounters &&
        !CounterHolds(*counters, options, shared, pieces, matched, held, failure, samples.Count))
      return false;
    // A string that more than one in a hundred counter files holds tells little, unless the
    // patterns already tell those files apart.
    std::vector<char> keep(pieces.size(), 1);
    for (size_t k = 0; k < pieces.size(); ++k) {
      size_t holders = 0;
      for (const std::vector<char>& h : held) holders += h[k] != 0 ? 1 : 0;
      if (haveCounters && holders * kCounterShare > counters->Count) {
        ++outcome.CounterStrings;
        keep[k] = 0;
      }
    }
    holds.assign(held.size(), std::vector<char>());
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (keep[k] == 0) continue;
      candidates.push_back(std::move(pieces[k]));
      for (size_t i = 0; i < held.size(); ++i) holds[i].push_back(held[i][k]);
    }
    return true;
  };
  // Strong patterns may still be those of a family of formats (the executables and libraries of
  // one header, the archives of one container): the most telling string, where enough samples
  // hold it, tells them apart.
  {
    const bool weak =
        options.Strings == StringMode::On || PatternBytes(d.Patterns) < WeakPatternBytes;
    if (!gather()) {
      SetFailure(failure.Index, std::move(failure.Why), outcome);
      return outcome;
    }
    // With fewer samples a string they all hold may still be one that some files of the type
    // lack: the patterns are trusted alone.
    const size_t most = weak                       ? static_cast<size_t>(options.MaxStrings)
                        : count >= kTrustedSamples ? 1
                                                   : 0;
    const size_t keep = std::min(candidates.size(), most);
    d.Strings.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  if (!haveCounters) return outcome;

  // Counter files the definition still claims: strings they lack, the one that most of them
  // lack first, until none is claimed or no string is left.
  if (std::count(matched.begin(), matched.end(), 1) > 0 && !gathered) {
    if (!gather()) {
      SetFailure(failure.Index, std::move(failure.Why), outcome);
      return outcome;
    }
  }
  // The counter files the patterns match, in order: holds[j] is the j-th of them.
  std::vector<size_t> which;
  for (size_t i = 0; i < matched.size(); ++i) {
    if (matched[i] != 0) which.push_back(i);
  }
  std::vector<char> chosen(candidates.size(), 0);
  for (size_t k = 0; k < candidates.size(); ++k) {
    chosen[k] = std::find(d.Strings.begin(), d.Strings.end(), candidates[k]) != d.Strings.end();
  }
  std::vector<char> claimed(which.size(), 1);
  const auto recount = [&]() {
    for (size_t j = 0; j < which.size(); ++j) {
      if (claimed[j] == 0 || holds.empty()) continue;
      for (size_t k = 0; k < candidates.size() && claimed[j] != 0; ++k) {
        if (chosen[k] != 0 && holds[j][k] == 0) claimed[j] = 0;
      }
    }
  };
  recount();
  while (static_cast<int32_t>(d.Strings.size()) < options.MaxStrings && !holds.empty()) {
    size_t best = candidates.size();
    int64_t bestExcluded = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (chosen[k] != 0) continue;
      int64_t excluded = 0;
      for (size_t j = 0; j < which.size(); ++j) {
        if (claimed[j] != 0 && holds[j][k] == 0) ++excluded;
      }
      if (excluded > bestExcluded) {
        bestExcluded = excluded;
        best = k;
      }
    }
    if (best == candidates.size()) break;
    d.Strings.push_back(candidates[best]);
    chosen[best] = 1;
    recount();
  }
  for (size_t j = 0; j < which.size(); ++j) {
    if (claimed[j] != 0) outcome.Claimed.push_back(which[j]);
  }
  return outcome;
}

}  // namespace

Result Learn(const SampleSource& samples, const LearnInfo& info, const LearnOptions& options,
             const LearnedDefinition* update, const SampleSource* counters, LearnResult& learned) {
  Learning outcome = LearnAll(samples, info, options, update, counters);
  learned = std::move(outcome);  // what it gives, its result apart
  return std::move(outcome.Status);
}

}  // namespace polderix
