// The last resort by name: which definitions a name finds, by the kind of the bytes.
#include "identify/extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace polderix {
namespace {

LoadedDefinition Def(const std::string& ext, const std::string& mime, bool pattern = false) {
  LoadedDefinition d;
  d.Info.push_back({"TYPE", ext + " file"});
  d.Info.push_back({"EXT ", ext});
  if (!mime.empty()) d.Info.push_back({"MIME", mime});
  if (pattern)
    d.Patterns.push_back({0,
                          "\x7F"
                          "ELF"});
  return d;
}

TEST(TextMime, TextTypesAndTheListedOthers) {
  const struct {
    const char* Mime;
    bool Text;
  } cases[] = {
      {"text/plain", true},
      {"TEXT/X-C", true},
      {"image/svg+xml", true},
      {"application/ld+json", true},
      {"application/json", true},
      {"application/javascript", true},
      {"application/xml", true},
      {"application/x-shellscript", true},
      {"application/x-php", true},
      {"application/octet-stream", false},
      {"application/x-sharedlib", false},
      {"application/jsonx", false},
      {"image/png", false},
      {"texts/plain", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TextMime(c.Mime), c.Text) << c.Mime;
}

// Given no candidate by content, the name finds only the definitions whose MIME type is of the
// kind the bytes are; one without a MIME type is found either way.
TEST(RankByName, TakesOnlyDefinitionsOfTheBytesKind) {
  LoadedPackage package;
  package.Definitions = {
      Def("SO", "application/x-sharedlib", true),   // 1
      Def("SO", "text/x-linker-script"),            // 2
      Def("BC", "application/octet-stream", true),  // 3
      Def("JSON", "application/json"),              // 4
      Def("DAT", ""),                               // 5
      Def("SVG", "image/svg+xml"),                  // 6
  };
  const ExtensionIndex names = BuildExtensionIndex(package);
  const struct {
    const char* Name;
    FallbackKind Bytes;
    std::vector<int32_t> Found;
  } cases[] = {
      {"libc.so", FallbackKind::Data, {1}}, {"libc.so", FallbackKind::Text, {2}},
      {"x.bc", FallbackKind::Data, {3}},    {"x.bc", FallbackKind::Text, {}},
      {"a.json", FallbackKind::Text, {4}},  {"a.json", FallbackKind::Data, {}},
      {"a.dat", FallbackKind::Text, {5}},   {"a.dat", FallbackKind::Data, {5}},
      {"p.svg", FallbackKind::Text, {6}},   {"a.json", FallbackKind::Empty, {}},
  };
  for (const auto& c : cases) {
    std::vector<Candidate> candidates;
    std::string warning = "left over";
    RankByName(names, c.Name, c.Bytes, candidates, warning);
    std::vector<int32_t> found;
    for (const Candidate& k : candidates) {
      EXPECT_EQ(k.Basis, CandidateBasis::Extension) << c.Name;
      found.push_back(k.Index);
    }
    EXPECT_EQ(found, c.Found) << c.Name << " " << static_cast<int>(c.Bytes);
    EXPECT_EQ(warning, "") << c.Name;
  }
}

}  // namespace
}  // namespace polderix
