#include "inspect/inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "package/format.h"
#include "test_support.h"
#include "text/text.h"

namespace polderix {
namespace {

using test::Encode;
using test::Package;
using test::TempFolder;

struct Outcome {
  int Status = 0;
  std::string Out;
  std::string Err;
};

Outcome Inspect(const std::vector<std::string>& parameters) {
  Outcome run;
  run.Status = RunInspect(parameters, run.Out, run.Err);
  return run;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RunInspect, HelpAndVersion) {
  const Outcome help = Inspect({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage: polderix-inspect [--json] PACKAGE\n"
                           "  or:  polderix-inspect --lint [FOLDER]\n",
                           0),
            0u);
  EXPECT_EQ(help.Err, "");
  const Outcome version = Inspect({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.substr(0, version.Out.find('\n')), "polderix-inspect (Polderix) 1.12");
}

TEST(RunInspect, BadUsageExitsWithTwo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "missing package operand"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-x", "p.vsk"}, "unrecognized option '-x'"},
      {{"a.vsk", "b.vsk"}, "extra operand 'b.vsk'"},
      {{"--lint", "--json", "--sarif"}, "--json and --sarif cannot be combined"},
      {{"--sarif", "p.vsk"}, "--sarif needs --lint"},
      {{"--lint", "a", "b"}, "extra operand 'b'"},
  };
  for (const auto& [parameters, problem] : cases) {
    const Outcome run = Inspect(parameters);
    EXPECT_EQ(run.Status, 2) << problem;
    EXPECT_EQ(run.Out, "") << problem;
    EXPECT_EQ(run.Err, "polderix-inspect: " + problem +
                           "\nTry 'polderix-inspect --help' for more information.\n");
  }
}

// The worked example followed by an empty entry and a definition with every field.
std::string ShownPackage() {
  const ElementTable full = test::Table({{"\\Vesk\\Info\\FileType", "Full\x01"},
                                         {"\\Vesk\\Info\\Ext", "FUL"},
                                         {"\\Vesk\\Info\\Mime", "application/x-full"},
                                         {"\\Vesk\\Info\\ExtraInfo\\Tag", "-7"},
                                         {"\\Vesk\\Info\\User", "Someone"},
                                         {"\\Vesk\\Info\\ExtraInfo\\Rem", "say \"hi\"\\"},
                                         {"\\Vesk\\Info\\ExtraInfo\\RefURL", "https://x.example/"},
                                         {"\\Vesk\\General\\FileNum", "12"},
                                         {"\\Vesk\\Info\\E-Mail", "a@x.example"},
                                         {"\\Vesk\\Info\\Home", "https://y.example/\xE9"},
                                         {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "00ff"},
                                         {"\\Vesk\\FrontBlock\\Pattern\\Pos", "2046"}});
  return Package({Encode("example.vesk.xml", test::ExampleTable()), std::string(EmptyDefChunk),
                  Encode("full.vesk.xml", full)});
}

TEST(RunInspect, ShowsAValidPackage) {
  const TempFolder folder;
  const std::string bytes = ShownPackage();
  folder.Write("veskdefs.vsk", bytes);
  const Outcome run = Inspect({(folder.Path / "veskdefs.vsk").string()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "Definitions: 3\n"
            "Empty: 1\n"
            "Patterns: 2\n"
            "Strings: 1\n"
            "Size: " +
                std::to_string(bytes.size()) +
                " bytes\n"
                "\n"
                "Definition 1\n"
                "  File type:      Example format\n"
                "  Extension:      EXF\n"
                "  File name:      example.vesk.xml\n"
                "  File number:    3\n"
                "  Pattern:        0: 455846\n"
                "  String:         IT'S\n"
                "\n"
                "Definition 2 (empty)\n"
                "\n"
                "Definition 3\n"
                "  File type:      Full\\x01\n"
                "  Extension:      FUL\n"
                "  MIME type:      application/x-full\n"
                "  Tag:            -7\n"
                "  File name:      full.vesk.xml\n"
                "  User:           Someone\n"
                "  Remark:         say \"hi\"\\\n"
                "  Reference URL:  https://x.example/\n"
                "  File number:    12\n"
                "  E-mail:         a@x.example\n"
                "  Home page:      https://y.example/\xE9\n"
                "  Pattern:        2046: 00FF\n");
}

TEST(RunInspect, ShowsAValidPackageAsJson) {
  const TempFolder folder;
  const std::string bytes = ShownPackage();
  folder.Write("veskdefs.vsk", bytes);
  const Outcome run = Inspect({"--json", (folder.Path / "veskdefs.vsk").string()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "{\n"
            "  \"summary\": {\"definitions\": 3, \"empty\": 1, \"patterns\": 2, \"strings\": 1, "
            "\"size\": " +
                std::to_string(bytes.size()) +
                "},\n"
                "  \"definitions\": [\n"
                "    {\"index\": 1, \"empty\": false,\n"
                "      \"fileType\": \"Example format\",\n"
                "      \"extension\": \"EXF\",\n"
                "      \"fileName\": \"example.vesk.xml\",\n"
                "      \"fileNumber\": 3,\n"
                "      \"patterns\": [{\"position\": 0, \"bytes\": \"455846\"}],\n"
                "      \"strings\": [\"IT\\u0000S\"]},\n"
                "    {\"index\": 2, \"empty\": true},\n"
                "    {\"index\": 3, \"empty\": false,\n"
                "      \"fileType\": \"Full\\u0001\",\n"
                "      \"extension\": \"FUL\",\n"
                "      \"mimeType\": \"application/x-full\",\n"
                "      \"tag\": -7,\n"
                "      \"fileName\": \"full.vesk.xml\",\n"
                "      \"user\": \"Someone\",\n"
                "      \"remark\": \"say \\\"hi\\\"\\\\\",\n"
                "      \"referenceUrl\": \"https://x.example/\",\n"
                "      \"fileNumber\": 12,\n"
                "      \"email\": \"a@x.example\",\n"
                "      \"homePage\": \"https://y.example/\\u00E9\",\n"
                "      \"patterns\": [{\"position\": 2046, \"bytes\": \"00FF\"}],\n"
                "      \"strings\": []}\n"
                "  ]\n"
                "}\n");
  const Outcome none = Inspect({"--json", "--", (folder.Path / "veskdefs.vsk").string()});
  EXPECT_EQ(none.Out, run.Out);
}

// Just enough JSON to read the document back: objects (members in order), arrays, strings,
// integers and the two truth values.
struct Json {
  std::string Text;               // string; for a number or truth value, its spelling
  std::vector<std::string> Keys;  // an object's members: Keys[i] names Values[i]
  std::vector<Json> Values;
  std::vector<Json> Items;  // an array's items
  const Json* Get(std::string_view key) const {
    for (size_t i = 0; i < Keys.size(); ++i) {
      if (Keys[i] == key) return &Values[i];
    }
    return nullptr;
  }
};

bool ParseJson(std::string_view s, size_t& i, Json& out) {
  const auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
  };
  skip();
  if (i >= s.size()) return false;
  if (s[i] == '{' || s[i] == '[') {
    const bool object = s[i++] == '{';
    skip();
    if (i < s.size() && s[i] == (object ? '}' : ']')) return ++i, true;
    for (;;) {
      Json key;
      if (object) {
        if (!ParseJson(s, i, key)) return false;
        skip();
        if (i >= s.size() || s[i++] != ':') return false;
      }
      Json value;
      if (!ParseJson(s, i, value)) return false;
      if (object) {
        out.Keys.push_back(key.Text);
        out.Values.push_back(std::move(value));
      } else {
        out.Items.push_back(std::move(value));
      }
      skip();
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        continue;
      }
      return s[i++] == (object ? '}' : ']');
    }
  }
  if (s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] != '\\') {
        out.Text += s[i];
        continue;
      }
      if (++i >= s.size()) return false;
      if (s[i] == 'u') {
        if (i + 4 >= s.size()) return false;
        const unsigned long code = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
        if (code > 0xFF) return false;
        out.Text += static_cast<char>(code);
        i += 4;
      } else if (s[i] == '"' || s[i] == '\\' || s[i] == '/') {
        out.Text += s[i];
      } else {
        return false;
      }
    }
    return i++ < s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != '\n') {
    out.Text += s[i++];
  }
  return !out.Text.empty();
}

