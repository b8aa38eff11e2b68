#include "identify/package_file.h"

#include <algorithm>
#include <new>

#include "package/format.h"
#include "platform/platform.h"

namespace polderix {

namespace {

// "RIFF", the chunk's length and "VESK": what the first read takes.
constexpr size_t kPackageHeader = 12;

}  // namespace

std::vector<std::string> SplitPackageList(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const size_t end = std::min(list.find(PackageListSeparator), list.size());
    if (end > 0) paths.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return paths;
}

namespace {

bool IsAbsolute(std::string_view path) {
#if defined(_WIN32)
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  if (!path.empty() && path[0] == '\\') return true;
#endif
  return !path.empty() && path[0] == '/';
}

}  // namespace

std::string UserPackagePath(std::string_view xdgDataHome, std::string_view home) {
  const std::string tail = "polderix/" + std::string(PackageFileName);
  if (IsAbsolute(xdgDataHome)) {
    return JoinPath(std::string(xdgDataHome), tail);
  }
  // A relative home would name a folder under the current directory, which is never looked at.
  if (!IsAbsolute(home)) return {};
  return JoinPath(JoinPath(std::string(home), ".local/share"), tail);
}

std::vector<PackageChoice> ChoosePackages(const std::vector<std::string>& named,
                                          const PackagePlaces& places) {
  std::vector<PackageChoice> chosen;
  for (const std::string& path : named) chosen.push_back({path, PackageSource::Named});
  if (!chosen.empty()) return chosen;
  for (std::string& path : SplitPackageList(places.Environment)) {
    chosen.push_back({std::move(path), PackageSource::Environment});
  }
  if (!chosen.empty()) return chosen;
  const auto there = [](const std::string& path) { return !path.empty() && PathExists(path); };
  if (there(places.User)) chosen.push_back({places.User, PackageSource::User});
  if (there(places.System)) chosen.push_back({places.System, PackageSource::System});
  if (!chosen.empty()) return chosen;
  std::string beside;
  const size_t slash = places.Executable.find_last_of("/\\");
  if (slash != std::string::npos) {
    beside =
        places.Executable.substr(0, slash) + "/../share/polderix/" + std::string(PackageFileName);
  }
  if (there(beside)) {
    chosen.push_back({beside, PackageSource::BesideProgram});
  } else if (there(places.Installed)) {
    chosen.push_back({places.Installed, PackageSource::Installed});
  }
  return chosen;
}

std::string_view PackageSourceName(PackageSource source) {
  switch (source) {
    case PackageSource::Named:
      return "-p";
    case PackageSource::Environment:
      return "POLDERIX_PACKAGE";
    case PackageSource::User:
      return "the user's package";
    case PackageSource::System:
      return "the system package";
    case PackageSource::BesideProgram:
      return "beside the program";
    case PackageSource::Installed:
      return "installed";
  }
  return {};
}

PackageFile OpenPackageFile(const std::string& path, InfoRecords records) {
  PackageFile result;
  result.Path = path;
  std::string bytes;
  uint64_t size = 0;
  Result read = ReadFileHeadOfSize(
      path, kPackageHeader,
      [](std::string_view head, uint64_t fileSize) -> size_t {
        const uint64_t need = PackageHeadNeeded(head, fileSize);
        return need > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(need);
      },
      bytes, size);
  if (!read) {
    result.Fault = read.Kind;
    result.Problem = std::move(read.Message);
    return result;
  }
  result.Size = size;
  const Result loaded = LoadPackageHead(bytes, size, result.Package, records);
  if (loaded.OutOfMemory()) {
    result.Fault = PackageFault::OutOfMemory;
    result.Problem = "out of memory";
  } else if (!loaded) {
    result.Fault = PackageFault::Invalid;
    result.Offset = loaded.Offset;
    result.Message = loaded.Message;
    result.Problem = "invalid package: " + std::to_string(result.Offset) + ": " + result.Message;
  }
  return result;
}

Result JoinPackages(std::vector<LoadedPackage>& parts, LoadedPackage& joined) {
  joined = LoadedPackage();
  Result result;
  if (parts.size() == 1) {
    joined = std::move(parts.front());
    parts.front() = LoadedPackage();
    return result;
  }
  size_t total = 0;
  for (const LoadedPackage& part : parts) total += part.Definitions.size();
  if (total > static_cast<size_t>(INT32_MAX)) {
    result.Fail(ErrorKind::Invalid, "more than " + std::to_string(INT32_MAX) + " definitions");
    return result;
  }
  try {
    joined.Definitions.reserve(total);
  } catch (const std::bad_alloc&) {
    result.Fail(ErrorKind::OutOfMemory, "out of memory");
    return result;
  }
  for (LoadedPackage& part : parts) {
    for (LoadedDefinition& d : part.Definitions) joined.Definitions.push_back(std::move(d));
    part = LoadedPackage();
  }
  return result;
}

}  // namespace polderix
