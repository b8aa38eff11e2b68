// Writes count benchmark definitions d000000.vesk.xml ... into a folder; --common: the
// generator's common setting (short, common patterns and many strings, see def_gen.h).
// Usage: gen_defs [--common] <folder> <count> [seed]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "def_gen.h"

int main(int argc, char** argv) {
  const bool common = argc > 1 && std::string(argv[1]) == "--common";
  argc -= common;
  argv += common;
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_defs [--common] <folder> <count> [seed]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240601;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "gen_defs: cannot create %s\n", folder.string().c_str());
    return 1;
  }
  unsigned long long total = 0;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%06ld.vesk.xml", i);
    const std::string bytes =
        polderix::bench::MakeDefinition(seed, static_cast<int32_t>(i), common);
    std::FILE* f = std::fopen((folder / name).string().c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "gen_defs: cannot write %s\n", name);
      return 1;
    }
    total += bytes.size();
  }
  std::printf("%ld definitions, %llu bytes in %s\n", count, total, folder.string().c_str());
  return 0;
}
