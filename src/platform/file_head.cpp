// The head of a file by its path, the same on every system: each system's ReadFileAt opens the
// file and gives the read call. Windows never reports a dangling link.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/head.h"
#include "platform/platform.h"

namespace polderix {

namespace {

// The head of path, or of the entry path of dir when dir is set.
Result HeadOfSize(const DirectoryHandle& dir, const std::string& path, size_t first,
                  const std::function<size_t(std::string_view, uint64_t)>& more, std::string& bytes,
                  uint64_t& fileSize) {
  bytes.clear();
  fileSize = 0;
  Result outcome;
  const FileStatus status =
      ReadFileAt(dir, path, true, [&](const ReadSome& read, uint64_t reported) {
        std::function<size_t(std::string_view)> sized;
        if (more) sized = [&more, reported](std::string_view head) { return more(head, reported); };
        outcome = ReadHead(reported > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(reported), first,
                           sized, read, bytes);
        if (outcome) fileSize = reported;
      });
  switch (status.Kind) {
    case FileKind::Regular:
      break;
    case FileKind::Directory:
    case FileKind::Special:
      outcome.Fail(ErrorKind::NotRegular, "not a regular file");
      break;
    case FileKind::Missing:
      outcome.Fail(ErrorKind::NoSuchFile, "no such file");
      break;
    case FileKind::Dangling:
      outcome.Fail(ErrorKind::CannotRead, "dangling symbolic link");
      break;
    case FileKind::Loop:
    case FileKind::Link:
      outcome.Fail(ErrorKind::CannotRead, "symbolic link loop");
      break;
    case FileKind::Failed:
      outcome.Fail(ErrorKind::CannotOpen, "cannot be opened: " + status.Problem);
      break;
  }
  return outcome;
}

std::function<size_t(std::string_view, uint64_t)> Unsized(
    const std::function<size_t(std::string_view)>& more) {
  if (!more) return nullptr;
  return [&more](std::string_view head, uint64_t) { return more(head); };
}

}  // namespace

Result ReadFileHead(const std::string& path, size_t first,
                    const std::function<size_t(std::string_view)>& more, std::string& bytes) {
  uint64_t size = 0;
  return HeadOfSize(nullptr, path, first, Unsized(more), bytes, size);
}

Result ReadFileHeadOfSize(const std::string& path, size_t first,
                          const std::function<size_t(std::string_view, uint64_t)>& more,
                          std::string& bytes, uint64_t& size) {
  return HeadOfSize(nullptr, path, first, more, bytes, size);
}

Result ReadFileHeadAt(const DirectoryHandle& dir, const std::string& name, size_t first,
                      const std::function<size_t(std::string_view)>& more, std::string& bytes) {
  uint64_t size = 0;
  return HeadOfSize(dir, name, first, Unsized(more), bytes, size);
}

}  // namespace polderix
