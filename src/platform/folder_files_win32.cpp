// Files written and removed by path on Windows.
#include <windows.h>

#include <algorithm>

#include "platform/folder_files.h"

namespace polderix {

bool MakeDirectory(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t at = 0;
  while (ok && at < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + at, piece, &written, nullptr) != 0 && written > 0;
    at += written;
  }
  if (CloseHandle(file) == 0) ok = false;
  if (!ok) DeleteFileA(path.c_str());
  return ok;
}

bool RemoveFileAt(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return DeleteFileA(path.c_str()) != 0;
}

}  // namespace polderix
