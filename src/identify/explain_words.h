// The words of an explanation, as polderix-identify --explain and polderix-inspect --test say
// them.
#pragma once

#include <cstdint>
#include <string>

#include "identify/identify.h"

namespace polderix {

// "pattern at P: expected HEX, found HEX", the found bytes followed by " (the file ends after N
// bytes)" when the file is too short for the pattern; headSize: the bytes of the file at hand.
std::string PatternWords(const PatternExplanation& pattern, size_t headSize);

// "string \"TEXT\": found at N" or "string \"TEXT\": not found in the first SCAN bytes"; in the
// text a control byte, the double quote and the backslash are shown as \xNN.
std::string StringWords(const StringExplanation& string, int64_t scanLimit);

}  // namespace polderix
