// A preloaded library (LD_PRELOAD) that counts the program's file calls by kind and fails a
// chosen one, so that a test can run the real program with one call failing at a time.
//
//   POLDERIX_FAULT_LOG=FILE   at the end of the program, one line "count KIND N" per kind is
//                             appended to FILE; every failed call adds a line "failed KIND N
//                             ERRNO TARGET" when it happens, TARGET being the file the call was
//                             about (a path, or what /proc/self/fd says of the descriptor; the
//                             open of an unnamed file adds " (O_TMPFILE)" to its directory).
//   POLDERIX_FAULT=KIND:N:ERR fail the Nth call (from 1) of KIND with errno ERR (EIO, ENOSPC,
//                             EINTR, EOPNOTSUPP or a number). The call is not made.
//   POLDERIX_FAULT=KIND:N+:ERR  fail the Nth call of KIND and every one after it.
//   POLDERIX_FAULT=KIND@NAME:ERR  fail every call of KIND whose file's last path part is NAME.
//   POLDERIX_FAULT=KIND:*:ERR fail every call of KIND (a condition of the run: not logged).
//   Several faults are separated by commas.
//   POLDERIX_READ_LOG=FILE    when a descriptor that was read from is closed, a line "read N
//                             TARGET" is appended to FILE: N the bytes its reads returned.
//   POLDERIX_PEAK_LOG=FILE    at the end of the program, a line "peak N" is appended to FILE:
//                             N the most address space the process had mapped, in KiB.
//   POLDERIX_FAULT_MARK=KIND  at the first call of KIND, one line "mark OTHER N" per kind is
//                             appended to the log of POLDERIX_FAULT_LOG: the calls of each
//                             kind made before it (what a program did before a step of its own).
//
// Kinds: open (open, openat, creat, mkstemp and their 64-bit and checked forms), tmpfile (an
// open of an unnamed file, O_TMPFILE), read (read,
// pread, readv), write (write, pwrite, writev), fsync, fdatasync, sync_file_range, ftruncate,
// fallocate, close, rename (rename, renameat, renameat2), link (link, linkat), unlink (unlink,
// unlinkat, remove), opendir (opendir, fdopendir), readdir (readdir, readdir64). Reads, writes
// and closes of standard input, output and error are neither counted nor failed. Calls from
// every thread are counted in one sequence per kind.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

enum Kind {
  kOpen,
  kTmpfile,
  kRead,
  kWrite,
  kFsync,
  kFdatasync,
  kSyncFileRange,
  kFtruncate,
  kFallocate,
  kClose,
  kRename,
  kLink,
  kUnlink,
  kOpendir,
  kReaddir,
  kKinds
};

constexpr const char* kKindNames[kKinds] = {
    "open",      "tmpfile",   "read",  "write",  "fsync", "fdatasync", "sync_file_range",
    "ftruncate", "fallocate", "close", "rename", "link",  "unlink",    "opendir",
    "readdir"};

std::atomic<unsigned long> counts[kKinds];

// The fault to inject, read once from the environment.
struct Fault {
  int kind = -1;
  bool every = false;     // every call of the kind
  unsigned long nth = 0;  // else the nth, or (0) those of the name
  bool onwards = false;   // the nth and every later one
  char name[256] = {};
  int error = 0;
};
constexpr int kMaxFaults = 4;
Fault faults[kMaxFaults];
int faultCount = 0;
char logPath[4096];
char readLogPath[4096];
int markKind = -1;
std::atomic<bool> marked{false};
// Per descriptor: the bytes its reads returned since it was opened.
constexpr int kFds = 4096;
std::atomic<unsigned long long> readBytes[kFds];

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

// The log is written with the real calls, so that it never counts itself.
void AppendTo(const char* path, const char* line) {
  if (path[0] == '\0') return;
  static OpenFn realOpen = Real<OpenFn>("open");
  static WriteFn realWrite = Real<WriteFn>("write");
  static CloseFn realClose = Real<CloseFn>("close");
  const int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of a line below PIPE_BUF on an O_APPEND file is never interleaved.
  if (realWrite(fd, line, strlen(line)) < 0) {
  }
  realClose(fd);
}

