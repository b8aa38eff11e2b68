// Files of many types sorted into groups by their signatures: text by its first line, other
// files by their first four bytes, a group split further at the first byte its members
// disagree on where that byte takes only a few values, each shared by enough of them.
#include <algorithm>
#include <map>

#include "learn/learn.h"

namespace polderix {

namespace {

// A group is split at a byte that takes at most this many values among its members.
constexpr size_t kSplitValues = 4;
// Up to this far into the front a split is looked for.
constexpr size_t kSplitReach = 64;
// The longest first line a text group is keyed by, and the part of it by which the text of
// too small a group is keyed again.
constexpr size_t kLineKey = 40;
constexpr size_t kLinePrefix = 12;

// The first line of a front that begins as text, or empty: printable bytes and tabs up to a
// line feed within the first kLineKey * 2 bytes.
std::string_view FirstLine(std::string_view front) {
  const size_t end = front.find('\n');
  if (end == std::string_view::npos || end == 0 || end > kLineKey * 2) return {};
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(front[i]);
    if (c < 0x20 && c != '\t' && !(c == '\r' && i + 1 == end)) return {};
    if (c == 0x7F) return {};
  }
  std::string_view line = front.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.substr(0, kLineKey);
}

void Split(const std::vector<std::string_view>& fronts, std::vector<size_t> members, size_t from,
           size_t minimum, std::vector<std::vector<size_t>>& out) {
  for (size_t p = from; p < kSplitReach; ++p) {
    std::map<int, std::vector<size_t>> byValue;  // -1: the front ends before p
    for (const size_t i : members)
      byValue[p < fronts[i].size() ? static_cast<unsigned char>(fronts[i][p]) : -1].push_back(i);
    if (byValue.size() == 1) continue;
    if (byValue.size() > kSplitValues) break;  // a field that varies: the signature ends here
    size_t covered = 0;
    for (const auto& [value, part] : byValue) covered += part.size() >= minimum ? part.size() : 0;
    // Split only where nearly all members fall into parts large enough to stand alone.
    if (covered * 10 < members.size() * 9) break;
    for (auto& [value, part] : byValue) {
      if (part.size() >= minimum) Split(fronts, std::move(part), p + 1, minimum, out);
    }
    return;
  }
  out.push_back(std::move(members));
}

}  // namespace

std::vector<std::vector<size_t>> ClusterBySignature(const std::vector<std::string_view>& fronts,
                                                    size_t minimum) {
  std::map<std::string, std::vector<size_t>> keyed;
  for (size_t i = 0; i < fronts.size(); ++i) {
    const std::string_view line = FirstLine(fronts[i]);
    if (!line.empty()) {
      keyed["T" + std::string(line)].push_back(i);
    } else if (!fronts[i].empty()) {
      keyed["B" + std::string(fronts[i].substr(0, 2))].push_back(i);
    }
  }
  // Text whose first line too few others share is grouped again by the line's first bytes
  // (a copyright line, a generator's note, whose dates and names vary).
  std::map<std::string, std::vector<size_t>> prefixed;
  for (const auto& [key, members] : keyed) {
    if (key[0] != 'T' || members.size() >= minimum || key.size() < 1 + kLinePrefix) continue;
    for (const size_t i : members) prefixed["P" + key.substr(1, kLinePrefix)].push_back(i);
  }
  keyed.merge(prefixed);
  std::vector<std::vector<size_t>> groups;
  for (auto& [key, members] : keyed) {
    if (members.size() < minimum) continue;
    if (key[0] != 'B') {
      groups.push_back(std::move(members));
    } else {
      Split(fronts, std::move(members), 2, minimum, groups);
    }
  }
  // In the order of their first member.
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace polderix
