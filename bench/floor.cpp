// The I/O floor of a packing run: lists the current directory, and reads every *.vesk.xml
// file whole (open, size, read, close), doing nothing else. Prints a checksum so that the
// reads cannot be left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "floor_list.h"

int main() {
  std::vector<std::string> names;
  if (!ListDefinitionNames(names)) return 1;

  std::string buffer;
  unsigned long long bytes = 0, sum = 0;
  for (const std::string& name : names) {
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      buffer.resize(static_cast<size_t>(st.st_size));
      ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        bytes += static_cast<unsigned long long>(got);
        sum = sum * 31 + static_cast<unsigned char>(buffer[0]) +
              static_cast<unsigned char>(buffer[static_cast<size_t>(got) - 1]);
      }
    }
    close(fd);
  }
  std::printf("%zu files, %llu bytes, checksum %llx\n", names.size(), bytes, sum);
  return 0;
}
