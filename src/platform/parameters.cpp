#include "platform/parameters.h"

namespace polderix {

std::vector<std::string> ProgramParameters(int argc, char** argv) {
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
  return parameters;
}

}  // namespace polderix
