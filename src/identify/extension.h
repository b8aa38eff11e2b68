// The last resort of a file that no definition matches by content: the definitions whose
// extension (their Ext) the file's name ends in. Where content and name disagree, a warning
// says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/file.h"
#include "identify/identify.h"
#include "package/loader.h"

namespace polderix {

// The definitions of a package by their extension, built once, read-only afterwards (any number
// of threads may use it at once). It refers to the package, which must outlive it unchanged.
struct ExtensionIndex {
  const LoadedPackage* Package = nullptr;
  struct Entry {
    std::string Extension;   // the definition's Ext, letters a to z as A to Z
    int32_t Definition = 0;  // 0-based
  };
  std::vector<Entry> Entries;  // by Extension (byte order), then by definition
};

// Every definition that is not an empty entry and has an extension. Throws std::bad_alloc when
// the memory for it cannot be had.
ExtensionIndex BuildExtensionIndex(const LoadedPackage& package);

// The extensions a name may have, longest first: what follows each dot of its last part (after
// the last '/', on Windows also '\'), but a dot that begins it (".profile" has none) or ends it.
// "a.tar.gz" has "tar.gz" and "gz".
std::vector<std::string_view> NameExtensions(std::string_view name);

// The step after the match by content, for a file of that name.
//   No candidate (and the file not empty): the definitions whose extension is one of the name's
//   and whose MIME type is of the kind the bytes are (fallback: a text type for Text, any other
//   for Data; see TextMime; a definition without a MIME type is taken for either) become the
//   candidates, Basis Extension and evidence 0, those of the longest extension first; of one
//   extension, those without a pattern or string (made to be found by name alone) first, each
//   part in package order.
//   Candidates: none is added. When the name has an extension that some definition has and no
//   candidate has, warning is "extension mismatch: .EXT, content: TYPE" (EXT as the name has
//   it, the longest such; TYPE the best candidate's file type); otherwise it is emptied.
//   fallback is what the bytes are (FallbackOf), needed only when there is no candidate.
void RankByName(const ExtensionIndex& names, std::string_view name, FallbackKind fallback,
                std::vector<Candidate>& candidates, std::string& warning);

// Whether a MIME type names a kind of text: text/*, a type ending in +xml or +json, or one of
// application/json, application/javascript, application/xml, application/x-shellscript and
// application/x-php. Letters in any case.
bool TextMime(std::string_view mime);

}  // namespace polderix
