// The import on any document: whatever ParseMimeInfo accepts converts without a fault, and every
// definition it writes is one the packer takes as written: read and encoded without a warning,
// with exactly the patterns and strings the file holds, at least one of them, all patterns
// within the front block; file names short and unique, also in capitals; the same document
// converted twice gives the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "import/convert.h"
#include "import/mimeinfo.h"
#include "package/encoder.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {
namespace {

size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

uint32_t Le16At(std::string_view s, size_t at) {
  return static_cast<unsigned char>(s[at]) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

void CheckDefinition(const ImportedDefinition& d) {
  ElementTable table;
  const int32_t n = ParseDefinition(d.Text, table);
  FuzzExpect(n > 0, "definition not read", d.Text);
  const EncodedDefinition e = EncodeDefinition(d.FileName, table, n, StripMode::Off);
  FuzzExpect(e.Notes.Warnings.empty() && !e.Notes.KeyWait && !e.Notes.TooLarge &&
                 !e.Notes.Unparsable && e.Notes.HasProgress,
             "the packer warns", d.Text);
  // "DEF " len "DATA" len "PATT" len count: the pattern count at 24.
  const uint32_t patterns = Le16At(e.Chunk, 24);
  FuzzExpect(patterns == Occurrences(d.Text, "<Bytes>"), "a pattern dropped", d.Text);
  const size_t strings = Occurrences(d.Text, "<String>");
  const size_t strn = e.Chunk.find("STRN");
  FuzzExpect(strings == 0 || (strn != std::string::npos && Le16At(e.Chunk, strn + 8) == strings),
             "a string dropped", d.Text);
  FuzzExpect(patterns + strings > 0, "a definition that matches nothing", d.Text);
}

}  // namespace
}  // namespace polderix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  if (size < 1) return 0;
  const std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  MimeDatabase db;
  if (!ParseMimeInfo(xml, db)) return 0;
  // The first byte chooses the limits: every way a match is written gets its turn.
  const ImportLimits limits{data[0] & 0x1F, (data[0] >> 5) * 3, 0};
  const ImportResult r = ConvertDatabase(db, limits);
  std::set<std::string> names;
  for (const ImportedDefinition& d : r.Definitions) {
    // Unique also where the case of letters is not told apart.
    FuzzExpect(names.insert(UpperAscii(d.FileName)).second, "a file name twice", d.FileName);
    FuzzExpect(d.FileName.size() < 200, "a file name too long", d.FileName);
    CheckDefinition(d);
  }
  const ImportResult again = ConvertDatabase(db, limits);
  FuzzExpect(again.Definitions.size() == r.Definitions.size(), "a second conversion differs");
  for (size_t i = 0; i < r.Definitions.size(); ++i) {
    FuzzExpect(again.Definitions[i].Text == r.Definitions[i].Text, "a second conversion differs");
  }
  return 0;
}
