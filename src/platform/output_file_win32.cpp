// A program's output file on Windows: no owner to keep, no device to write into but by its name.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef ReplaceFile

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/output_file.h"
#include "platform/platform.h"

namespace polderix {

namespace {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

FileIdentity FromHandle(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(h);
  id.Exists = true;
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    id.Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.Regular = !id.Directory;
    id.Known = true;
    id.Device = info.dwVolumeSerialNumber;
    id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return id;
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    FileIdentity id;
    id.Error = ErrnoOf(GetLastError());
    id.Link = link;
    return id;
  }
  FileIdentity id = FromHandle(h);
  CloseHandle(h);
  id.Link = link;
  return id;
}

FileIdentity StreamIdentity(int stream) {
  HANDLE h = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    FileIdentity id;
    id.Error = EBADF;
    return id;
  }
  return FromHandle(h);
}

WrittenFile ReplaceKeepingOwner(const std::string& path, std::string_view bytes) {
  WrittenFile written;
  if (const Result replaced = ReplaceFile(path, bytes); !replaced) {
    const auto error = static_cast<DWORD>(replaced.SystemError);
    written.Error = error != 0 ? ErrnoOf(error) : EIO;
  }
  return written;
}

WrittenFile WriteInto(const std::string& path, std::string_view bytes) {
  WrittenFile written;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    written.Error = ErrnoOf(GetLastError());
    return written;
  }
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), piece, &done, nullptr) || done == 0) {
      written.Error = ErrnoOf(GetLastError());
      break;
    }
    bytes.remove_prefix(done);
  }
  CloseHandle(h);
  return written;
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

}  // namespace polderix
