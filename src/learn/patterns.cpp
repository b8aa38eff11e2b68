#include <algorithm>
#include <cctype>

#include "learn/learn.h"
#include "package/encoder.h"

namespace polderix {

namespace {

// Positions on either side of a run looked at for how much the samples agree around it.
constexpr int32_t kWindow = 16;
// Fewer samples than this, all agreeing on a field next to a signature, cannot tell the field
// from the format.
constexpr int64_t kFieldSamples = 64;

size_t FrontLimit(const std::vector<std::string_view>& fronts) {
  size_t limit = static_cast<size_t>(FrontBlockLimit);
  for (const std::string_view f : fronts) limit = std::min(limit, f.size());
  return limit;
}

void AddRun(std::vector<LearnedPattern>& runs, int32_t position, std::string bytes) {
  if (bytes.empty()) return;
  // Runs that touch an earlier one merge with it.
  if (!runs.empty()) {
    LearnedPattern& last = runs.back();
    if (last.Position + static_cast<int32_t>(last.Bytes.size()) == position) {
      last.Bytes += bytes;
      return;
    }
  }
  runs.push_back({position, std::move(bytes)});
}

}  // namespace

std::vector<LearnedPattern> CommonRuns(const std::vector<std::string_view>& fronts) {
  std::vector<LearnedPattern> runs;
  if (fronts.empty()) return runs;
  const size_t limit = FrontLimit(fronts);
  const std::string_view first = fronts.front();
  size_t p = 0;
  while (p < limit) {
    const auto same = [&](size_t at) {
      for (const std::string_view f : fronts) {
        if (f[at] != first[at]) return false;
      }
      return true;
    };
    if (!same(p)) {
      ++p;
      continue;
    }
    size_t e = p + 1;
    while (e < limit && same(e)) ++e;
    runs.push_back({static_cast<int32_t>(p), std::string(first.substr(p, e - p))});
    p = e;
  }
  return runs;
}

std::vector<LearnedPattern> RefineRuns(const std::vector<LearnedPattern>& patterns,
                                       const std::vector<std::string_view>& fronts) {
  std::vector<LearnedPattern> sorted = patterns;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const LearnedPattern& a, const LearnedPattern& b) { return a.Position < b.Position; });
  const size_t limit = FrontLimit(fronts);
  std::vector<LearnedPattern> runs;
  int32_t covered = 0;  // positions below this are taken by an earlier pattern
  for (const LearnedPattern& p : sorted) {
    std::string bytes;
    int32_t start = -1;
    for (size_t k = 0; k < p.Bytes.size(); ++k) {
      const size_t at = static_cast<size_t>(p.Position) + k;
      bool held = at < limit && static_cast<int32_t>(at) >= covered;
      for (size_t f = 0; held && f < fronts.size(); ++f) held = fronts[f][at] == p.Bytes[k];
      if (held) {
        if (start < 0) start = static_cast<int32_t>(at);
        bytes += p.Bytes[k];
      } else if (start >= 0) {
        AddRun(runs, start, std::move(bytes));
        bytes.clear();
        start = -1;
      }
    }
    if (start >= 0) AddRun(runs, start, std::move(bytes));
    covered = std::max(covered, p.Position + static_cast<int32_t>(p.Bytes.size()));
  }
  return runs;
}

RunJudgement JudgeRuns(const std::vector<LearnedPattern>& runs, int64_t samples) {
  RunJudgement judgement;
  // How many bytes a run must weigh, by the number of samples that agree on it.
  double need = samples >= 64 ? 1.0 : samples >= 16 ? 2.0 : samples >= 6 ? 3.0 : 4.0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const LearnedPattern& run = runs[i];
    const int32_t start = run.Position;
    const int32_t end = start + static_cast<int32_t>(run.Bytes.size());
    // Common positions of the other runs within the window on either side.
    int32_t around = 0;
    for (size_t j = 0; j < runs.size(); ++j) {
      if (j == i) continue;
      const int32_t a = runs[j].Position;
      const int32_t b = a + static_cast<int32_t>(runs[j].Bytes.size());
      around += std::max(0, std::min(b, start) - std::max(a, start - kWindow));
      around += std::max(0, std::min(b, end + kWindow) - std::max(a, end));
    }
    double weight = 0;
    for (const char c : run.Bytes) {
      const auto b = static_cast<unsigned char>(c);
      weight += (b == 0x00 || b == 0xFF) ? 0.25 : 1.0;
    }
    double required = need;
    if (start == 0) required -= 2;  // where a signature stands
    if (around * 2 >= 2 * kWindow) required -= 1;
    required = std::max(required, 1.0);
    if (weight >= required) {
      judgement.Kept.push_back(run);
    } else {
      judgement.Chance.push_back(run);
    }
  }
  return judgement;
}

