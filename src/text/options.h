// The command line of the programs other than polderix, read the ordinary Unix way: short
// options "-j 2", "-j2" and clusters "-rj2"; long options "--scan 10" and "--scan=10"; options
// and operands in any order; "--" ends the options, and "-" is an operand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

// One option a program knows.
struct OptionForm {
  int32_t Id = 0;         // what the program calls it
  char Short = 0;         // its letter, 0 for none
  std::string_view Long;  // "--name", empty for none
  bool TakesValue = false;
};

enum class ArgumentKind : uint8_t {
  Operand,        // Value is the operand
  Option,         // a known option, Value its value when it takes one
  UnknownOption,  // an option that is none of the program's
  MissingValue,   // an option that takes a value, last on the line without one
  UnwantedValue,  // "--name=..." of an option that takes none
};

struct Argument {
  ArgumentKind Kind = ArgumentKind::Operand;
  int32_t Id = 0;         // the option's Id (Option, MissingValue, UnwantedValue)
  std::string Name;       // the option as written: "-j" or "--scan" (before any "=")
  std::string Value;      // the option's value or the operand; an empty value is a value
  std::string Parameter;  // the whole parameter it came from
};

// The arguments of parameters (without the program's name) in order. A value is taken as it
// stands, empty too: the rest of a long option after "=", the rest of a short option's
// parameter when there is any, else the next parameter. The list ends at the first argument
// that is a fault (UnknownOption, MissingValue, UnwantedValue), which is its last.
std::vector<Argument> ParseArguments(const std::vector<std::string>& parameters,
                                     std::span<const OptionForm> forms);

// The words of a fault, as the usage error shows them: "unrecognized option '--bogus=1'",
// "invalid option -- 'x'", "option '--scan' requires an argument", "option requires an
// argument -- 'j'", "option '--json' doesn't allow an argument".
std::string ArgumentProblem(const Argument& fault);

}  // namespace polderix
