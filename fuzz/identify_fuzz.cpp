// The indexed matcher against the plain model: arbitrary package bytes through the loader, and
// arbitrary file bytes. Input: one byte choosing the scan limit, the package's length (two
// bytes, little-endian), the package, then the file.
#include <algorithm>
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
  // Three bytes are the header, so from here on size - 3 cannot wrap around.
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Byte 0 picks the default limit; 1 to 255 give 0, 3, 6 and so on up to 762, so small limits
  // that cut through a string come up often.
  const int64_t scan = data[0] == 0 ? DefaultScanLimit : (data[0] - 1) * 3;
  // The length is capped by what is left, so both substr calls start inside the input. With size
  // 10 and a stated length of 511, the package gets 7 bytes and the file is empty.
  const size_t length = std::min<size_t>(data[1] | data[2] << 8, size - 3);
  LoadedPackage package;
  const Result loaded = LoadPackage(input.substr(3, length), package);
  if (!loaded) return 0;
  const std::string_view file = input.substr(3 + length);
  IdentifyIndex index;
  FuzzExpect(static_cast<bool>(BuildIndex(package, index)), "no index");
  const std::vector<Candidate> got = Identify(index, file, scan);
  const std::vector<Candidate> want = ModelIdentify(package, file, scan);
  FuzzExpect(got.size() == want.size(), "a different number of candidates");
  for (size_t i = 0; i < want.size(); ++i) {
    // Compared position by position, so the order of candidates with equal evidence must agree
    // too.
    FuzzExpect(got[i].Index == want[i].Index && got[i].Evidence == want[i].Evidence,
               "a different candidate or rank");
  }
  // The head a reader takes is enough, and each explanation says the same.
  const int64_t needed = HeadBytesNeededFor(index, file.substr(0, 2048), scan);
  // The figure worked out with the file's head in hand may be lower than the one from the index
  // alone, never higher.
  FuzzExpect(needed <= HeadBytesNeeded(index, scan), "more needed than HeadBytesNeeded");
  const std::vector<Candidate> fromHead =
      Identify(index, file.substr(0, static_cast<size_t>(needed)), scan);
  FuzzExpect(fromHead.size() == want.size(), "the head gives other candidates");
  // Piece by piece, the pieces' sizes taken from the file's own bytes, reading no more than
  // the scan asks for.
  FileScan pieces;
  size_t at = std::min<size_t>(file.size(), 2048);
  BeginScan(index, file.substr(0, at), scan, pieces);
  while (at < file.size() && ScanWants(pieces) > 0) {
    // Each piece has at least one byte, since the loop condition keeps the other two terms above
    // zero; that is what makes the loop end. A first byte of 65 asks for 66 bytes.
    const size_t n = std::min<size_t>({file.size() - at, static_cast<size_t>(ScanWants(pieces)),
                                       static_cast<unsigned char>(file[at]) % 67 + 1u});
    FeedScan(index, pieces, file.substr(at, n));
    at += n;
  }
  const std::vector<Candidate> piecewise = FinishScan(index, pieces);
  FuzzExpect(piecewise.size() == want.size(), "the pieces give other candidates");
  for (size_t i = 0; i < want.size(); ++i) {
    FuzzExpect(piecewise[i].Index == want[i].Index, "the pieces give another candidate or rank");
  }
  // Definitions are numbered from 1, as in Candidate::Index. Each one is explained, also those
  // that are not candidates.
  for (size_t d = 1; d <= package.Definitions.size(); ++d) {
    const Explanation e = Explain(package, static_cast<int32_t>(d), file, scan);
    ExplainScan explain;
    at = std::min<size_t>(file.size(), 2048);
    BeginExplain(package, static_cast<int32_t>(d), file.substr(0, at), scan, explain);
    while (at < file.size() && ExplainWants(explain) > 0) {
      // Sizes run from 1 to 13 and depend on the definition, so strings are split at different
      // places.
      const size_t n = std::min<size_t>(file.size() - at, 1 + d % 13);
      FeedExplain(explain, file.substr(at, n));
      at += n;
    }
    const Explanation parts = FinishExplain(explain);
    // The equal sizes checked here make the indexing of parts.Strings below valid.
    FuzzExpect(parts.Candidate == e.Candidate && parts.Strings.size() == e.Strings.size(),
               "the explanation in pieces disagrees");
    for (size_t i = 0; i < e.Strings.size(); ++i) {
      FuzzExpect(parts.Strings[i].Offset == e.Strings[i].Offset,
                 "the explanation in pieces finds a string elsewhere");
    }
    bool listed = false;
    for (const Candidate& c : want) listed = listed || c.Index == static_cast<int32_t>(d);
    FuzzExpect(e.Candidate == listed, "the explanation disagrees");
  }
  return 0;
}
