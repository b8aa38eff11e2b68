// Checks a package file the way every test of a written package does: its structure walked by
// every length, then loaded and encoded again, which must give the same bytes. Prints "ok", or
// the first fault and its offset. Exit status 0 when the package is sound, 1 when it is not or
// cannot be read.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "package/check.h"
#include "package/loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cout << "usage: check_package FILE\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cout << argv[1] << ": cannot be read\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const polderix::Result result = polderix::CheckPackage(bytes);
  if (!result) {
    std::cout << argv[1] << ": at offset " << result.Offset << ": " << result.Message << "\n";
    return 1;
  }
  polderix::LoadedPackage loaded;
  const polderix::Result read = polderix::LoadPackage(bytes, loaded);
  if (!read) {
    std::cout << argv[1] << ": the loader refuses it at offset " << read.Offset << ": "
              << read.Message << "\n";
    return 1;
  }
  if (polderix::EncodePackage(loaded) != bytes) {
    std::cout << argv[1] << ": loaded and encoded again, it gives other bytes\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
