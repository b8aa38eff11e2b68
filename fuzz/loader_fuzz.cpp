// The package loader over arbitrary bytes: no read outside them, no allocation beyond what
// they can hold (the sanitizers and the fuzzer's memory limit catch both). What it accepts
// re-encodes to the same bytes, and it accepts exactly what the structural check accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "package/check.h"
#include "package/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LoadedPackage package;
  const Result loaded = LoadPackage(bytes, package);
  const Result check = CheckPackage(bytes);
  FuzzExpect(static_cast<bool>(loaded) == static_cast<bool>(check),
             "the loader and the structural check disagree",
             loaded ? check.Message : loaded.Message);
  if (loaded) {
    FuzzExpect(EncodePackage(package) == bytes, "re-encoded package differs");
  } else {
    FuzzExpect(loaded.Offset >= 0 && static_cast<uint64_t>(loaded.Offset) <= size,
               "fault offset outside the bytes", loaded.Message);
    FuzzExpect(!loaded.Message.empty(), "fault without a message");
    FuzzExpect(package.Definitions.empty(), "definitions of a rejected package");
  }
  return 0;
}