void AppendLog(const char* line) {
  AppendTo(logPath, line);
}

int ErrorNamed(const char* text) {
  if (strcmp(text, "EIO") == 0) return EIO;
  if (strcmp(text, "ENOSPC") == 0) return ENOSPC;
  if (strcmp(text, "EINTR") == 0) return EINTR;
  if (strcmp(text, "EMFILE") == 0) return EMFILE;
  if (strcmp(text, "ENOMEM") == 0) return ENOMEM;
  if (strcmp(text, "EOPNOTSUPP") == 0) return EOPNOTSUPP;
  return atoi(text);
}

__attribute__((constructor)) void Setup() {
  if (const char* log = getenv("POLDERIX_FAULT_LOG")) {
    snprintf(logPath, sizeof logPath, "%s", log);
  }
  if (const char* log = getenv("POLDERIX_READ_LOG")) {
    snprintf(readLogPath, sizeof readLogPath, "%s", log);
  }
  if (const char* mark = getenv("POLDERIX_FAULT_MARK")) {
    for (int i = 0; i < kKinds; ++i) {
      if (strcmp(mark, kKindNames[i]) == 0) markKind = i;
    }
  }
  const char* wanted = getenv("POLDERIX_FAULT");
  if (wanted == nullptr) return;
  // Faults separated by commas.
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", wanted);
  char* save = nullptr;
  for (char* one = strtok_r(copy, ",", &save); one != nullptr && faultCount < kMaxFaults;
       one = strtok_r(nullptr, ",", &save)) {
    Fault f;
    const size_t k = strcspn(one, ":@");
    if (one[k] == '\0') continue;
    const char mark = one[k];
    one[k] = '\0';
    for (int i = 0; i < kKinds; ++i) {
      if (strcmp(one, kKindNames[i]) == 0) f.kind = i;
    }
    char* rest = one + k + 1;
    char* colon = strrchr(rest, ':');
    if (f.kind < 0 || colon == nullptr) continue;
    *colon = '\0';
    if (mark == '@') {
      snprintf(f.name, sizeof f.name, "%s", rest);
    } else if (strcmp(rest, "*") == 0) {
      f.every = true;
    } else {
      char* end = nullptr;
      f.nth = strtoul(rest, &end, 10);
      f.onwards = end != nullptr && *end == '+';
      if (f.nth == 0) continue;
    }
    f.error = ErrorNamed(colon + 1);
    if (f.error != 0) faults[faultCount++] = f;
  }
}

__attribute__((destructor)) void Report() {
  char line[128];
  if (const char* peakLog = getenv("POLDERIX_PEAK_LOG")) {
    if (FILE* status = fopen("/proc/self/status", "r")) {
      unsigned long peak = 0;
      while (fgets(line, sizeof line, status) != nullptr) {
        if (sscanf(line, "VmPeak: %lu", &peak) == 1) break;
      }
      fclose(status);
      snprintf(line, sizeof line, "peak %lu\n", peak);
      AppendTo(peakLog, line);
    }
  }
  for (int i = 0; i < kKinds; ++i) {
    snprintf(line, sizeof line, "count %s %lu\n", kKindNames[i], counts[i].load());
    AppendLog(line);
  }
}

// What a descriptor refers to, as /proc/self/fd says.
void TargetOfFd(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  if (n < 0) {
    snprintf(out, size, "fd:%d", fd);
  } else {
    out[n] = '\0';
  }
}

