// The strings every sample holds, found exactly: an automaton of every substring of the
// reference's runs of held grams (each state stands for the substrings that end at the same
// places), through which each later head is run for the longest of each state's strings it
// holds.
#include <algorithm>

#include "learn/learn.h"

namespace polderix {

namespace {

// The end of each of the reference's runs: a byte no string holds.
constexpr unsigned char kSeparator = 0;

int32_t Next(const SharedStrings& s, int32_t state, unsigned char c) {
  if (state == 0) return s.Root[c];
  for (int32_t e = s.Head[static_cast<size_t>(state)]; e >= 0;
       e = s.Edges[static_cast<size_t>(e)].Next) {
    if (s.Edges[static_cast<size_t>(e)].Byte == c) return s.Edges[static_cast<size_t>(e)].To;
  }
  return -1;
}

void SetNext(SharedStrings& s, int32_t state, unsigned char c, int32_t to) {
  if (state == 0) {
    s.Root[c] = to;
    return;
  }
  for (int32_t e = s.Head[static_cast<size_t>(state)]; e >= 0;
       e = s.Edges[static_cast<size_t>(e)].Next) {
    if (s.Edges[static_cast<size_t>(e)].Byte == c) {
      s.Edges[static_cast<size_t>(e)].To = to;
      return;
    }
  }
  s.Edges.push_back({to, s.Head[static_cast<size_t>(state)], c});
  s.Head[static_cast<size_t>(state)] = static_cast<int32_t>(s.Edges.size() - 1);
}

int32_t NewState(SharedStrings& s, int32_t length, int32_t link, int32_t end) {
  s.Len.push_back(length);
  s.Link.push_back(link);
  s.End.push_back(end);
  s.Head.push_back(-1);
  return static_cast<int32_t>(s.Len.size() - 1);
}

// The automaton of Text, built a byte at a time.
void Build(SharedStrings& s) {
  s.Root.fill(-1);
  NewState(s, 0, -1, -1);
  int32_t last = 0;
  for (size_t i = 0; i < s.Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(s.Text[i]);
    const int32_t cur =
        NewState(s, s.Len[static_cast<size_t>(last)] + 1, 0, static_cast<int32_t>(i));
    int32_t p = last;
    while (p >= 0 && Next(s, p, c) < 0) {
      SetNext(s, p, c, cur);
      p = s.Link[static_cast<size_t>(p)];
    }
    if (p >= 0) {
      const int32_t q = Next(s, p, c);
      if (s.Len[static_cast<size_t>(p)] + 1 == s.Len[static_cast<size_t>(q)]) {
        s.Link[static_cast<size_t>(cur)] = q;
      } else {
        const int32_t clone =
            NewState(s, s.Len[static_cast<size_t>(p)] + 1, s.Link[static_cast<size_t>(q)],
                     s.End[static_cast<size_t>(q)]);
        for (int32_t e = s.Head[static_cast<size_t>(q)]; e >= 0;
             e = s.Edges[static_cast<size_t>(e)].Next) {
          const SharedStrings::Edge edge = s.Edges[static_cast<size_t>(e)];
          s.Edges.push_back({edge.To, s.Head[static_cast<size_t>(clone)], edge.Byte});
          s.Head[static_cast<size_t>(clone)] = static_cast<int32_t>(s.Edges.size() - 1);
        }
        while (p >= 0 && Next(s, p, c) == q) {
          SetNext(s, p, c, clone);
          p = s.Link[static_cast<size_t>(p)];
        }
        s.Link[static_cast<size_t>(q)] = clone;
        s.Link[static_cast<size_t>(cur)] = clone;
      }
    }
    last = cur;
  }
  // The states by length, longest first: each state's suffix link is shorter.
  std::vector<int32_t> byLength(s.Text.size() + 2, 0);
  for (const int32_t l : s.Len) ++byLength[static_cast<size_t>(l)];
  for (size_t l = byLength.size() - 1; l > 0; --l) byLength[l - 1] += byLength[l];
  s.Order.assign(s.Len.size(), 0);
  for (size_t v = s.Len.size(); v-- > 0;) {
    s.Order[static_cast<size_t>(--byLength[static_cast<size_t>(s.Len[v])])] =
        static_cast<int32_t>(v);
  }
  s.Common = s.Len;
}

}  // namespace

SharedStrings StartSharedStrings(const StringGrams& grams) {
  SharedStrings s;
  s.Grams = grams;
  const size_t length = static_cast<size_t>(grams.Length);
  // The runs of the reference whose every gram every sample so far holds.
  std::vector<char> held(grams.Reference.size(), 0);
  std::vector<uint32_t> places;
  HeldGramPlaces(grams, grams.Reference, places);
  for (const uint32_t at : places) held[at] = 1;
  size_t i = 0;
  while (i < held.size()) {
    if (held[i] == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < held.size() && held[j + 1] != 0) ++j;
    s.Text.append(grams.Reference, i, j + length - i);
    s.Text += static_cast<char>(kSeparator);
    i = j + 1;
  }
  Build(s);
  return s;
}

void MatchShared(const SharedStrings& s, std::string_view head, std::vector<int32_t>& best) {
  best.assign(s.Len.size(), 0);
  if (s.Text.empty()) return;
  const size_t length = static_cast<size_t>(s.Grams.Length);
  // Only where a held gram stands can a shared string stand: the runs of such places.
  size_t runStart = 0;
  size_t runEnd = 0;
  const auto walk = [&](size_t a, size_t b) {
    int32_t v = 0;
    int32_t l = 0;
    for (size_t k = a; k < b; ++k) {
      auto c = static_cast<unsigned char>(head[k]);
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      int32_t to = Next(s, v, c);
      while (to < 0 && v != 0) {
        v = s.Link[static_cast<size_t>(v)];
        l = s.Len[static_cast<size_t>(v)];
        to = Next(s, v, c);
      }
      if (to < 0) {
        v = 0;
        l = 0;
        continue;
      }
      v = to;
      ++l;
      int32_t& b0 = best[static_cast<size_t>(v)];
      if (l > b0) b0 = l;
    }
  };
  std::vector<uint32_t> places;
  HeldGramPlaces(s.Grams, head, places);
  for (const uint32_t at : places) {
    if (runEnd > runStart && at <= runEnd - length + 1) {
      runEnd = at + length;
      continue;
    }
    if (runEnd > runStart) walk(runStart, runEnd);
    runStart = at;
    runEnd = at + length;
  }
  if (runEnd > runStart) walk(runStart, runEnd);
  // A state's strings held: so are those of its suffix link, all of them.
  for (const int32_t v : s.Order) {
    const int32_t link = s.Link[static_cast<size_t>(v)];
    if (link > 0 && best[static_cast<size_t>(v)] > 0)
      best[static_cast<size_t>(link)] = s.Len[static_cast<size_t>(link)];
  }
}

bool KeepShared(SharedStrings& s, const std::vector<int32_t>& best) {
  bool any = false;
  const int32_t length = s.Grams.Length;
  for (size_t v = 1; v < s.Common.size(); ++v) {
    s.Common[v] = std::min(s.Common[v], best[v]);
    any = any || s.Common[v] >= length;
  }
  return any;
}

std::vector<std::string> SharedCandidates(const SharedStrings& s,
                                          const std::vector<LearnedPattern>& patterns) {
  std::vector<std::string> pieces;
  const size_t length = static_cast<size_t>(s.Grams.Length);
  std::vector<std::string> patternTexts;
  for (const LearnedPattern& p : patterns) patternTexts.push_back(FoldCase(p.Bytes));
  for (size_t v = 1; v < s.Common.size(); ++v) {
    const size_t l = static_cast<size_t>(s.Common[v]);
    if (l < length) continue;
    // Only the longest of a state's strings held (a shorter one is in it), and only where no
    // byte after it is held too.
    bool longer = false;
    for (int32_t e = s.Head[v]; e >= 0 && !longer; e = s.Edges[static_cast<size_t>(e)].Next)
      longer = s.Common[static_cast<size_t>(s.Edges[static_cast<size_t>(e)].To)] > s.Common[v];
    if (longer) continue;
    const size_t end = static_cast<size_t>(s.End[v]) + 1;
    std::string piece = s.Text.substr(end - l, l);
    // The most telling window of a piece too long to keep whole.
    if (piece.size() > static_cast<size_t>(MaxStringLength)) {
      size_t bestAt = 0;
      double bestWeight = -1;
      for (size_t at = 0; at + MaxStringLength <= piece.size(); ++at) {
        const double w = StringWeight(std::string_view(piece).substr(at, MaxStringLength));
        if (w > bestWeight) {
          bestWeight = w;
          bestAt = at;
        }
      }
      piece = piece.substr(bestAt, MaxStringLength);
    }
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    piece = piece.substr(first, piece.find_last_not_of(' ') + 1 - first);
    if (piece.size() < length) continue;
    if (!ValueProblem(piece).empty()) continue;
    // Held by a pattern, or holding one of 4 bytes or more: the signature again.
    bool covered = false;
    for (const std::string& t : patternTexts) {
      covered = covered || t.find(piece) != std::string::npos ||
                (t.size() >= 4 && piece.find(t) != std::string::npos);
    }
    if (covered) continue;
    pieces.push_back(std::move(piece));
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
    return StringWeight(a) > StringWeight(b);
  });
  return pieces;
}

