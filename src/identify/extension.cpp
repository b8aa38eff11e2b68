#include "identify/extension.h"

#include <algorithm>

namespace polderix {

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool Before(const ExtensionIndex::Entry& a, const ExtensionIndex::Entry& b) {
  return a.Extension != b.Extension ? a.Extension < b.Extension : a.Definition < b.Definition;
}

// The run of entries of one extension (folded).
std::pair<std::vector<ExtensionIndex::Entry>::const_iterator,
          std::vector<ExtensionIndex::Entry>::const_iterator>
Run(const ExtensionIndex& names, const std::string& folded) {
  const auto begin = std::lower_bound(
      names.Entries.begin(), names.Entries.end(), folded,
      [](const ExtensionIndex::Entry& e, const std::string& x) { return e.Extension < x; });
  auto end = begin;
  while (end != names.Entries.end() && end->Extension == folded) ++end;
  return {begin, end};
}

bool HasExtension(const LoadedDefinition& d, const std::string& folded) {
  const std::string* ext = FindInfo(d, "EXT ");
  return ext != nullptr && ext->size() == folded.size() && Folded(*ext) == folded;
}

}  // namespace

ExtensionIndex BuildExtensionIndex(const LoadedPackage& package) {
  ExtensionIndex names;
  names.Package = &package;
  const std::vector<LoadedDefinition>& defs = package.Definitions;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].Empty) continue;
    const std::string* ext = FindInfo(defs[i], "EXT ");
    if (ext == nullptr || ext->empty()) continue;
    names.Entries.push_back({Folded(*ext), static_cast<int32_t>(i)});
  }
  std::sort(names.Entries.begin(), names.Entries.end(), Before);
  return names;
}

std::vector<std::string_view> NameExtensions(std::string_view name) {
#if defined(_WIN32)
  const size_t slash = name.find_last_of("/\\");
#else
  const size_t slash = name.rfind('/');
#endif
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::vector<std::string_view> extensions;
  for (size_t dot = name.find('.', 1); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (dot + 1 < name.size()) extensions.push_back(name.substr(dot + 1));
  }
  return extensions;
}

void RankByName(const ExtensionIndex& names, std::string_view name, bool emptyFile,
                std::vector<Candidate>& candidates, std::string& warning) {
  warning.clear();
  if (names.Entries.empty()) return;
  const std::vector<std::string_view> extensions = NameExtensions(name);
  if (candidates.empty()) {
    if (emptyFile) return;
    const std::vector<LoadedDefinition>& defs = names.Package->Definitions;
    for (const std::string_view ext : extensions) {
      const auto [begin, end] = Run(names, Folded(ext));
      const size_t first = candidates.size();
      for (auto e = begin; e != end; ++e) {
        Candidate k;
        k.Index = e->Definition + 1;
        k.Evidence = 0;
        k.Basis = CandidateBasis::Extension;
        candidates.push_back(k);
      }
      // Those made to be found by name (no pattern, no string) before the others.
      std::stable_partition(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                            candidates.end(), [&](const Candidate& k) {
                              const LoadedDefinition& d = defs[static_cast<size_t>(k.Index) - 1];
                              return d.Patterns.empty() && d.Strings.empty();
                            });
    }
    return;
  }
  const std::vector<LoadedDefinition>& defs = names.Package->Definitions;
  for (const std::string_view ext : extensions) {
    const std::string folded = Folded(ext);
    const auto [begin, end] = Run(names, folded);
    if (begin == end) continue;
    const bool agrees = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& k) {
      return HasExtension(defs[static_cast<size_t>(k.Index) - 1], folded);
    });
    if (agrees) return;
    const std::string* type =
        FindInfo(defs[static_cast<size_t>(candidates.front().Index) - 1], "TYPE");
    warning = "extension mismatch: ." + std::string(ext) +
              ", content: " + (type == nullptr ? std::string() : *type);
    return;
  }
}

}  // namespace polderix
