// The whole package file from the run's DEF chunks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace polderix {

// RIFF/VESK with DEFN (definitionCount) and DEFS (defChunks); 32 + Length(defChunks) bytes.
std::string AssemblePackage(std::string_view defChunks, int32_t definitionCount);

}  // namespace polderix
