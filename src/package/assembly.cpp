#include "package/assembly.h"

#include "package/format.h"

namespace polderix {

std::string AssemblePackage(std::string_view defChunks, int32_t definitionCount) {
  // "RIFF" + length + "VESK" + the DEFN chunk + the DEFS chunk, built in one piece.
  std::string package;
  package.reserve(32 + defChunks.size());
  package.append("RIFF");
  AppendLe32(package, static_cast<int32_t>(static_cast<uint32_t>(24 + defChunks.size())));
  package.append("VESK");
  package.append("DEFN");
  AppendLe32(package, 4);
  AppendLe32(package, definitionCount);
  package.append("DEFS");
  AppendLe32(package, static_cast<int32_t>(static_cast<uint32_t>(defChunks.size())));
  package.append(defChunks);
  return package;
}

}  // namespace polderix
