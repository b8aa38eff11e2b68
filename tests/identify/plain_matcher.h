// The match rules written out plainly, every definition tried in turn: what the indexed
// matcher must agree with.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "identify/identify.h"
#include "package/loader.h"

namespace polderix::testing {

inline char Capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Whether s occurs, whole, within text, letters a to z taken as A to Z on both sides.
inline bool OccursFolded(std::string_view text, std::string_view s) {
  if (s.size() > text.size()) return false;
  for (size_t at = 0; at + s.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < s.size() && Capital(text[at + i]) == Capital(s[i])) ++i;
    if (i == s.size()) return true;
  }
  return false;
}

inline std::vector<Candidate> PlainIdentify(const LoadedPackage& package, std::string_view file,
                                            int64_t scanLimit) {
  const std::string_view scanned =
      file.substr(0, static_cast<size_t>(std::max<int64_t>(
                         0, std::min<int64_t>(scanLimit, static_cast<int64_t>(file.size())))));
  std::vector<Candidate> out;
  for (size_t i = 0; i < package.Definitions.size(); ++i) {
    const LoadedDefinition& d = package.Definitions[i];
    if (d.Empty || (d.Patterns.empty() && d.Strings.empty())) continue;
    bool all = true;
    int64_t evidence = 0;
    for (const LoadedPattern& p : d.Patterns) {
      evidence += static_cast<int64_t>(p.Bytes.size());
      all = all && file.size() >= p.Position + p.Bytes.size() &&
            file.substr(static_cast<size_t>(p.Position), p.Bytes.size()) == p.Bytes;
    }
    for (const std::string& s : d.Strings) {
      evidence += static_cast<int64_t>(s.size());
      all = all && OccursFolded(scanned, s);
    }
    if (all) out.push_back({static_cast<int32_t>(i + 1), evidence});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Evidence > b.Evidence; });
  return out;
}

}  // namespace polderix::testing
