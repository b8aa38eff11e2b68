#include "package/pack_folder.h"

#include <new>

#include "package/assembly.h"
#include "package/format.h"
#include "reader/reader.h"

namespace polderix {

Result ListDefinitions(const std::string& folder, NameList& names) {
  return ListNames(folder, DefinitionPattern, names);
}

Result ListDefinitionsAsRead(const std::string& folder, NameList& names, std::mutex& guard,
                             const std::function<void(size_t listed)>& listed,
                             const std::function<void(std::string_view entry)>& passed) {
  return ListNamesAsRead(folder, DefinitionPattern, names, guard, listed, passed);
}

bool TryReadAndEncode(const std::string& folder, const std::string& name, ElementTable& table,
                      StripMode strip, EncodedDefinition& encoded) {
  bool outOfMemory = false;
  try {
    StartFault start = StartFault::None;
    int32_t n = 0;
    // A file that cannot be read is packed empty (n is 0): only memory stops the encoding.
    outOfMemory = ReadDefinition(folder, name, table, n, RootPrefix, start).OutOfMemory();
    if (!outOfMemory) EncodeDefinition(name, table, n, strip, start, encoded);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    std::vector<std::string>().swap(table.Paths);
    std::vector<std::string>().swap(table.Values);
  }
  return !outOfMemory;
}

namespace {

bool RunRoomLeft() {
  void* room = ::operator new(RunRoom, std::nothrow);
  ::operator delete(room);
  return room != nullptr;
}

}  // namespace

EncodedDefinition ReadAndEncode(const std::string& folder, const std::string& name,
                                ElementTable& table, StripMode strip) {
  EncodedDefinition encoded;
  if (TryReadAndEncode(folder, name, table, strip, encoded)) return encoded;
  if (!RunRoomLeft()) throw std::bad_alloc();
  return EncodeDefinition(name, table, 0, strip);
}

bool FitChunk(uint64_t chunksSize, EncodedDefinition& encoded) {
  if (chunksSize + encoded.Chunk.size() <= MaxDefChunksSize) return true;
  encoded.Chunk.assign(EmptyDefChunk);
  return false;
}

Result PackFolder(const std::string& folder, StripMode strip, PackedFolder& result) {
  result = PackedFolder();
  bool outOfMemory = false;
  try {
    NameList names;
    Result listing = ListDefinitions(folder, names);
    if (listing.OutOfMemory()) throw std::bad_alloc();
    if (!listing || names.empty()) return listing;
    result.Definitions.reserve(names.size());
    // The header's room, then the chunks; the header is written over its room at the end.
    std::string package(PackageHeaderSize, '\0');
    ElementTable table;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name(names[i]);
      EncodedDefinition encoded = ReadAndEncode(folder, name, table, strip);
      const bool fits = FitChunk(package.size() - PackageHeaderSize, encoded);
      package += encoded.Chunk;
      result.Definitions.push_back({name, std::move(encoded.Notes), !fits});
    }
    AssemblePackageInPlace(package, static_cast<int32_t>(names.size()));
    result.Package.swap(package);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  // Worded once the handler is left: no allocation in it.
  Result packing;
  if (outOfMemory) {
    result = PackedFolder();
    packing.Fail(ErrorKind::OutOfMemory, "out of memory");
  }
  return packing;
}

}  // namespace polderix
