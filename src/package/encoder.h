// One definition's element table into one DEF chunk.
#pragma once

#include <cstdint>
#include <string>

#include "reader/element_table.h"

namespace polderix {

// Every pattern lies within the first FrontBlockLimit bytes of an identified file.
inline constexpr int32_t FrontBlockLimit = 2048;

// Returns the DEF chunk of the definition read from fileName (n = the reader's entry count;
// the table is not looked at when n is 0). Shows the progress field and the per-definition
// warnings on the console; never fails.
std::string EncodeDefinition(const std::string& fileName, const ElementTable& table, int32_t n,
                             bool stripMode);

}  // namespace polderix
