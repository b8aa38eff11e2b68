#include "package/assembly.h"

#include <cstring>

#include "package/format.h"

namespace polderix {

std::string PackageHeader(uint64_t chunks, int32_t definitionCount) {
  // "RIFF" + length + "VESK" + the DEFN chunk + the DEFS chunk header.
  std::string header;
  header.reserve(PackageHeaderSize);
  header.append("RIFF");
  AppendLe32(header, static_cast<int32_t>(static_cast<uint32_t>(24 + chunks)));
  header.append("VESK");
  header.append("DEFN");
  AppendLe32(header, 4);
  AppendLe32(header, definitionCount);
  header.append("DEFS");
  AppendLe32(header, static_cast<int32_t>(static_cast<uint32_t>(chunks)));
  return header;
}

void AssemblePackageInPlace(std::string& buffer, int32_t definitionCount) {
  if (buffer.size() < PackageHeaderSize) buffer.resize(PackageHeaderSize);
  const std::string header = PackageHeader(buffer.size() - PackageHeaderSize, definitionCount);
  std::memcpy(buffer.data(), header.data(), PackageHeaderSize);
}

std::string AssemblePackage(std::string_view defChunks, int32_t definitionCount) {
  std::string package;
  package.reserve(PackageHeaderSize + defChunks.size());
  package.resize(PackageHeaderSize);
  package.append(defChunks);
  AssemblePackageInPlace(package, definitionCount);
  return package;
}

}  // namespace polderix