std::vector<int32_t> HeldLengths(const SharedStrings& s) {
  // How many bytes of the text end at each place since the last end of a run.
  std::vector<int32_t> back(s.Text.size(), 0);
  for (size_t i = 0; i < s.Text.size(); ++i) {
    if (static_cast<unsigned char>(s.Text[i]) == kSeparator) continue;
    back[i] = (i > 0 ? back[i - 1] : 0) + 1;
  }
  std::vector<int32_t> lengths(s.Len.size(), 0);
  for (size_t v = 1; v < s.Len.size(); ++v) {
    const int32_t l = std::min({s.Len[v], back[static_cast<size_t>(s.End[v])], MaxStringLength});
    if (l > s.Len[static_cast<size_t>(s.Link[v])]) lengths[v] = l;
  }
  return lengths;
}

void CountShared(const std::vector<int32_t>& lengths, const std::vector<int32_t>& best,
                 std::vector<int32_t>& counts) {
  counts.resize(lengths.size(), 0);
  for (size_t v = 1; v < lengths.size() && v < best.size(); ++v) {
    if (lengths[v] > 0 && best[v] >= lengths[v]) ++counts[v];
  }
}

std::vector<std::pair<std::string, int32_t>> HeldCandidates(const SharedStrings& s,
                                                            const std::vector<int32_t>& lengths,
                                                            const std::vector<int32_t>& counts,
                                                            int32_t minLength) {
  std::vector<std::pair<std::string, int32_t>> out;
  const int32_t shortest = std::max(minLength, s.Grams.Length);
  // Only a string that no longer one held as often holds: none that a byte before or after it
  // lengthens without a holder lost.
  std::vector<char> shorter(s.Len.size(), 0);
  for (size_t v = 1; v < s.Len.size() && v < counts.size(); ++v) {
    if (lengths[v] == 0) continue;
    const auto link = static_cast<size_t>(s.Link[v]);
    if (link > 0 && counts[v] >= counts[link]) shorter[link] = 1;
    for (int32_t e = s.Head[v]; e >= 0; e = s.Edges[static_cast<size_t>(e)].Next) {
      const auto to = static_cast<size_t>(s.Edges[static_cast<size_t>(e)].To);
      if (lengths[to] > 0 && counts[to] >= counts[v]) shorter[v] = 1;
    }
  }
  for (size_t v = 1; v < s.Len.size() && v < counts.size(); ++v) {
    if (counts[v] == 0 || shorter[v] != 0 || lengths[v] < shortest) continue;
    const auto l = static_cast<size_t>(lengths[v]);
    const size_t end = static_cast<size_t>(s.End[v]) + 1;
    std::string piece = s.Text.substr(end - l, l);
    // Trimmed of blanks (held at least as often).
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    piece = piece.substr(first, piece.find_last_not_of(' ') + 1 - first);
    if (piece.size() < static_cast<size_t>(shortest) || !ValueProblem(piece).empty()) continue;
    out.emplace_back(std::move(piece), counts[v]);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    const double wa = StringWeight(a.first), wb = StringWeight(b.first);
    return wa != wb ? wa > wb : a.first < b.first;
  });
  return out;
}

int32_t LocateShared(const SharedStrings& s, std::string_view folded) {
  int32_t v = 0;
  for (const char ch : folded) {
    v = Next(s, v, static_cast<unsigned char>(ch));
    if (v < 0) return -1;
  }
  return v;
}

}  // namespace polderix
