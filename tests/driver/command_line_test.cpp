#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace polderix {
namespace {

TEST(MakeParamLine, JoinsWithOneBlank) {
  EXPECT_EQ(MakeParamLine({}), "");
  EXPECT_EQ(MakeParamLine({"-s"}), "-s");
  EXPECT_EQ(MakeParamLine({"-s", "-x", ""}), "-s -x ");
  EXPECT_EQ(MakeParamLine({"a b", "\"c\""}), "a b \"c\"");
}

// Every parameter NextArg delivers from a line, in order, until it gives the empty one, and
// what is left of the line then.
std::vector<std::string> SplitAll(std::string line, std::string* rest = nullptr) {
  std::vector<std::string> args;
  for (int guard = 0; guard < 100; ++guard) {
    std::string arg = NextArg(line);
    if (arg.empty()) break;
    args.push_back(arg);
  }
  if (rest != nullptr) *rest = line;
  return args;
}

struct SplitCase {
  std::string line;
  std::vector<std::string> args;
};

TEST(NextArg, SplitsLinesAsTheQuotingRulesSay) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"-s", {"-s"}},
      {"  -s\t-x  ", {"-s", "-x"}},
      {"-s\t\t -x", {"-s", "-x"}},
      // A quote inside an unquoted parameter stays.
      {"a\"b c", {"a\"b", "c"}},
      {"-s\"", {"-s\""}},
      // A quoted parameter keeps its blanks and tabs and loses both quotes.
      {"\"a b\tc\" d", {"a b\tc", "d"}},
      {"\"-s\"", {"-s"}},
      // The next parameter starts right behind the closing quote.
      {"\"a\"b", {"a", "b"}},
      // Without a closing quote the parameter runs to the end of the line.
      {"\"a b", {"a b"}},
      {"\"a b  ", {"a b"}},
      // Two quotes alone make an empty parameter, which ends the splitting.
      {"\"\" -s", {}},
      {"-s \"\" -x", {"-s"}},
      // A quoted text that holds only blanks is not empty.
      {"\" \" -s", {" ", "-s"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitAll(c.line), c.args) << "line [" << c.line << "]";
  }
}

TEST(NextArg, ConsumesOnlyWhatItTakes) {
  std::string line = "  one  two three";
  EXPECT_EQ(NextArg(line), "one");
  EXPECT_EQ(line, " two three");
  EXPECT_EQ(NextArg(line), "two");
  EXPECT_EQ(line, "three");
  EXPECT_EQ(NextArg(line), "three");
  EXPECT_EQ(line, "");
  EXPECT_EQ(NextArg(line), "");

  std::string quoted = "\"a b\" c";
  EXPECT_EQ(NextArg(quoted), "a b");
  EXPECT_EQ(quoted, " c");

  // The empty parameter of two quotes leaves the rest unexamined.
  std::string empty = "\"\" -x";
  EXPECT_EQ(NextArg(empty), "");
  EXPECT_EQ(empty, " -x");
}

struct ParamCase {
  std::vector<std::string> parameters;
  ParamOutcome outcome;
  bool strip;
  std::string illegal;
};

TEST(TakeParameters, AppliesTheParameterRulesInOrder) {
  using O = ParamOutcome;
  const ParamCase cases[] = {
      {{}, O::Run, false, ""},
      {{"-s"}, O::Run, true, ""},
      {{"-S"}, O::Run, true, ""},
      {{"-s", "-S"}, O::Run, true, ""},
      // One parameter holding a blank becomes two.
      {{"-s -s"}, O::Run, true, ""},
      {{"\"-s\""}, O::Run, true, ""},
      // Help keys in any case, and bar-joined keys that stand side by side in the key list.
      {{"-?"}, O::Help, false, ""},
      {{"-h"}, O::Help, false, ""},
      {{"-H"}, O::Help, false, ""},
      {{"-help"}, O::Help, false, ""},
      {{"-HELP"}, O::Help, false, ""},
      {{"-Help"}, O::Help, false, ""},
      {{"-?|-h"}, O::Help, false, ""},
      {{"-H|-HELP"}, O::Help, false, ""},
      {{"-?|-H|-HELP"}, O::Help, false, ""},
      {{"-s", "-?"}, O::Help, false, ""},
      // Anything else is illegal, shown as NextArg returned it.
      {{"-?|-HELP"}, O::Illegal, false, "-?|-HELP"},
      {{"?|-H"}, O::Illegal, false, "?|-H"},
      {{"-sx"}, O::Illegal, false, "-sx"},
      {{"-strip"}, O::Illegal, false, "-strip"},
      {{"s"}, O::Illegal, false, "s"},
      {{"/s"}, O::Illegal, false, "/s"},
      {{"--s"}, O::Illegal, false, "--s"},
      {{"-he"}, O::Illegal, false, "-he"},
      {{"-hel"}, O::Illegal, false, "-hel"},
      {{"help"}, O::Illegal, false, "help"},
      {{"/?"}, O::Illegal, false, "/?"},
      {{"?"}, O::Illegal, false, "?"},
      {{"-"}, O::Illegal, false, "-"},
      {{"|"}, O::Illegal, false, "|"},
      {{"-s|-h"}, O::Illegal, false, "-s|-h"},
      {{"-Sx"}, O::Illegal, false, "-Sx"},
      // The first help request or illegal parameter ends the rules at once.
      {{"-s", "-x"}, O::Illegal, true, "-x"},
      {{"-x", "-?"}, O::Illegal, false, "-x"},
      {{"-?", "-x"}, O::Help, false, ""},
      // A quoted illegal parameter is shown without its quotes, blanks kept.
      {{"\"-x y\""}, O::Illegal, false, "-x y"},
      {{"\"-Xy"}, O::Illegal, false, "-Xy"},
      // An empty parameter ends the loop: what follows is never examined.
      {{"\"\"", "-x"}, O::Run, false, ""},
      {{"-s", "\"\"", "-?"}, O::Run, true, ""},
      {{"", "-x"}, O::Illegal, false, "-x"},
  };
  for (const ParamCase& c : cases) {
    std::string line = MakeParamLine(c.parameters);
    ParamResult r = TakeParameters(line);
    EXPECT_EQ(r.Outcome, c.outcome) << "line [" << line << "]";
    if (c.outcome == O::Run) {
      EXPECT_EQ(r.StripMode, c.strip) << "line [" << line << "]";
    }
    EXPECT_EQ(r.Illegal, c.illegal) << "line [" << line << "]";
  }
}

}  // namespace
}  // namespace polderix
