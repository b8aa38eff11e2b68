// The I/O floor of identifying files: for each name of a list (one a line), open the file,
// read its first LIMIT bytes (fewer when it is shorter) into one buffer kept from file to
// file, close it, and nothing else. Prints a checksum so that the reads cannot be left out.
//
// Usage: identify_floor LIMIT LIST

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: identify_floor LIMIT LIST\n");
    return 2;
  }
  const size_t limit = std::strtoull(argv[1], nullptr, 10);
  std::ifstream list(argv[2]);
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line);) names.push_back(line);
  std::vector<char> buffer(limit == 0 ? 1 : limit);
  unsigned long long bytes = 0, sum = 0;
  for (const std::string& name : names) {
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) continue;
    size_t have = 0;
    while (have < limit) {
      const ssize_t got = read(fd, buffer.data() + have, limit - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    close(fd);
    bytes += have;
    if (have > 0) sum = sum * 31 + static_cast<unsigned char>(buffer[have - 1]);
  }
  std::printf("%zu files, %llu bytes, checksum %llx\n", names.size(), bytes, sum);
  return 0;
}
