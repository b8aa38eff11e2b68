// The physical limit of a packing run in the current directory: lists it, reads every
// *.vesk.xml file whole with THREADS threads (each takes the next name of the list), then
// writes a file of PACKAGE_BYTES bytes to a temporary name, flushes it to disk, renames it over
// "floor-package.vsk" and flushes the directory. Prints a checksum so that the reads cannot be
// left out.
//
//   floor_b THREADS PACKAGE_BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "floor_files.h"

namespace {

struct Tally {
  unsigned long long bytes = 0;
  unsigned long long sum = 0;
};

void ReadSome(const std::vector<std::string>& names, std::atomic<size_t>& next, Tally& tally) {
  std::string buffer;
  for (size_t i = next++; i < names.size(); i = next++) {
    const size_t got = ReadWhole(names[i], buffer);
    if (got > 0) {
      tally.bytes += got;
      tally.sum +=
          static_cast<unsigned char>(buffer[0]) + static_cast<unsigned char>(buffer[got - 1]);
    }
  }
}

bool WritePackage(unsigned long long size) {
  static constexpr char kTemporary[] = "floor-package.vsk.tmp";
  static constexpr char kTarget[] = "floor-package.vsk";
  int fd = open(kTemporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(size_t{1} << 20, 'V');
  bool ok = true;
  for (unsigned long long left = size; ok && left > 0;) {
    const size_t piece = left < block.size() ? static_cast<size_t>(left) : block.size();
    const ssize_t put = write(fd, block.data(), piece);
    ok = put > 0;
    if (ok) left -= static_cast<unsigned long long>(put);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(kTemporary, kTarget) == 0;
  if (!ok) {
    unlink(kTemporary);
    return false;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_b THREADS PACKAGE_BYTES\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const unsigned long long packageBytes = std::strtoull(argv[2], nullptr, 10);
  if (threads < 1 || threads > 1024) {
    std::fprintf(stderr, "floor_b: THREADS must lie in 1..1024\n");
    return 2;
  }

  std::vector<std::string> names;
  if (!ListDefinitionNames(names)) return 1;

  std::atomic<size_t> next{0};
  std::vector<Tally> tallies(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t)
    workers.emplace_back(ReadSome, std::cref(names), std::ref(next), std::ref(tallies[t]));
  ReadSome(names, next, tallies[0]);
  for (std::thread& w : workers) w.join();
  Tally total;
  for (const Tally& t : tallies) {
    total.bytes += t.bytes;
    total.sum += t.sum;
  }

  if (!WritePackage(packageBytes)) {
    std::perror("floor_b: writing the package");
    return 1;
  }
  std::printf("%zu files, %llu bytes, checksum %llx, %d threads, %llu bytes written\n",
              names.size(), total.bytes, total.sum, threads, packageBytes);
  return 0;
}
