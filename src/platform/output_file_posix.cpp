// A program's output file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/output_file.h"
#include "platform/platform.h"

namespace polderix {

namespace {

FileIdentity FromStat(int result, const struct stat& st) {
  FileIdentity id;
  if (result != 0) {
    id.Error = errno != 0 ? errno : EIO;
    return id;
  }
  id.Exists = true;
  id.Regular = S_ISREG(st.st_mode);
  id.Directory = S_ISDIR(st.st_mode);
  id.Known = true;
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

// Either strerror_r: the one that gives a number and the one that gives the text.
[[maybe_unused]] const char* ReasonOf(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ReasonOf(const char* result, const char*) {
  return result;
}

int ErrorOr(int fallback) {
  return errno != 0 ? errno : fallback;
}

bool WriteWhole(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? ErrorOr(EIO) : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Where a symbolic link that leads to nothing leads: the name at the end of its chain (each
// relative target taken from the folder of its link), the error number of a chain too long to
// follow (ELOOP) or of a link that cannot be read otherwise; 0 when path is no such link.
int DanglingEnd(const std::string& path, std::string& end) {
  end = path;
  for (int hops = 0;; ++hops) {
    struct stat self;
    if (lstat(end.c_str(), &self) != 0 || !S_ISLNK(self.st_mode)) return 0;
    if (hops == 40) return ELOOP;
    std::string to(static_cast<size_t>(self.st_size > 0 ? self.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(end.c_str(), to.data(), to.size());
    if (n < 0) return ErrorOr(EIO);
    if (static_cast<size_t>(n) >= to.size() || n == 0) return ELOOP;  // it changed meanwhile
    to.resize(static_cast<size_t>(n));
    const size_t slash = end.rfind('/');
    end = to.front() == '/' || slash == std::string::npos ? to : end.substr(0, slash + 1) + to;
  }
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  errno = 0;
  if (path.empty() || path.find('\0') != std::string::npos) {
    FileIdentity id;
    id.Error = ENOENT;
    return id;
  }
  const int result = stat(path.c_str(), &st);
  const int error = errno;
  FileIdentity id = FromStat(result, st);
  struct stat self;
  id.Link = lstat(path.c_str(), &self) == 0 && S_ISLNK(self.st_mode);
  errno = error;
  return id;
}

FileIdentity StreamIdentity(int stream) {
  struct stat st;
  errno = 0;
  const int result = fstat(stream, &st);
  return FromStat(result, st);
}

WrittenFile ReplaceKeepingOwner(const std::string& path, std::string_view bytes) {
  WrittenFile written;
  if (path.empty() || path.find('\0') != std::string::npos) {
    written.Error = ENOENT;
    return written;
  }
  // A link is replaced by what it leads to, so that the link stays.
  std::string target = path;
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  // A file the process may not write is not replaced either, as a shell's ">" would not write
  // it, although its folder would let a rename take its place (and its owner be lost).
  if (existed && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    written.Error = ErrorOr(EACCES);
    return written;
  }
  if (existed) {
    struct stat self;
    if (lstat(path.c_str(), &self) == 0 && S_ISLNK(self.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
      if (real == nullptr) {
        written.Error = ErrorOr(EIO);
        return written;
      }
      target = real.get();
    }
  } else if (const int error = DanglingEnd(path, target); error != 0) {
    // A link that leads nowhere stays too: the file it names is made, as a shell's ">" makes it.
    written.Error = error;
    return written;
  }
  Replacement r;
  if (const Result begun = BeginReplacement(target, r, false); !begun) {
    written.Error = begun.SystemError;
    return written;
  }
  const int fd = static_cast<int>(r.Handle);
  if (existed) {
    // The owner first: a change of owner may clear the permission bits set after it.
    if (fchown(fd, before.st_uid, before.st_gid) != 0) {
      [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), before.st_gid);
    }
    fchmod(fd, before.st_mode & 0777);
  }
  errno = 0;
  if (!WriteWhole(fd, bytes, written.Error)) {
    AbortReplacement(r);
    return written;
  }
  r.Size = bytes.size();
  if (const Result committed = CommitReplacement(r); !committed) {
    written.Error = committed.SystemError;
  }
  return written;
}

WrittenFile WriteInto(const std::string& path, std::string_view bytes) {
  WrittenFile written;
  if (path.empty() || path.find('\0') != std::string::npos) {
    written.Error = ENOENT;
    return written;
  }
  errno = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    written.Error = ErrorOr(EIO);
    return written;
  }
  bool ok = WriteWhole(fd, bytes, written.Error);
  errno = 0;
  if (close(fd) != 0 && ok && errno != EINTR) {
    written.Error = ErrorOr(EIO);
    ok = false;
  }
  return written;
}

std::string SystemReason(int error) {
  char buffer[256] = {};
  return ReasonOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace polderix
