// Files written and removed by path on Windows.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/folder_files.h"

namespace polderix {

namespace {

Result Failed(DWORD error) {
  std::string reason;
  switch (error) {
    case ERROR_ACCESS_DENIED:
      reason = "Permission denied";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      reason = "The file is in use";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      reason = "File exists";
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      reason = "No such file or directory";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      reason = "No space left on device";
      break;
    case ERROR_DIR_NOT_EMPTY:
      reason = "Directory not empty";
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      reason = "File name too long";
      break;
    case ERROR_INVALID_NAME:
      reason = "Invalid argument";
      break;
    default:
      reason = "error " + std::to_string(error);
      break;
  }
  Result step;
  step.Fail(ErrorKind::CannotWrite, std::move(reason), 0, static_cast<int>(error));
  return step;
}

bool IsNameFault(DWORD error) {
  return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME;
}

Result Done() {
  return {};
}

bool Usable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

Result MakeDirectory(const std::string& path) {
  if (!Usable(path)) return Failed(ERROR_PATH_NOT_FOUND);
  return CreateDirectoryA(path.c_str(), nullptr) != 0 ? Done() : Failed(GetLastError());
}

Result MakeUniqueDirectory(const std::string& prefix, std::string& made) {
  if (prefix.find('\0') != std::string::npos) return Failed(ERROR_INVALID_NAME);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    uint64_t v = seed + static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 6; ++i) {
      name.push_back(kLetters[v % 36]);
      v /= 36;
    }
    if (CreateDirectoryA(name.c_str(), nullptr) != 0) {
      made = name;
      return Done();
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return Failed(error);
  }
  return Failed(ERROR_ALREADY_EXISTS);
}

Result WriteNewFile(const std::string& path, std::string_view bytes, bool& nameFault) {
  nameFault = false;
  if (!Usable(path)) return Failed(ERROR_PATH_NOT_FOUND);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    nameFault = IsNameFault(error);
    return Failed(error);
  }
  DWORD error = 0;
  size_t at = 0;
  while (error == 0 && at < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
    DWORD written = 0;
    if (WriteFile(file, bytes.data() + at, piece, &written, nullptr) == 0) {
      error = GetLastError();
    } else if (written == 0) {
      error = ERROR_WRITE_FAULT;
    }
    at += written;
  }
  if (CloseHandle(file) == 0 && error == 0) error = GetLastError();
  if (error != 0) {
    DeleteFileA(path.c_str());
    return Failed(error);  // the file was made: its name is not the fault
  }
  return Done();
}

Result MoveFileOver(const std::string& from, const std::string& to) {
  if (!Usable(from) || !Usable(to)) return Failed(ERROR_PATH_NOT_FOUND);
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0
             ? Done()
             : Failed(GetLastError());
}

Result RemoveFileAt(const std::string& path) {
  if (!Usable(path)) return Failed(ERROR_PATH_NOT_FOUND);
  return DeleteFileA(path.c_str()) != 0 ? Done() : Failed(GetLastError());
}

Result RemoveEmptyDirectory(const std::string& path) {
  if (!Usable(path)) return Failed(ERROR_PATH_NOT_FOUND);
  return RemoveDirectoryA(path.c_str()) != 0 ? Done() : Failed(GetLastError());
}

Result LockDirectory(const std::string&, int& lock) {
  lock = -1;
  return Done();
}

void UnlockDirectory(int) {}

}  // namespace polderix
