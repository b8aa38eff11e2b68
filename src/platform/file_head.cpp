// The head of a file by its path, the same on every system: each system's ReadFileAt opens the
// file and gives the read call. Windows never reports a dangling link.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/head.h"
#include "platform/platform.h"

namespace polderix {

HeadOutcome ReadFileHead(const std::string& path, size_t first,
                         const std::function<size_t(std::string_view)>& more, std::string& bytes,
                         std::string& problem) {
  uint64_t size = 0;
  if (!more) return ReadFileHeadOfSize(path, first, nullptr, bytes, size, problem);
  return ReadFileHeadOfSize(
      path, first, [&more](std::string_view head, uint64_t) { return more(head); }, bytes, size,
      problem);
}

HeadOutcome ReadFileHeadOfSize(const std::string& path, size_t first,
                               const std::function<size_t(std::string_view, uint64_t)>& more,
                               std::string& bytes, uint64_t& fileSize, std::string& problem,
                               ErrorKind* kind) {
  bytes.clear();
  fileSize = 0;
  HeadOutcome outcome = HeadOutcome::Failed;
  const FileStatus status =
      ReadFileAt(nullptr, path, true, [&](const ReadSome& read, uint64_t reported) {
        std::function<size_t(std::string_view)> sized;
        if (more) sized = [&more, reported](std::string_view head) { return more(head, reported); };
        outcome = ReadHead(reported > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(reported), first,
                           sized, read, bytes, problem, kind);
        if (outcome == HeadOutcome::Read) fileSize = reported;
      });
  switch (status.Kind) {
    case FileKind::Regular:
      return outcome;
    case FileKind::Directory:
    case FileKind::Special:
      if (kind != nullptr) *kind = ErrorKind::NotRegular;
      return HeadOutcome::NotRegular;
    case FileKind::Missing:
      problem = "no such file";
      if (kind != nullptr) *kind = ErrorKind::NoSuchFile;
      break;
    case FileKind::Dangling:
      problem = "dangling symbolic link";
      if (kind != nullptr) *kind = ErrorKind::CannotRead;
      break;
    case FileKind::Loop:
    case FileKind::Link:
      problem = "symbolic link loop";
      if (kind != nullptr) *kind = ErrorKind::CannotRead;
      break;
    case FileKind::Failed:
      problem = "cannot be opened: " + status.Problem;
      if (kind != nullptr) *kind = ErrorKind::CannotOpen;
      break;
  }
  return HeadOutcome::Failed;
}

}  // namespace polderix
