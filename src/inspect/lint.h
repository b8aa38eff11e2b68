// The lint: what the packer passes over in a definition, or packs otherwise than its author
// evidently meant, each with the line of the element that causes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

struct LintFinding {
  std::string File;  // the name as the folder lists it
  int32_t Line = 1;  // 1-based line in the original file
  std::string Message;
};

struct LintReport {
  bool Complete = true;  // false: the listing failed part way; nothing was read
  int32_t Files = 0;     // definition files listed
  std::vector<LintFinding> Findings;
};

// The findings for the bytes of one definition file, ordered by line. fileName is the name
// the packer stores for it.
std::vector<LintFinding> LintDefinition(const std::string& fileName, std::string_view bytes);

// Every definition file of the current directory, listed and read as the packer does, in the
// same order.
LintReport LintFolder();

// "FILE:LINE: warning: MESSAGE", FILE preceded by prefix.
std::string FormatFinding(const LintFinding& finding, std::string_view prefix);

}  // namespace polderix
