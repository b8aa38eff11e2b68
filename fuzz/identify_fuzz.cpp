// The indexed matcher against the plain model: arbitrary package bytes through the loader, and
// arbitrary file bytes. Input: one byte choosing the scan limit, the package's length (two
// bytes, little-endian), the package, then the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "identify/identify.h"
#include "identify/index.h"
#include "models.h"
#include "package/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int64_t scan = data[0] == 0 ? DefaultScanLimit : (data[0] - 1) * 3;
  const size_t length = std::min<size_t>(data[1] | data[2] << 8, size - 3);
  const LoadedPackage package = LoadPackage(input.substr(3, length));
  if (!package.Ok) return 0;
  const std::string_view file = input.substr(3 + length);
  const IdentifyIndex index = BuildIndex(package);
  FuzzExpect(index.Ok, "no index");
  const std::vector<Candidate> got = Identify(index, file, scan);
  const std::vector<Candidate> want = ModelIdentify(package, file, scan);
  FuzzExpect(got.size() == want.size(), "a different number of candidates");
  for (size_t i = 0; i < want.size(); ++i) {
    FuzzExpect(got[i].Index == want[i].Index && got[i].Evidence == want[i].Evidence,
               "a different candidate or rank");
  }
  // The head a reader takes is enough, and each explanation says the same.
  const int64_t needed = HeadBytesNeededFor(index, file.substr(0, 2048), scan);
  FuzzExpect(needed <= HeadBytesNeeded(index, scan), "more needed than HeadBytesNeeded");
  const std::vector<Candidate> fromHead =
      Identify(index, file.substr(0, static_cast<size_t>(needed)), scan);
  FuzzExpect(fromHead.size() == want.size(), "the head gives other candidates");
  for (size_t d = 1; d <= package.Definitions.size(); ++d) {
    const Explanation e = Explain(package, static_cast<int32_t>(d), file, scan);
    bool listed = false;
    for (const Candidate& c : want) listed = listed || c.Index == static_cast<int32_t>(d);
    FuzzExpect(e.Candidate == listed, "the explanation disagrees");
  }
  return 0;
}
