#include "text/options.h"

namespace polderix {

namespace {

const OptionForm* FindLong(std::span<const OptionForm> forms, std::string_view name) {
  for (const OptionForm& form : forms) {
    if (!form.Long.empty() && form.Long == name) return &form;
  }
  return nullptr;
}

const OptionForm* FindShort(std::span<const OptionForm> forms, char letter) {
  for (const OptionForm& form : forms) {
    if (form.Short != 0 && form.Short == letter) return &form;
  }
  return nullptr;
}

}  // namespace

std::vector<Argument> ParseArguments(const std::vector<std::string>& parameters,
                                     std::span<const OptionForm> forms) {
  std::vector<Argument> arguments;
  bool options = true;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    if (!options || p.size() < 2 || p[0] != '-') {
      arguments.push_back({ArgumentKind::Operand, 0, {}, p, p});
      continue;
    }
    if (p == "--") {
      options = false;
      continue;
    }
    if (p[1] == '-') {
      const size_t eq = p.find('=');
      Argument a{ArgumentKind::Option, 0, p.substr(0, eq), {}, p};
      const OptionForm* form = FindLong(forms, a.Name);
      if (form == nullptr) {
        a.Kind = ArgumentKind::UnknownOption;
      } else {
        a.Id = form->Id;
        if (eq != std::string::npos) {
          if (form->TakesValue) {
            a.Value = p.substr(eq + 1);
          } else {
            a.Kind = ArgumentKind::UnwantedValue;
          }
        } else if (form->TakesValue) {
          if (i + 1 < parameters.size()) {
            a.Value = parameters[++i];
          } else {
            a.Kind = ArgumentKind::MissingValue;
          }
        }
      }
      const bool fault = a.Kind != ArgumentKind::Option;
      arguments.push_back(std::move(a));
      if (fault) return arguments;
      continue;
    }
    // Short options, several in one parameter; one that takes a value ends it.
    for (size_t k = 1; k < p.size(); ++k) {
      Argument a{ArgumentKind::Option, 0, std::string{'-', p[k]}, {}, p};
      const OptionForm* form = FindShort(forms, p[k]);
      if (form == nullptr) {
        a.Kind = ArgumentKind::UnknownOption;
        arguments.push_back(std::move(a));
        return arguments;
      }
      a.Id = form->Id;
      if (!form->TakesValue) {
        arguments.push_back(std::move(a));
        continue;
      }
      if (k + 1 < p.size()) {
        a.Value = p.substr(k + 1);
      } else if (i + 1 < parameters.size()) {
        a.Value = parameters[++i];
      } else {
        a.Kind = ArgumentKind::MissingValue;
        arguments.push_back(std::move(a));
        return arguments;
      }
      arguments.push_back(std::move(a));
      break;
    }
  }
  return arguments;
}

std::string ArgumentProblem(const Argument& fault) {
  const bool isLong = fault.Name.starts_with("--");
  switch (fault.Kind) {
    case ArgumentKind::UnknownOption:
      if (isLong) return "unrecognized option '" + fault.Parameter + "'";
      return "invalid option -- '" + fault.Name.substr(1) + "'";
    case ArgumentKind::MissingValue:
      if (isLong) return "option '" + fault.Name + "' requires an argument";
      return "option requires an argument -- '" + fault.Name.substr(1) + "'";
    case ArgumentKind::UnwantedValue:
      return "option '" + fault.Name + "' doesn't allow an argument";
    case ArgumentKind::Operand:
    case ArgumentKind::Option:
      break;
  }
  return {};
}

}  // namespace polderix
