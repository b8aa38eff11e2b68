// Packs the named definition files of the current directory in the order given, as the packer
// encodes each one, so that a case knows every definition's place in the package.
//   pack_in_order PACKAGE DEFINITION...
#include <fstream>
#include <iostream>
#include <string>

#include "package/assembly.h"
#include "package/encoder.h"
#include "reader/element_table.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pack_in_order PACKAGE DEFINITION...\n";
    return 2;
  }
  std::string chunks;
  for (int i = 2; i < argc; ++i) {
    polderix::ElementTable table;
    const int32_t n = polderix::ReadDefinition(".", argv[i], table);
    chunks += polderix::EncodeDefinition(argv[i], table, n, polderix::StripMode::Off).Chunk;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << polderix::AssemblePackage(chunks, argc - 2);
  return out.good() ? 0 : 1;
}
