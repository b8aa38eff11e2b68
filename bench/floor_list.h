// The listing both I/O floors start with: the names of the current directory's entries that
// end in .vesk.xml (any case), directories left out, in the order the directory gives them.
#pragma once

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline bool IsDefinitionName(const char* name) {
  static constexpr char kSuffix[] = ".vesk.xml";
  const size_t n = std::strlen(name);
  const size_t k = sizeof kSuffix - 1;
  return n >= k && strcasecmp(name + n - k, kSuffix) == 0;
}

// False (after saying why) when the directory cannot be opened.
inline bool ListDefinitionNames(std::vector<std::string>& names) {
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    std::perror("opendir");
    return false;
  }
  while (dirent* e = readdir(dir)) {
    if (e->d_type == DT_DIR) continue;
    if (IsDefinitionName(e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(dir);
  return true;
}
