#include "identify/package_file.h"

#include "package/format.h"
#include "platform/platform.h"

namespace polderix {

namespace {

// "RIFF", the chunk's length and "VESK": what the first read takes.
constexpr size_t kPackageHeader = 12;

}  // namespace

PackageChoice ChoosePackage(const std::string* named, const PackagePlaces& places) {
  if (named != nullptr) return {true, *named, PackageSource::Named};
  if (!places.Environment.empty()) {
    return {true, places.Environment, PackageSource::Environment};
  }
  std::string beside;
  const size_t slash = places.Executable.find_last_of("/\\");
  if (slash != std::string::npos) {
    beside =
        places.Executable.substr(0, slash) + "/../share/polderix/" + std::string(PackageFileName);
  }
  const struct {
    std::string Path;
    PackageSource Source;
  } tries[] = {
      {std::string(PackageFileName), PackageSource::CurrentDirectory},
      {places.System, PackageSource::System},
      {beside, PackageSource::BesideProgram},
      {places.Installed, PackageSource::Installed},
  };
  for (const auto& t : tries) {
    if (!t.Path.empty() && PathExists(t.Path)) return {true, t.Path, t.Source};
  }
  return {};
}

std::string_view PackageSourceName(PackageSource source) {
  switch (source) {
    case PackageSource::Named:
      return "-p";
    case PackageSource::Environment:
      return "POLDERIX_PACKAGE";
    case PackageSource::CurrentDirectory:
      return "the current directory";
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
  if (!read.Ok) {
    result.Fault = read.Kind;
    result.Problem = std::move(read.Message);
    return result;
  }
  result.Size = size;
  result.Package = LoadPackageHead(bytes, size, records);
  if (result.Package.OutOfMemory()) {
    result.Fault = PackageFault::OutOfMemory;
    result.Problem = "out of memory";
  } else if (!result.Package.Ok) {
    result.Fault = PackageFault::Invalid;
    result.Offset = result.Package.Offset;
    result.Message = result.Package.Message;
    result.Problem = "invalid package: " + std::to_string(result.Offset) + ": " + result.Message;
  }
  return result;
}

}  // namespace polderix
