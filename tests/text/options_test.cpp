#include "text/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace polderix {
namespace {

enum : int32_t { kJson, kScan, kJobs, kRecursive, kBrief, kPackage };

constexpr OptionForm kForms[] = {
    {kJson, 0, "--json", false},     {kScan, 0, "--scan", true},
    {kJobs, 'j', "", true},          {kRecursive, 'r', "", false},
    {kBrief, 'b', "--brief", false}, {kPackage, 'p', "--package", true},
};
const char* const kLabels[] = {"json", "scan", "jobs", "recursive", "brief", "package"};

// The arguments in one line: an operand in <>, an option by what it is (its value in []),
// and a fault as "!" and its words.
std::string Shown(const std::vector<Argument>& arguments) {
  std::string out;
  for (const Argument& a : arguments) {
    if (!out.empty()) out += ' ';
    switch (a.Kind) {
      case ArgumentKind::Operand:
        out += "<" + a.Value + ">";
        break;
      case ArgumentKind::Option:
        out += kLabels[a.Id];
        if (kForms[a.Id].TakesValue) {
          out += "[" + a.Value + "]";
        } else {
          EXPECT_EQ(a.Value, "") << a.Parameter;
        }
        break;
      default:
        out += "!" + ArgumentProblem(a);
        break;
    }
  }
  return out;
}

TEST(ParseArguments, EveryFormOfTheCommandLine) {
  struct Case {
    std::vector<std::string> parameters;
    std::string shown;
  };
  const std::vector<std::pair<const char*, std::vector<Case>>> groups = {
      {"values attached and detached, a value that looks like an option",
       {{{"-j2", "--scan=10", "--scan", "11", "-j", "3"}, "jobs[2] scan[10] scan[11] jobs[3]"},
        {{"-p", "a", "--package=b", "--package", "c"}, "package[a] package[b] package[c]"},
        {{"--scan", "-1", "-j", "--", "-p", "-r"}, "scan[-1] jobs[--] package[-r]"},
        {{"--scan==x"}, "scan[=x]"}}},
      {"an empty value is a value",
       {{{"--scan=", "-j", "", "--package", ""}, "scan[] jobs[] package[]"},
        {{"--json="}, "!option '--json' doesn't allow an argument"}}},
      {"operands anywhere, and -- ends the options",
       {{{"a", "-r", "b", "-", ""}, "<a> recursive <b> <-> <>"},
        {{"--", "-j", "--scan", "--"}, "<-j> <--scan> <-->"},
        {{"-r", "--", "-r"}, "recursive <-r>"}}},
      {"short options in clusters: one that takes a value ends it",
       {{{"-rb"}, "recursive brief"},
        {{"-rj2b"}, "recursive jobs[2b]"},
        {{"-brj", "4", "x"}, "brief recursive jobs[4] <x>"}}},
      {"an unknown option ends the list",
       {{{"x", "--bogus", "y"}, "<x> !unrecognized option '--bogus'"},
        {{"--bogus=1"}, "!unrecognized option '--bogus=1'"},
        {{"--jso", "--JSON", "--brief"}, "!unrecognized option '--jso'"},
        {{"-rxj2"}, "recursive !invalid option -- 'x'"},
        {{"-s"}, "!invalid option -- 's'"}}},
      {"a value missing at the end",
       {{{"-j"}, "!option requires an argument -- 'j'"},
        {{"-rj"}, "recursive !option requires an argument -- 'j'"},
        {{"x", "--scan"}, "<x> !option '--scan' requires an argument"},
        {{"--package"}, "!option '--package' requires an argument"}}},
      {"a value given to an option that takes none",
       {{{"--brief=yes", "-r"}, "!option '--brief' doesn't allow an argument"}}},
  };
  for (const auto& [group, cases] : groups) {
    for (const Case& c : cases) {
      std::string line;
      for (const std::string& p : c.parameters) line += " '" + p + "'";
      EXPECT_EQ(Shown(ParseArguments(c.parameters, kForms)), c.shown) << group << ":" << line;
    }
  }
}

// A fault names the option as written and keeps the whole parameter it came from.
TEST(ParseArguments, FaultsNameTheOptionAsWritten) {
  const std::vector<Argument> a = ParseArguments({"-rbx9"}, kForms);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2].Kind, ArgumentKind::UnknownOption);
  EXPECT_EQ(a[2].Name, "-x");
  EXPECT_EQ(a[2].Parameter, "-rbx9");
  const std::vector<Argument> b = ParseArguments({"--json=1"}, kForms);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Kind, ArgumentKind::UnwantedValue);
  EXPECT_EQ(b[0].Id, kJson);
  EXPECT_EQ(b[0].Name, "--json");
}

}  // namespace
}  // namespace polderix
