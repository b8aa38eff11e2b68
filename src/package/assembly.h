// The whole package file from the run's DEF chunks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace polderix {

// Bytes before the first DEF chunk: the RIFF, DEFN and DEFS headers.
inline constexpr size_t PackageHeaderSize = 32;
// The largest DEFS payload whose RIFF length (24 + payload) still fits its 32-bit field.
inline constexpr uint64_t MaxDefChunksSize = 0xFFFFFFFFull - 24;

// The PackageHeaderSize bytes before the DEF chunks: RIFF/VESK with DEFN (definitionCount) and
// the head of DEFS for defChunksSize bytes of chunks (at most MaxDefChunksSize).
std::string PackageHeader(uint64_t defChunksSize, int32_t definitionCount);

// RIFF/VESK with DEFN (definitionCount) and DEFS (defChunks); 32 + Length(defChunks) bytes.
std::string AssemblePackage(std::string_view defChunks, int32_t definitionCount);

// The same without a copy of the chunks: buffer holds PackageHeaderSize bytes of room followed
// by the DEF chunks; the headers are written over the room, and buffer is the package.
void AssemblePackageInPlace(std::string& buffer, int32_t definitionCount);

}  // namespace polderix