// A package rebuilt from the JSON document alone.
LoadedPackage FromJson(const Json& document) {
  static const std::pair<std::string_view, std::string_view> kKeys[] = {
      {"fileType", "TYPE"},   {"extension", "EXT "}, {"mimeType", "MIME"}, {"tag", "TAG "},
      {"fileName", "NAME"},   {"user", "USER"},      {"remark", "REM "},   {"referenceUrl", "RURL"},
      {"fileNumber", "FNUM"}, {"email", "MAIL"},     {"homePage", "HOME"}};
  LoadedPackage package;
  for (const Json& d : document.Get("definitions")->Items) {
    LoadedDefinition definition;
    definition.Empty = d.Get("empty")->Text == "true";
    for (size_t m = 0; m < d.Keys.size(); ++m) {
      const Json& value = d.Values[m];
      for (const auto& [name, tag] : kKeys) {
        if (d.Keys[m] != name) continue;
        definition.Info.push_back(
            {std::string(tag), tag == "TAG " || tag == "FNUM"
                                   ? Le32(static_cast<int32_t>(std::stol(value.Text)))
                                   : value.Text});
      }
    }
    if (const Json* patterns = d.Get("patterns")) {
      for (const Json& p : patterns->Items) {
        std::string bytes;
        const std::string& hex = p.Get("bytes")->Text;
        for (size_t k = 0; k + 1 < hex.size(); k += 2) {
          bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        }
        definition.Patterns.push_back({std::stoi(p.Get("position")->Text), bytes});
      }
    }
    if (const Json* strings = d.Get("strings")) {
      for (const Json& s : strings->Items) definition.Strings.push_back(s.Text);
    }
    package.Definitions.push_back(std::move(definition));
  }
  return package;
}

