// The reader over arbitrary bytes. Besides the sanitizers' checks, every input is read a
// second time by a plain step-by-step model built from the text rules, and both must give the
// same table, count and line numbers; a table that the read must leave alone is checked to be
// left alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "models.h"
#include "reader/reader.h"
#include "text/text.h"

namespace polderix {
namespace {

void CheckValues(const ElementTable& table) {
  for (size_t i = 0; i < table.Values.size(); ++i) {
    const std::string& v = table.Values[i];
    FuzzExpect(!v.empty(), "empty value");
    FuzzExpect(v.find_first_of("<>\t") == std::string::npos, "value holds < > or tab", v);
    FuzzExpect(v.front() != ' ', "value begins with a space", v);
    FuzzExpect(v.back() != ' ' && v.back() != '\0', "value ends with a space or zero", v);
    const std::string& p = table.Paths[i];
    FuzzExpect(p.empty() || p.front() == '\\', "path does not begin with a backslash", p);
  }
}

bool SameTable(const ElementTable& a, const ElementTable& b) {
  return a.Paths == b.Paths && a.Values == b.Values;
}

}  // namespace
}  // namespace polderix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // A table that still holds an earlier file's entries, as in a run.
  ElementTable earlier;
  earlier.Paths = {"\\Vesk\\Info\\FileType", "\\Vesk\\Info\\Ext"};
  earlier.Values = {"earlier", "ERL"};
  const std::vector<int32_t> earlierLines = {3, 4};

  ElementTable plain = earlier;
  const int32_t n = ParseDefinition(bytes, plain);

  ElementTable withLines = earlier;
  std::vector<int32_t> lines = earlierLines;
  const int32_t n2 = ParseDefinition(bytes, withLines, &lines);

  ElementTable model = earlier;
  std::vector<int32_t> modelLines = earlierLines;
  const int32_t expected = ModelParse(bytes, model, modelLines);

  FuzzExpect(n == expected, "entry count differs from the model", std::to_string(n));
  FuzzExpect(n2 == n, "count with line numbers differs");
  FuzzExpect(SameTable(plain, model), "table differs from the model");
  FuzzExpect(SameTable(withLines, model), "table with line numbers differs from the model");
  FuzzExpect(lines == modelLines, "line numbers differ from the model");
  FuzzExpect(plain.Paths.size() == plain.Values.size(), "lists of unequal length");
  if (n > 0) CheckValues(plain);
  return 0;
}
