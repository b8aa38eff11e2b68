// ParseNumber followed by RoundToInt over arbitrary text: no undefined behaviour for any text
// (huge exponents, long digit runs, 64-bit radix overflow), and the same results as a plain
// model of the two rules. The first eight bytes are also taken as a double of their own and
// rounded under every rounding mode of the process, which must not change the result.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "models.h"
#include "text/text.h"

namespace polderix {
namespace {

std::string Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return std::to_string(u);
}

}  // namespace
}  // namespace polderix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const double x = ParseNumber(text);
  const double expected = ModelParseNumber(text);
  FuzzExpect(x == expected, "ParseNumber differs from the model", text);
  FuzzExpect(RoundToInt(x) == ModelRoundToInt(expected), "RoundToInt of the text", text);

  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    const int32_t want = ModelRoundToInt(raw);
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      std::fesetround(mode);
      const int32_t got = RoundToInt(raw);
      std::fesetround(FE_TONEAREST);
      FuzzExpect(got == want, "RoundToInt of a raw double", Bits(raw));
    }
  }
  return 0;
}
