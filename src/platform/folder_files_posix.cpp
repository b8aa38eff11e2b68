// Files written and removed by path on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/folder_files.h"

namespace polderix {

namespace {

[[maybe_unused]] const char* ReasonText(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ReasonText(const char* result, const char*) {
  return result;
}

Result Failed(int error) {
  char buffer[256] = {};
  Result step;
  step.Fail(ErrorKind::CannotWrite, ReasonText(strerror_r(error, buffer, sizeof buffer), buffer), 0,
            error);
  return step;
}

bool IsNameFault(int error) {
  return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

Result Done() {
  return {};
}

bool Usable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

Result MakeDirectory(const std::string& path) {
  if (!Usable(path)) return Failed(ENOENT);
  return mkdir(path.c_str(), 0777) == 0 ? Done() : Failed(errno);
}

Result MakeUniqueDirectory(const std::string& prefix, std::string& made) {
  if (prefix.find('\0') != std::string::npos) return Failed(EINVAL);
  std::vector<char> name(prefix.begin(), prefix.end());
  for (int i = 0; i < 6; ++i) name.push_back('X');
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return Failed(errno);
  made.assign(name.data());
  return Done();
}

Result WriteNewFile(const std::string& path, std::string_view bytes, bool& nameFault) {
  nameFault = false;
  if (!Usable(path)) return Failed(ENOENT);
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    nameFault = IsNameFault(error);
    return Failed(error);
  }
  int error = 0;
  size_t at = 0;
  while (error == 0 && at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
    } else if (n == 0) {
      error = EIO;
    } else {
      at += static_cast<size_t>(n);
    }
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(path.c_str());
    return Failed(error);  // the file was made: its name is not the fault
  }
  return Done();
}

Result MoveFileOver(const std::string& from, const std::string& to) {
  if (!Usable(from) || !Usable(to)) return Failed(ENOENT);
  return rename(from.c_str(), to.c_str()) == 0 ? Done() : Failed(errno);
}

Result RemoveFileAt(const std::string& path) {
  if (!Usable(path)) return Failed(ENOENT);
  return unlink(path.c_str()) == 0 ? Done() : Failed(errno);
}

Result RemoveEmptyDirectory(const std::string& path) {
  if (!Usable(path)) return Failed(ENOENT);
  return rmdir(path.c_str()) == 0 ? Done() : Failed(errno);
}

Result LockDirectory(const std::string& path, int& lock) {
  lock = -1;
  if (!Usable(path)) return Failed(ENOENT);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  int result = 0;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    close(fd);
    return Failed(error);
  }
  lock = fd;
  return Done();
}

void UnlockDirectory(int lock) {
  if (lock >= 0) close(lock);
}

}  // namespace polderix
