#include "driver/command_line.h"

#include "text/text.h"

namespace polderix {

namespace {

constexpr std::string_view kHelpKeys = "|-?|-H|-HELP|";
constexpr std::string_view kStripOption = "-S";
constexpr std::string_view kTabAndBlank = "\t ";
constexpr std::string_view kQuote = "\"";

}  // namespace

std::string MakeParamLine(const std::vector<std::string>& parameters) {
  std::string line;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) line += ' ';
    line += parameters[i];
  }
  return line;
}

std::string NextArg(std::string& paramLine) {
  paramLine = TrimAny(paramLine, kTabAndBlank);
  std::string_view delimiters = kTabAndBlank;
  if (CharCodeAt(paramLine, 1) == '"') {
    delimiters = kQuote;
    paramLine = MidOf(paramLine, 2, -1);
  }
  int32_t k = FindAnyChar(1, paramLine, delimiters);
  if (k == 0) k = Length(paramLine);
  std::string result = TrimRightAny(LeftOf(paramLine, k), delimiters);
  paramLine = MidOf(paramLine, k + 1, -1);
  return result;
}

ParamResult TakeParameters(std::string paramLine) {
  ParamResult result;
  for (;;) {
    std::string p = NextArg(paramLine);
    if (p.empty()) break;
    std::string upper = UpperAscii(p);
    if (FindText(1, kHelpKeys, "|" + upper + "|") >= 1) {
      result.Outcome = ParamOutcome::Help;
      return result;
    }
    if (CompareText(LeftOf(upper, 3), kStripOption) == 0) {
      result.StripMode = true;
      continue;
    }
    result.Outcome = ParamOutcome::Illegal;
    result.Illegal = p;
    return result;
  }
  return result;
}

}  // namespace polderix
