/*
 * Matches file names to definitions through a sorted list of case-folded extensions.
 * BuildExtensionIndex makes that list once from a loaded package, and RankByName searches it with
 * each extension that NameExtensions cuts from a name. With no candidates from the content, the
 * definitions found become candidates; otherwise the name can only raise a warning. Both sides of
 * a comparison go through Folded, so letter case does not matter.
 */
#include "identify/extension.h"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace polderix {

namespace {

// Only the ASCII letters change, whatever the locale, so the bytes of a UTF-8 name outside ASCII
// stay as they are and the length is kept.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// Ties on the extension fall to the definition number, so the unstable std::sort still gives
// package order within an extension.
bool Before(const ExtensionIndex::Entry& a, const ExtensionIndex::Entry& b) {
  return a.Extension != b.Extension ? a.Extension < b.Extension : a.Definition < b.Definition;
}

// The run of entries of one extension (folded).
std::pair<std::vector<ExtensionIndex::Entry>::const_iterator,
          std::vector<ExtensionIndex::Entry>::const_iterator>
Run(const ExtensionIndex& names, const std::string& folded) {
  // The search compares as Before does, by the bytes of the folded extension; a different order
  // here would miss entries. An unknown extension gives begin == end.
  const auto begin = std::lower_bound(
      names.Entries.begin(), names.Entries.end(), folded,
      [](const ExtensionIndex::Entry& e, const std::string& x) { return e.Extension < x; });
  auto end = begin;
  while (end != names.Entries.end() && end->Extension == folded) ++end;
  return {begin, end};
}

// Whether the kind of the definition's MIME type is the kind of the bytes.
bool KindAgrees(const LoadedDefinition& d, FallbackKind fallback) {
  const std::string* mime = FindInfo(d, "MIME");
  if (mime == nullptr || mime->empty()) return true;
  return TextMime(*mime) == (fallback == FallbackKind::Text);
}

bool HasExtension(const LoadedDefinition& d, const std::string& folded) {
  const std::string* ext = FindInfo(d, "EXT ");
  // Folding keeps the length, so comparing sizes first spares building a string for most
  // mismatches.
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
    // The number stored is 0-based, while Candidate::Index is 1-based: RankByName adds 1 when it
    // makes a candidate and subtracts 1 to look one up.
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
  // The search starts at 1 to pass over a leading dot. In "a.tar.gz" the dots at 1 and 5 give
  // "tar.gz", then "gz". The views point into the caller's name, which must outlive them.
  for (size_t dot = name.find('.', 1); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (dot + 1 < name.size()) extensions.push_back(name.substr(dot + 1));
  }
  return extensions;
}

bool TextMime(std::string_view mime) {
  const std::string folded = Folded(mime);
  const std::string_view m = folded;
  if (m.starts_with("TEXT/") || m.ends_with("+XML") || m.ends_with("+JSON")) return true;
  for (const std::string_view t : {"APPLICATION/JSON", "APPLICATION/JAVASCRIPT", "APPLICATION/XML",
                                   "APPLICATION/X-SHELLSCRIPT", "APPLICATION/X-PHP"}) {
    if (m == t) return true;
  }
  return false;
}

void RankByName(const ExtensionIndex& names, std::string_view name, FallbackKind fallback,
                std::vector<Candidate>& candidates, std::string& warning) {
  warning.clear();
  if (names.Entries.empty()) return;
  const std::vector<std::string_view> extensions = NameExtensions(name);
  if (candidates.empty()) {
    if (fallback != FallbackKind::Text && fallback != FallbackKind::Data) return;
    const std::vector<LoadedDefinition>& defs = names.Package->Definitions;
    for (const std::string_view ext : extensions) {
      const auto [begin, end] = Run(names, Folded(ext));
      // Marks where this extension's candidates start, so that the partition reorders them alone
      // and those of longer extensions stay ahead.
      const size_t first = candidates.size();
      for (auto e = begin; e != end; ++e) {
        if (!KindAgrees(defs[static_cast<size_t>(e->Definition)], fallback)) continue;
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
    // An extension no definition has says nothing about the content, so the next shorter one is
    // tried. The first one known decides alone, by silence or by a warning.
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