TEST(RunInspect, JsonRebuildsAnyPackageByteForByte) {
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  const ElementTable every = test::Table({{"\\Vesk\\Info\\FileType", allBytes},
                                          {"\\Vesk\\Info\\Ext", ""},
                                          {"\\Vesk\\Info\\ExtraInfo\\Tag", "-2147483648"},
                                          {"\\Vesk\\Info\\ExtraInfo\\Rem", allBytes},
                                          {"\\Vesk\\FrontBlock\\Pattern\\Bytes", "4"},
                                          {"\\Vesk\\FrontBlock\\Pattern\\Pos", "7"},
                                          {"\\Vesk\\GlobalStrings\\String", allBytes + "'"}});
  const TempFolder folder;
  for (const std::string& bytes :
       {ShownPackage(), Package({}), Package({Encode(allBytes, every)}),
        Package({std::string(EmptyDefChunk), Encode("s", every, true)})}) {
    folder.Write("p.vsk", bytes);
    const Outcome run = Inspect({"--json", (folder.Path / "p.vsk").string()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    Json document;
    size_t i = 0;
    ASSERT_TRUE(ParseJson(run.Out, i, document)) << run.Out;
    EXPECT_EQ(EncodePackage(FromJson(document)), bytes) << run.Out;
  }
}

TEST(RunInspect, InvalidOrUnreadablePackage) {
  const TempFolder folder;
  std::string bad = test::ExamplePackage();
  bad[20] = 2;
  folder.Write("bad.vsk", bad);
  const Outcome invalid = Inspect({(folder.Path / "bad.vsk").string()});
  EXPECT_EQ(invalid.Status, 1);
  EXPECT_EQ(invalid.Out, "");
  EXPECT_EQ(invalid.Err, "polderix-inspect: " + (folder.Path / "bad.vsk").string() +
                             ": offset 20: expected a definition count of 1 (the DEF chunks in "
                             "DEFS), found 2\n");
  EXPECT_EQ(Inspect({"--json", (folder.Path / "bad.vsk").string()}).Status, 1);

  // A missing file and a folder each said as polderix-identify says them.
  const std::pair<std::filesystem::path, std::string> unreadable[] = {
      {folder.Path / "missing.vsk", "no such file"}, {folder.Path, "not a regular file"}};
  for (const auto& [path, problem] : unreadable) {
    const Outcome run = Inspect({path.string()});
    EXPECT_EQ(run.Status, 2) << path;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "polderix-inspect: " + path.string() + ": " + problem + "\n");
  }
}

TEST(RunInspect, LintsAFolderAndChangesNothing) {
  const TempFolder folder;
  const std::string dir = folder.Path.string();
  folder.Write(
      "good.vesk.xml",
      test::Crlf({"<Vesk>", "<Info><FileType>T</FileType><Ext>t</Ext></Info>", "</Vesk>"}));
  folder.Write("notes.txt", "<Vesk>");
  const Outcome clean = Inspect({"--lint", dir});
  EXPECT_EQ(clean.Status, 0);
  EXPECT_EQ(clean.Out, "");
  EXPECT_EQ(clean.Err, "");

  folder.Write("bad.vesk.xml", test::Crlf({"<Vesk>", "<Info><FileType>T</FileType>",
                                           "<FileType>U</FileType></Info>", "</Vesk>"}));
#ifndef _WIN32
  std::filesystem::create_symlink("missing-target", folder.Path / "link.vesk.xml");
#endif
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path)) {
    before[entry.path().filename().string()] = entry.is_symlink() ? "link" : ReadFile(entry.path());
  }
  const Outcome found = Inspect({"--lint", dir});
  EXPECT_EQ(found.Status, 1);
  EXPECT_EQ(found.Err, "");
  std::vector<std::string> lines;
  std::istringstream out(found.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      dir +
      "/bad.vesk.xml:3: warning: second \"FileType\" ignored: the first one (line 2) is "
      "packed"};
#ifndef _WIN32
  expected.push_back(dir + "/link.vesk.xml:1: warning: cannot be read (no such file): packed empty");
#endif
  EXPECT_EQ(lines, expected);

  // Without a folder the current one is linted, and names stand alone.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path);
  const Outcome here = Inspect({"--lint"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(here.Status, 1);
  EXPECT_NE(("\n" + here.Out).find("\nbad.vesk.xml:3: warning: "), std::string::npos) << here.Out;
  EXPECT_EQ(std::filesystem::current_path(), cwd);

  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path)) {
    after[entry.path().filename().string()] = entry.is_symlink() ? "link" : ReadFile(entry.path());
  }
  EXPECT_EQ(after, before);
}

TEST(RunInspect, LintOfAnEmptyOrMissingFolder) {
  const TempFolder folder;
  const std::string dir = folder.Path.string();
  const Outcome empty = Inspect({"--lint", dir});
  EXPECT_EQ(empty.Status, 1);
  EXPECT_EQ(empty.Out,
            dir + ": warning: no definition file (*.vesk.xml): the packer writes no package\n");
  const Outcome missing = Inspect({"--lint", dir + "/nowhere"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Err, "polderix-inspect: " + dir + "/nowhere: no such file\n");
}

}  // namespace
}  // namespace polderix