RunJudgement VersionFields(const std::vector<LearnedPattern>& kept, int64_t samples) {
  RunJudgement out;
  for (const LearnedPattern& p : kept) {
    const std::string& b = p.Bytes;
    size_t field = 0;
    size_t length = 0;
    if (p.Position == 0 && samples < kFieldSamples) {
      // A version digit after a signature of letters ("TZif2").
      size_t k = 0;
      while (k < b.size() && std::isalpha(static_cast<unsigned char>(b[k]))) ++k;
      // (A digit that ends the run may end the signature's name: "EXIMAGE1".)
      if (k >= 3 && k + 1 < b.size() && std::isdigit(static_cast<unsigned char>(b[k])) &&
          !std::isalnum(static_cast<unsigned char>(b[k + 1]))) {
        field = k;
        length = 1;
      }
      // A word of zeros after a magic of four bytes without one (a revision).
      if (length == 0 && b.size() >= 8 && b.find('\0') == 4 &&
          b.substr(4, 4) == std::string(4, '\0')) {
        field = 4;
        length = 4;
      }
    }
    if (length == 0) {
      out.Kept.push_back(p);
      continue;
    }
    out.Kept.push_back({p.Position, b.substr(0, field)});
    out.Chance.push_back({p.Position + static_cast<int32_t>(field), b.substr(field, length)});
    if (field + length < b.size()) {
      RunJudgement rest = JudgeRuns(
          {{p.Position + static_cast<int32_t>(field + length), b.substr(field + length)}}, samples);
      out.Kept.insert(out.Kept.end(), rest.Kept.begin(), rest.Kept.end());
      out.Chance.insert(out.Chance.end(), rest.Chance.begin(), rest.Chance.end());
    }
  }
  return out;
}

std::vector<std::vector<size_t>> SignatureGroups(const std::vector<std::string_view>& fronts) {
  const size_t n = fronts.size();
  std::vector<std::vector<size_t>> best;
  if (n < 4) return best;
  // Samples that agree on their first byte share their signature, or have none there.
  bool agree = true;
  for (const std::string_view f : fronts) agree = agree && !f.empty() && f[0] == fronts[0][0];
  if (agree) return best;
  // Samples that share strong patterns all the same are one format whose first bytes vary (a
  // version): no groups.
  const RunJudgement whole = JudgeRuns(CommonRuns(fronts), static_cast<int64_t>(n));
  if (PatternBytes(VersionFields(whole.Kept, static_cast<int64_t>(n)).Kept) >= WeakPatternBytes)
    return best;
  const size_t most = std::max<size_t>(2, n / 5);
  for (size_t k = 1; k <= 4; ++k) {
    std::vector<std::pair<std::string, size_t>> keyed;
    for (size_t i = 0; i < n; ++i) keyed.emplace_back(std::string(fronts[i].substr(0, k)), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i == 0 || keyed[i].first != keyed[i - 1].first) groups.emplace_back();
      groups.back().push_back(keyed[i].second);
    }
    bool fits = groups.size() <= most;
    for (const auto& g : groups) fits = fits && g.size() >= 2;
    if (!fits) continue;
    // The longest signature that still splits them as few ways.
    if (best.empty() || groups.size() <= best.size()) best = std::move(groups);
  }
  if (best.size() < 2) best.clear();
  // In the order of their first member.
  std::sort(best.begin(), best.end());
  return best;
}

int32_t PatternBytes(const std::vector<LearnedPattern>& patterns) {
  int32_t total = 0;
  for (const LearnedPattern& p : patterns) total += static_cast<int32_t>(p.Bytes.size());
  return total;
}

}  // namespace polderix
