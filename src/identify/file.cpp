#include "identify/file.h"

#include <algorithm>
#include <new>

#include "identify/index.h"
#include "package/encoder.h"
#include "platform/head.h"

namespace polderix {

FallbackKind FallbackOf(std::string_view front, uint64_t fileBytes) {
  if (fileBytes == 0) return FallbackKind::Empty;
  front = front.substr(0, std::min<size_t>(front.size(), FrontBlockLimit));
  for (const char c : front) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x06 || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F) || b == 0x7F) {
      return FallbackKind::Data;
    }
  }
  return FallbackKind::Text;
}

std::string_view FallbackWord(FallbackKind f) {
  switch (f) {
    case FallbackKind::Empty:
      return "empty";
    case FallbackKind::Text:
      return "text";
    default:
      return "data";
  }
}

std::string_view FallbackMime(FallbackKind f) {
  switch (f) {
    case FallbackKind::Empty:
      return "inode/x-empty";
    case FallbackKind::Text:
      return "text/plain";
    default:
      return "application/octet-stream";
  }
}

std::string ProblemOf(const FileStatus& status) {
  switch (status.Kind) {
    case FileKind::Regular:
    case FileKind::Link:
      return {};
    case FileKind::Directory:
      return "is a directory";
    case FileKind::Special:
      return "not a regular file";
    case FileKind::Missing:
      return "no such file";
    case FileKind::Dangling:
      return "dangling symbolic link";
    case FileKind::Loop:
      return "symbolic link loop";
    case FileKind::Failed:
      break;
  }
  return "cannot be opened: " + status.Problem;
}

namespace {

template <typename Result>
void TakeStatus(const FileStatus& status, Result& r) {
  if (status.Kind == FileKind::Regular) return;  // read: r says how that went
  r.Kind = status.Kind;
  r.Problem = ProblemOf(status);
  r.Target = status.Target;
}

}  // namespace

FileIdentification IdentifyRead(const IdentifyIndex& index, const ReadSome& read, uint64_t sizeHint,
                                int64_t scanLimit, FileRoom& room) {
  FileIdentification r;
  std::string& head = room.Bytes;
  head.clear();
  FrontMatch front;
  bool haveFront = false;
  // With a definition filed by a string, every file is scanned up to the limit: it is read at
  // once.
  const size_t first = index.ByStringDefs.empty()
                           ? static_cast<size_t>(FrontBlockLimit)
                           : static_cast<size_t>(HeadBytesNeeded(index, scanLimit));
  const HeadOutcome outcome = ReadHead(
      sizeHint > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(sizeHint), first,
      [&](std::string_view bytes) {
        front = MatchFront(index, bytes, scanLimit);
        haveFront = true;
        return static_cast<size_t>(front.Needed);
      },
      read, head, r.Problem);
  if (outcome != HeadOutcome::Read) {
    r.Kind = FileKind::Failed;
    return r;
  }
  try {
    if (!haveFront) front = MatchFront(index, head, scanLimit);
    r.Candidates = IdentifyWithFront(index, front, head, scanLimit);
    if (r.Candidates.empty()) r.Fallback = FallbackOf(head, head.size());
    r.Kind = FileKind::Regular;
  } catch (const std::bad_alloc&) {
    r.Candidates.clear();
    r.Kind = FileKind::Failed;
    r.Problem = "out of memory";
  }
  return r;
}

FileIdentification IdentifyFileAt(const IdentifyIndex& index, const DirectoryHandle& dir,
                                  const std::string& name, bool follow, int64_t scanLimit,
                                  FileRoom& room) {
  FileIdentification r;
  const FileStatus status = ReadFileAt(dir, name, follow, [&](const ReadSome& read, uint64_t size) {
    r = IdentifyRead(index, read, size, scanLimit, room);
  });
  TakeStatus(status, r);
  return r;
}

FileIdentification IdentifyFile(const IdentifyIndex& index, const std::string& path,
                                int64_t scanLimit, FileRoom& room) {
  return IdentifyFileAt(index, nullptr, path, true, scanLimit, room);
}

FileIdentification IdentifyStandardInput(const IdentifyIndex& index, int64_t scanLimit,
                                         FileRoom& room) {
  FileIdentification r;
  const FileStatus status = ReadStandardInput(
      [&](const ReadSome& read) { r = IdentifyRead(index, read, 0, scanLimit, room); });
  TakeStatus(status, r);
  return r;
}

namespace {

// How far a file must be read to explain these definitions: their patterns lie in the first
// 2048 bytes, their strings (if any) up to the scan limit.
size_t ExplainNeed(const LoadedPackage& package, const std::vector<int32_t>& which,
                   int64_t scanLimit) {
  int64_t need = FrontBlockLimit;
  for (const int32_t k : which) {
    for (const std::string& s : package.Definitions[static_cast<size_t>(k) - 1].Strings) {
      if (!s.empty()) need = std::max<int64_t>(need, scanLimit);
    }
  }
  return static_cast<uint64_t>(need) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(need);
}

FileExplanation ExplainRead(const LoadedPackage& package, const std::vector<int32_t>& which,
                            const ReadSome& read, uint64_t sizeHint, int64_t scanLimit,
                            FileRoom& room) {
  FileExplanation r;
  std::string& head = room.Bytes;
  head.clear();
  const HeadOutcome outcome =
      ReadHead(sizeHint > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(sizeHint),
               ExplainNeed(package, which, scanLimit), nullptr, read, head, r.Problem);
  if (outcome != HeadOutcome::Read) return r;
  try {
    for (const int32_t k : which) r.Explanations.push_back(Explain(package, k, head, scanLimit));
    r.BytesRead = head.size();
    r.Kind = FileKind::Regular;
  } catch (const std::bad_alloc&) {
    r.Explanations.clear();
    r.Problem = "out of memory";
  }
  return r;
}

}  // namespace

FileExplanation ExplainFileAt(const LoadedPackage& package, const std::vector<int32_t>& which,
                              const DirectoryHandle& dir, const std::string& name, bool follow,
                              int64_t scanLimit, FileRoom& room) {
  FileExplanation r;
  const FileStatus status = ReadFileAt(dir, name, follow, [&](const ReadSome& read, uint64_t size) {
    r = ExplainRead(package, which, read, size, scanLimit, room);
  });
  TakeStatus(status, r);
  return r;
}

FileExplanation ExplainStandardInput(const LoadedPackage& package,
                                     const std::vector<int32_t>& which, int64_t scanLimit,
                                     FileRoom& room) {
  FileExplanation r;
  const FileStatus status = ReadStandardInput(
      [&](const ReadSome& read) { r = ExplainRead(package, which, read, 0, scanLimit, room); });
  TakeStatus(status, r);
  return r;
}

}  // namespace polderix
