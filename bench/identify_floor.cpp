// The I/O floor of identifying files: for each name of a list (one a line), open the file,
// read its first LIMIT bytes (fewer when it is shorter) into one buffer kept from file to
// file, close it, and nothing else. Prints a checksum so that the reads cannot be left out.
// With --regular, each file is opened without waiting (a pipe) and first asked whether it is a
// regular file (fstat), as a program must that never reads a pipe or a device, and only a regular
// file is read.
//
// Usage: identify_floor [--regular] LIMIT LIST

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool regular = argc > 1 && std::strcmp(argv[1], "--regular") == 0;
  if (argc != 3 + regular) {
    std::fprintf(stderr, "usage: identify_floor [--regular] LIMIT LIST\n");
    return 2;
  }
  const size_t limit = std::strtoull(argv[1 + regular], nullptr, 10);
  std::ifstream list(argv[2 + regular]);
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line);) names.push_back(line);
  std::vector<char> buffer(limit == 0 ? 1 : limit);
  unsigned long long bytes = 0, sum = 0;
  for (const std::string& name : names) {
    const int fd = open(name.c_str(), O_RDONLY | (regular ? O_NONBLOCK | O_NOCTTY : 0));
    if (fd < 0) continue;
    struct stat status;
    if (regular && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
      close(fd);
      continue;
    }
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
