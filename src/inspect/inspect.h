// polderix-inspect: a package shown for a person or as JSON, and the command line around it
// and the lint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/loader.h"
#include "text/text.h"

namespace polderix {

inline constexpr std::string_view InspectProgram = "polderix-inspect";

// A loaded package (Ok) as text: the summary, then one block per definition. size is the
// package's length in bytes.
std::string ShowPackage(const LoadedPackage& package, uint64_t size);

// The same as one JSON document. Every byte of a text that is not printable ASCII, and the
// double quote and backslash, is escaped (JsonString of text/text.h), so each string's code
// points are exactly its bytes.
std::string PackageJson(const LoadedPackage& package, uint64_t size);

// The whole program: parameters in, exit status out (0 valid package or clean folder, 1
// invalid package or findings, 2 bad usage or a file or folder that cannot be read), with
// what goes to standard output and standard error.
int RunInspect(const std::vector<std::string>& parameters, std::string& out, std::string& err);

}  // namespace polderix
