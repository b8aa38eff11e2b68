// The I/O floor of a packing run: lists the current directory, and reads every *.vesk.xml
// file whole (open, size, read, close), doing nothing else. Prints a checksum so that the
// reads cannot be left out.

#include <cstdio>
#include <string>
#include <vector>

#include "floor_files.h"

int main() {
  std::vector<std::string> names;
  if (!ListDefinitionNames(names)) return 1;

  std::string buffer;
  unsigned long long bytes = 0, sum = 0;
  for (const std::string& name : names) {
    const size_t got = ReadWhole(name, buffer);
    if (got > 0) {
      bytes += got;
      sum = sum * 31 + static_cast<unsigned char>(buffer[0]) +
            static_cast<unsigned char>(buffer[got - 1]);
    }
  }
  std::printf("%zu files, %llu bytes, checksum %llx\n", names.size(), bytes, sum);
  return 0;
}
