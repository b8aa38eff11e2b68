// The reader followed by the encoder, in full and in strip mode, on two inputs at once. Every DEF
// chunk must pass the package's structural check, and so must a package assembled from them; the
// chunk and the console output must match a plain step-by-step model of the encoder, except where a
// value, a pattern or a count overflows its 16-bit field or a position is negative (what the
// encoder does then is its own choice, so only the structure is checked there).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "driver/console.h"
#include "fuzz_common.h"
#include "models.h"
#include "package/assembly.h"
#include "package/check.h"
#include "package/encoder.h"
#include "package/format.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {
namespace {

// A name with a blank, quotes and a byte above 127, as a directory may hold.
const std::string kFileName = "f \"q\" '\xE9'.vesk.xml";

void CheckStructure(const Result& check, std::string_view what) {
  if (!check) {
    FuzzFault(std::string(what).c_str(),
              check.Message + " at offset " + std::to_string(check.Offset));
  }
}

// What the run shows for the definition, as a capture sees it (no cursor moves), and the
// number of key waits.
std::string Screen(const std::string& name, const DefinitionNotes& notes, int& waits) {
  std::string out;
  if (notes.Unparsable) out += "* Warn: Unable to parse file " + name + "\r\n";
  if (!notes.NoDefinition.empty()) out += notes.NoDefinition + "\r\n";
  if (notes.HasProgress) out += (notes.Progress + Spaces(ProgressWidth)).substr(0, ProgressWidth);
  for (const std::string& line : notes.Warnings) out += line + "\r\n";
  waits = notes.KeyWait ? 1 : 0;
  if (notes.TooLarge) out += "* Warn: Field too large in " + name + "\r\n";
  return out;
}

// Reads and encodes the bytes in full and in strip mode and compares each result with the
// model.
void CheckOne(std::string_view bytes) {
  ElementTable table;
  const int32_t n = ParseDefinition(bytes, table);
  std::string chunks;
  for (bool strip : {false, true}) {
    const EncodedDefinition encoded =
        EncodeDefinition(kFileName, table, n, strip ? StripMode::On : StripMode::Off);
    const std::string& chunk = encoded.Chunk;
    int waits = 0;
    const std::string sink = Screen(kFileName, encoded.Notes, waits);
    CheckStructure(CheckDefChunk(chunk), "DEF chunk fails the structural check");
    FuzzExpect(n != 0 || chunk == EmptyDefChunk, "unreadable file without the empty chunk");

    const Model model = ModelEncode(kFileName, table, n, strip);
    if (!model.ownChoice) {
      FuzzExpect(chunk == model.chunk, "DEF chunk differs from the model");
      FuzzExpect(sink == model.output, "console output differs from the model", sink);
      FuzzExpect(waits == model.waits, "key waits differ from the model");
    } else {
      // Whatever the encoder does with such a definition, it says so in warning lines only.
      // Such a definition has a file type, so the progress field comes first.
      const std::string progress = model.output.substr(0, ProgressWidth);
      FuzzExpect(sink.compare(0, progress.size(), progress) == 0, "progress field", sink);
      std::string_view out = std::string_view(sink).substr(progress.size());
      while (!out.empty()) {
        FuzzExpect(out.substr(0, 8) == "* Warn: ", "console output is not a warning", sink);
        const size_t end = out.find("\r\n");
        FuzzExpect(end != std::string_view::npos, "warning without a line end", sink);
        out.remove_prefix(end + 2);
      }
    }
    chunks += chunk;
  }
  CheckStructure(CheckPackage(AssemblePackage(chunks, 2)), "package fails the structural check");
}

}  // namespace
}  // namespace polderix

// The whole input on one thread and, at the same time, its second half on another: the
// reader and the encoder share nothing between calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::thread other(CheckOne, bytes.substr(size / 2));
  CheckOne(bytes);
  other.join();
  return 0;
}
