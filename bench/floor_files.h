// What both I/O floors do with the files: list the names of the current directory's entries
// that end in .vesk.xml (any case), directories left out, in the order the directory gives
// them; and read a file whole.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads the regular file name whole into buffer (open, size, one read, close): the bytes read,
// 0 when none.
inline size_t ReadWhole(const std::string& name, std::string& buffer) {
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t got = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    buffer.resize(static_cast<size_t>(st.st_size));
    got = read(fd, buffer.data(), buffer.size());
  }
  close(fd);
  return got > 0 ? static_cast<size_t>(got) : 0;
}
