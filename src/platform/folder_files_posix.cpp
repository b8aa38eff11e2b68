// Files written and removed by path on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_files.h"

namespace polderix {

bool MakeDirectory(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return mkdir(path.c_str(), 0777) == 0;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  bool ok = true;
  size_t at = 0;
  while (ok && at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      at += static_cast<size_t>(n);
    }
  }
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

bool RemoveFileAt(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return unlink(path.c_str()) == 0;
}

}  // namespace polderix