const char* LastPart(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

// Counts the call; true when it is to fail (errno is then set). target is a path or null, fd
// the descriptor the call is about or -1.
bool Fails(int kind, const char* path, int fd, const char* note = "") {
  if (kind == markKind && !marked.exchange(true)) {
    for (int i = 0; i < kKinds; ++i) {
      char line[128];
      snprintf(line, sizeof line, "mark %s %lu\n", kKindNames[i], counts[i].load());
      AppendLog(line);
    }
  }
  const unsigned long n = counts[kind].fetch_add(1) + 1;
  const Fault* hit = nullptr;
  char target[4096];
  target[0] = '\0';
  for (int i = 0; i < faultCount && hit == nullptr; ++i) {
    const Fault& f = faults[i];
    if (f.kind != kind) continue;
    if (target[0] == '\0') {
      if (path != nullptr) {
        snprintf(target, sizeof target, "%s%s", path, note);
      } else if (fd >= 0) {
        TargetOfFd(fd, target, sizeof target);
      } else {
        snprintf(target, sizeof target, "?");
      }
    }
    if (f.every || (f.nth != 0 && (n == f.nth || (f.onwards && n > f.nth))) ||
        (f.nth == 0 && strcmp(LastPart(path != nullptr ? path : target), f.name) == 0)) {
      hit = &f;
    }
  }
  if (hit == nullptr) return false;
  // A fault on every call is a condition of the run, not a trial: not logged.
  if (!hit->every) {
    char line[4352];
    snprintf(line, sizeof line, "failed %s %lu %d %s\n", kKindNames[kind], n, hit->error, target);
    AppendLog(line);
  }
  errno = hit->error;
  return true;
}

bool Console(int fd) {
  return fd >= 0 && fd <= 2;
}

ssize_t Counted(int fd, ssize_t n) {
  if (n > 0 && fd >= 0 && fd < kFds) readBytes[fd] += static_cast<unsigned long long>(n);
  return n;
}

// At the close of a descriptor: what its reads returned, to the read log.
void ReportReads(int fd) {
  if (fd < 0 || fd >= kFds) return;
  const unsigned long long n = readBytes[fd].exchange(0);
  if (n == 0 || readLogPath[0] == '\0') return;
  char target[4096];
  TargetOfFd(fd, target, sizeof target);
  char line[4352];
  snprintf(line, sizeof line, "read %llu %s\n", n, target);
  AppendTo(readLogPath, line);
}

bool NeedsMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// A new descriptor starts with no bytes read (one closed behind the program's back, by the C
// library itself, leaves its count to the next).
int Opened(int fd) {
  if (fd >= 0 && fd < kFds) readBytes[fd] = 0;
  return fd;
}

int OpenCommon(const char* realName, int dirfd, bool at, const char* path, int flags, mode_t mode) {
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (Fails(unnamed ? kTmpfile : kOpen, path, -1, unnamed ? " (O_TMPFILE)" : "")) return -1;
  if (at) {
    static OpenatFn real = nullptr;
    static OpenatFn real64 = nullptr;
    OpenatFn& f = strcmp(realName, "openat") == 0 ? real : real64;
    if (f == nullptr) f = Real<OpenatFn>(realName);
    return Opened(f(dirfd, path, flags, mode));
  }
  static OpenFn real = nullptr;
  static OpenFn real64 = nullptr;
  OpenFn& f = strcmp(realName, "open") == 0 ? real : real64;
  if (f == nullptr) f = Real<OpenFn>(realName);
  return Opened(f(path, flags, mode));
}

mode_t ModeArg(int flags, va_list args) {
  return NeedsMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon("open", AT_FDCWD, false, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon("open64", AT_FDCWD, false, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon("openat", dirfd, true, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon("openat64", dirfd, true, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  return OpenCommon("open", AT_FDCWD, false, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return OpenCommon("open64", AT_FDCWD, false, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
  return OpenCommon("openat", dirfd, true, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenCommon("openat64", dirfd, true, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
  return OpenCommon("open", AT_FDCWD, false, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return OpenCommon("open64", AT_FDCWD, false, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int mkostemp(char* pattern, int flags) {
  if (Fails(kOpen, pattern, -1)) return -1;
  static auto real = Real<int (*)(char*, int)>("mkostemp");
  return real(pattern, flags);
}
int mkstemp(char* pattern) {
  if (Fails(kOpen, pattern, -1)) return -1;
  static auto real = Real<int (*)(char*)>("mkstemp");
  return real(pattern);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (!Console(fd) && Fails(kRead, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  return Counted(fd, real(fd, buffer, size));
}
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t room) {
  (void)room;
  return read(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  if (!Console(fd) && Fails(kRead, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Counted(fd, real(fd, buffer, size, at));
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t at) {
  if (!Console(fd) && Fails(kRead, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return Counted(fd, real(fd, buffer, size, at));
}
ssize_t readv(int fd, const struct iovec* iov, int count) {
  if (!Console(fd) && Fails(kRead, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("readv");
  return Counted(fd, real(fd, iov, count));
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (!Console(fd) && Fails(kWrite, nullptr, fd)) return -1;
  static auto real = Real<WriteFn>("write");
  return real(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t at) {
  if (!Console(fd) && Fails(kWrite, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, buffer, size, at);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t at) {
  if (!Console(fd) && Fails(kWrite, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return real(fd, buffer, size, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (!Console(fd) && Fails(kWrite, nullptr, fd)) return -1;
  static auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return real(fd, iov, count);
}

int fsync(int fd) {
  if (Fails(kFsync, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int)>("fsync");
  return real(fd);
}
int fdatasync(int fd) {
  if (Fails(kFdatasync, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int)>("fdatasync");
  return real(fd);
}
int sync_file_range(int fd, off64_t at, off64_t size, unsigned int flags) {
  if (Fails(kSyncFileRange, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  return real(fd, at, size, flags);
}
int ftruncate(int fd, off_t size) {
  if (Fails(kFtruncate, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  return real(fd, size);
}
int ftruncate64(int fd, off64_t size) {
  if (Fails(kFtruncate, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  return real(fd, size);
}
int fallocate(int fd, int mode, off_t at, off_t size) {
  if (Fails(kFallocate, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
  return real(fd, mode, at, size);
}
int fallocate64(int fd, int mode, off64_t at, off64_t size) {
  if (Fails(kFallocate, nullptr, fd)) return -1;
  static auto real = Real<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  return real(fd, mode, at, size);
}
int posix_fallocate(int fd, off_t at, off_t size) {
  // Reports its failure as its result, not in errno.
  if (Fails(kFallocate, nullptr, fd)) return errno;
  static auto real = Real<int (*)(int, off_t, off_t)>("posix_fallocate");
  return real(fd, at, size);
}
int posix_fallocate64(int fd, off64_t at, off64_t size) {
  if (Fails(kFallocate, nullptr, fd)) return errno;
  static auto real = Real<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
  return real(fd, at, size);
}

int close(int fd) {
  if (!Console(fd)) ReportReads(fd);
  if (!Console(fd) && Fails(kClose, nullptr, fd)) {
    // As Linux does: the descriptor is released even when close reports an error.
    const int error = errno;
    static auto real = Real<CloseFn>("close");
    real(fd);
    errno = error;
    return -1;
  }
  static auto real = Real<CloseFn>("close");
  return real(fd);
}

int rename(const char* from, const char* to) {
  if (Fails(kRename, to, -1)) return -1;
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (Fails(kRename, to, -1)) return -1;
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (Fails(kRename, to, -1)) return -1;
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  if (Fails(kLink, to, -1)) return -1;
  static auto real = Real<int (*)(const char*, const char*)>("link");
  return real(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (Fails(kLink, to, -1)) return -1;
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  if (Fails(kUnlink, path, -1)) return -1;
  static auto real = Real<int (*)(const char*)>("unlink");
  return real(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if (Fails(kUnlink, path, -1)) return -1;
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}
int remove(const char* path) {
  if (Fails(kUnlink, path, -1)) return -1;
  static auto real = Real<int (*)(const char*)>("remove");
  return real(path);
}

DIR* opendir(const char* path) {
  if (Fails(kOpendir, path, -1)) return nullptr;
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  return real(path);
}
DIR* fdopendir(int fd) {
  if (Fails(kOpendir, nullptr, fd)) return nullptr;
  static auto real = Real<DIR* (*)(int)>("fdopendir");
  return real(fd);
}
struct dirent* readdir(DIR* dir) {
  if (Fails(kReaddir, nullptr, dirfd(dir))) return nullptr;
  static auto real = Real<struct dirent* (*)(DIR*)>("readdir");
  return real(dir);
}
struct dirent64* readdir64(DIR* dir) {
  if (Fails(kReaddir, nullptr, dirfd(dir))) return nullptr;
  static auto real = Real<struct dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}

}  // extern "C"
