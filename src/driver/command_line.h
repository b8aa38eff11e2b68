// The command line: the parameter line, its splitting, and the parameter rules.
#pragma once

#include <string>
#include <vector>

namespace polderix {

// The parameters joined with one blank between each two.
std::string MakeParamLine(const std::vector<std::string>& parameters);
// Takes the next parameter off the front of paramLine; empty when none is left.
std::string NextArg(std::string& paramLine);

enum class ParamOutcome { Run, Help, Illegal };
struct ParamResult {
  ParamOutcome Outcome = ParamOutcome::Run;
  bool StripMode = false;
  std::string Illegal;  // the illegal parameter as NextArg returned it
};
// Applies the parameter rules in order; the first help request or illegal parameter wins.
ParamResult TakeParameters(std::string paramLine);

}  // namespace polderix
