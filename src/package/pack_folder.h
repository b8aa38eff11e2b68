// A definitions folder packed by its path, into memory, by the rules of the packer's run: the
// listing, the step that reads and encodes one definition, and the package's size limit are
// the run's own pieces, shared here.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "package/encoder.h"
#include "platform/platform.h"
#include "reader/element_table.h"

namespace polderix {

// The names of definition files.
inline constexpr std::string_view DefinitionPattern = "*.vesk.xml";

// The definition files of folder ("." the current directory) in listing order, from one read of
// the directory, which also counts them: a listing's result (see ListFiles). A folder that
// cannot be listed to its end is never packed.
Result ListDefinitions(const std::string& folder, NameList& names);
// The same into names while the directory is still being read (ListNamesAsRead): listed is
// told how many names are in the list every few names and at the end, passed is given the
// names of the other entries.
Result ListDefinitionsAsRead(const std::string& folder, NameList& names, std::mutex& guard,
                             const std::function<void(size_t listed)>& listed,
                             const std::function<void(std::string_view entry)>& passed);

// The step of the run for one definition: the file name of folder read (ReadDefinition) and
// encoded (EncodeDefinition) into encoded. False when memory ran out for its bytes, its table or
// its chunk, which says nothing of the file: the table is then emptied, its room handed back.
// table is room that serves file after file.
bool TryReadAndEncode(const std::string& folder, const std::string& name, ElementTable& table,
                      StripMode strip, EncodedDefinition& encoded);

// The same on the run's own thread, with nothing else read ahead. A definition that does not
// fit in the memory left while the run still finds RunRoom bytes free is reported and packed
// like an unreadable one: it needs more than there is. Without that room the memory has run out
// for the run itself: std::bad_alloc.
inline constexpr size_t RunRoom = size_t{4} << 20;
EncodedDefinition ReadAndEncode(const std::string& folder, const std::string& name,
                                ElementTable& table, StripMode strip);

// Whether the chunk still fits into a package that holds chunksSize bytes of DEF chunks before
// it (the package's 32-bit lengths must describe the whole). When it does not, the chunk is
// made the empty one and the result is false: the run then says "* Warn: Field too large in "
// and the file name, after what the definition's notes show.
bool FitChunk(uint64_t chunksSize, EncodedDefinition& encoded);

// What the run reports for one definition of the package, in list order.
struct PackedDefinition {
  std::string FileName;   // as listed, and as the package's NAME record holds it
  DefinitionNotes Notes;  // what the encoder reports: parse failure, warnings, key wait
  bool Refused = false;   // FitChunk refused it: packed empty ("* Warn: Field too large in ")
};

// A folder packed: Package holds the package the packer would write, or nothing when the folder
// holds no definition file (the packer then writes none).
struct PackedFolder {
  std::string Package;
  std::vector<PackedDefinition> Definitions;
};

// Packs the definitions of folder into memory exactly as the packer's run in that folder would
// (the same listing, reader, encoder and size limit, stripped or not); nothing is written and
// no key is waited for. Definitions are read one after another on the calling thread. The
// result beside it: a failure, and nothing packed, when the folder cannot be listed to its end
// (the listing's kind, see ListFiles) or the package does not fit in the memory left
// (OutOfMemory).
Result PackFolder(const std::string& folder, StripMode strip, PackedFolder& packed);

}  // namespace polderix
