// The operating system interface on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/wildcard.h"

namespace polderix {

namespace {

// A directory, or a symbolic link that leads to one. A name that cannot be looked at (a
// dangling link, a name gone since the listing) is not a directory.
bool IsDirectoryEntry(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// An entry of that name exists, possibly as a dangling symbolic link.
bool EntryExists(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 || lstat(name, &st) == 0;
}

// --- Signals during the replacement of a file and during a key wait ---------------------

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

struct SavedHandlers {
  struct sigaction previous[kFatalSignalCount];
};

void InstallFatalHandlers(void (*handler)(int), SavedHandlers& saved) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;
  for (int i = 0; i < kFatalSignalCount; ++i) {
    sigaction(kFatalSignals[i], &action, &saved.previous[i]);
  }
}

void RestoreFatalHandlers(const SavedHandlers& saved) {
  for (int i = 0; i < kFatalSignalCount; ++i) {
    sigaction(kFatalSignals[i], &saved.previous[i], nullptr);
  }
}

void BlockFatalSignals(sigset_t& old) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kFatalSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &old);
}

void UnblockFatalSignals(const sigset_t& old) {
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Ends the process the way the signal would have ended it without our handler.
void ReraiseWithDefault(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// The temporary file of a replacement in progress, while it has a name; the handler removes
// it.
char tempPath[4096];
volatile sig_atomic_t tempPathActive = 0;

// The terminal settings to restore when a key wait is interrupted.
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

// A key wait may come while a replacement is in progress: one handler undoes both.
void CleanUpOnSignal(int sig) {
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  if (tempPathActive) unlink(tempPath);
  ReraiseWithDefault(sig);
}

// Writes all of size bytes; false on any failure, including a short write that makes no
// progress.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string DirectoryOf(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

}  // namespace

namespace {

// The path of entry name of folder: name itself in the current directory ("." or empty).
std::string InFolder(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

// The listing's failure for the system's error number: at the opening of the directory or at
// a read of it.
Result FailedListing(bool opening, int error) {
  const ListingCause cause = error == ENOMEM   ? ListingCause::OutOfMemory
                             : error == ENOENT ? ListingCause::NotFound
                                               : ListingCause::Other;
  return ListingFailed(opening ? ListingStep::Opening : ListingStep::Reading, cause, error);
}

// Calls found with each name ListFiles(folder, pattern) delivers, until it returns false (the
// listing is then not Ok, CannotRead) or throws std::bad_alloc (OutOfMemory); the listing's
// result as FileList describes it. Before the first name, sized is given the directory's size
// as the system reports it (0 when there is no directory to read).
template <typename Found, typename Sized, typename Passed>
Result ForEachListedSized(const std::string& folder, std::string_view pattern, Found&& found,
                          Sized&& sized, Passed&& passed) {
  // No directory of such a name can be opened.
  if (folder.find('\0') != std::string::npos) return FailedListing(true, EINVAL);
  if (pattern.empty()) return ListedToTheEnd();
  if (!HasWildcard(pattern)) {
    // A direct look-up of the one name; the directory is not scanned.
    if (pattern.find('\0') != std::string_view::npos || pattern.find('/') != std::string::npos) {
      return ListedToTheEnd();
    }
    try {
      const std::string path = InFolder(folder, pattern);
      if (EntryExists(path.c_str()) && !IsDirectoryEntry(path.c_str()) && !found(pattern)) {
        return FailedListing(false, 0);
      }
    } catch (const std::bad_alloc&) {
      return FailedListing(false, ENOMEM);
    }
    return ListedToTheEnd();
  }
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return FailedListing(true, errno);
  int error = 0;
  try {
    struct stat st;
    sized(fstat(dirfd(dir), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
    for (;;) {
      // readdir reports the end and a failure both as nullptr; only errno tells them apart.
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      std::string_view name(entry->d_name);
      if (!MatchesPattern(pattern, name)) {
        passed(name);
        continue;
      }
      if (entry->d_type == DT_DIR) continue;
      if ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
          IsDirectoryEntry(InFolder(folder, name).c_str())) {
        continue;
      }
      if (!found(name)) {
        error = EOVERFLOW;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  closedir(dir);
  return error == 0 ? ListedToTheEnd() : FailedListing(false, error);
}

template <typename Found>
Result ForEachListed(const std::string& folder, std::string_view pattern, Found&& found) {
  return ForEachListedSized(
      folder, pattern, std::forward<Found>(found), [](uint64_t) {}, [](std::string_view) {});
}

// Where the system keeps the names in the directory, its size is at least the bytes of its
// names, and each entry takes at least this many bytes of it: room for the names that is
// reserved but never used is never touched.
constexpr uint64_t kSmallestEntry = 16;

// A NameList filled name by name: with a guard, a few names at a time under it, each batch
// told to listed.
class NameListFiller {
 public:
  NameListFiller(NameList& names, std::mutex* guard, const std::function<void(size_t)>* listed)
      : names_(names), guard_(guard), listed_(listed) {}

  // Room for the names of a directory of that size, when it can be had.
  void Room(uint64_t directorySize) {
    if (directorySize == 0) return;
    const uint64_t bytes = std::min<uint64_t>(directorySize, UINT32_MAX);
    try {
      std::unique_lock<std::mutex> lock = Lock();
      names_.Bytes.reserve(static_cast<size_t>(bytes));
      names_.Ends.reserve(static_cast<size_t>(bytes / kSmallestEntry));
    } catch (const std::bad_alloc&) {
      // No room up front: the list grows as it goes.
    }
  }

  // False past 4 GiB of names: the ends cannot say where they are.
  bool Add(std::string_view name) {
    if (names_.Bytes.size() + pending_.size() + name.size() + 1 > UINT32_MAX) return false;
    if (guard_ == nullptr) {
      names_.Bytes.append(name);
      names_.Ends.push_back(static_cast<uint32_t>(names_.Bytes.size()));
      names_.Bytes.push_back('\0');
      return true;
    }
    pending_.append(name);
    pendingEnds_.push_back(static_cast<uint32_t>(pending_.size()));
    pending_.push_back('\0');
    if (pendingEnds_.size() >= kBatch) Flush();
    return true;
  }

  // The names added so far into the list, and told.
  void Flush() {
    if (guard_ == nullptr) return;
    size_t listed = 0;
    {
      std::unique_lock<std::mutex> lock = Lock();
      const auto base = static_cast<uint32_t>(names_.Bytes.size());
      names_.Bytes.append(pending_);
      for (const uint32_t end : pendingEnds_) names_.Ends.push_back(base + end);
      listed = names_.Ends.size();
    }
    pending_.clear();
    pendingEnds_.clear();
    if (listed_ != nullptr && *listed_) (*listed_)(listed);
  }

  // A listing that failed holds no names.
  void Drop() {
    std::unique_lock<std::mutex> lock = Lock();
    std::string().swap(names_.Bytes);
    std::vector<uint32_t>().swap(names_.Ends);
  }

 private:
  static constexpr size_t kBatch = 64;
  std::unique_lock<std::mutex> Lock() {
    return guard_ != nullptr ? std::unique_lock<std::mutex>(*guard_)
                             : std::unique_lock<std::mutex>();
  }

  NameList& names_;
  std::mutex* guard_;
  const std::function<void(size_t)>* listed_;
  std::string pending_;
  std::vector<uint32_t> pendingEnds_;
};

// ListNames, and ListNamesAsRead with a guard.
Result FillNames(const std::string& folder, std::string_view pattern, NameList& names, size_t count,
                 uint64_t bytes, std::mutex* guard, const std::function<void(size_t)>* listed,
                 const std::function<void(std::string_view)>* passed) {
  NameListFiller filler(names, guard, listed);
  try {
    if (count > 0 && bytes + count < UINT32_MAX) {
      names.Ends.reserve(count);
      names.Bytes.reserve(static_cast<size_t>(bytes + count));
    }
  } catch (const std::bad_alloc&) {
    return FailedListing(false, ENOMEM);
  }
  const bool sized = count > 0;
  Result listing = ForEachListedSized(
      folder, pattern, [&filler](std::string_view name) { return filler.Add(name); },
      [&filler, sized](uint64_t directorySize) {
        if (!sized) filler.Room(directorySize);
      },
      [passed](std::string_view name) {
        if (passed != nullptr && *passed) (*passed)(name);
      });
  if (listing) {
    try {
      filler.Flush();
    } catch (const std::bad_alloc&) {
      listing = FailedListing(false, ENOMEM);
    }
  }
  if (!listing) filler.Drop();
  return listing;
}

}  // namespace

Result ForEachListedName(const std::string& folder, std::string_view pattern,
                         const std::function<bool(std::string_view name)>& found) {
  return ForEachListed(folder, pattern, found);
}

Result ListNames(const std::string& folder, std::string_view pattern, NameList& names, size_t count,
                 uint64_t bytes) {
  names = NameList();
  return FillNames(folder, pattern, names, count, bytes, nullptr, nullptr, nullptr);
}

Result ListNamesAsRead(const std::string& folder, std::string_view pattern, NameList& names,
                       std::mutex& guard, const std::function<void(size_t listed)>& listed,
                       const std::function<void(std::string_view entry)>& passed) {
  return FillNames(folder, pattern, names, 0, 0, &guard, &listed, &passed);
}

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && path.back() == '/';
}

Result ReadRegularFile(const std::string& folder, const std::string& name, std::string& bytes) {
  Result read;
  if (name.empty() || name.find('\0') != std::string::npos ||
      folder.find('\0') != std::string::npos) {
    read.Fail(ErrorKind::NoSuchFile, "no such file");
    return read;
  }
  // In the current directory the name is opened as it stands, without a copy.
  std::string joined;
  const bool here = folder.empty() || folder == ".";
  if (!here) {
    try {
      joined = InFolder(folder, name);
    } catch (const std::bad_alloc&) {
      read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, ENOMEM);
      return read;
    }
  }
  // O_NONBLOCK: opening a named pipe or a device must never wait; fstat then rejects it.
  int fd = open(here ? name.c_str() : joined.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      read.Fail(ErrorKind::NoSuchFile, "no such file", 0, error);
    } else if (error == ENOMEM) {
      read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, error);
    } else {
      read.Fail(ErrorKind::CannotOpen, "cannot be opened", 0, error);
    }
    return read;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    read.Fail(ErrorKind::CannotRead, "cannot be read", 0, errno);
    close(fd);
    return read;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size >= static_cast<off_t>(2147483648LL)) {
    read.Fail(ErrorKind::NotRegular,
              S_ISREG(st.st_mode) ? "2 GiB or larger" : "not a regular file");
    close(fd);
    return read;
  }
  // The caller's buffer is read into where it stands, so its room serves file after file.
  size_t size = static_cast<size_t>(st.st_size);
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    std::string().swap(bytes);
    close(fd);
    read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, ENOMEM);
    return read;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read that fails is no shorter file: its bytes are not the file's.
      read.Fail(ErrorKind::CannotRead, "cannot be read", 0, errno);
      close(fd);
      bytes.clear();
      return read;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(got);  // a file that shrank while being read gives the bytes that arrived
  return read;
}

namespace {

// The handlers and the SIGXFSZ disposition in force before the replacement began.
SavedHandlers replacementHandlers;
struct sigaction previousXfsz;

bool WriteAllAt(int fd, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    offset += static_cast<uint64_t>(written);
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The pid in the name of one of the temporary files this tool makes beside base
// ("BASE.PID.N.tmp", or "BASE.PID.lN.tmp" for an unnamed file given a name), or 0.
long TempOwner(std::string_view entry, std::string_view base) {
  if (entry.size() <= base.size() + 1 || entry.substr(0, base.size()) != base ||
      entry[base.size()] != '.' || !entry.ends_with(".tmp")) {
    return 0;
  }
  std::string_view rest = entry.substr(base.size() + 1, entry.size() - base.size() - 5);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 9) return 0;
  const std::string_view pid = rest.substr(0, dot);
  std::string_view number = rest.substr(dot + 1);
  if (!number.empty() && number[0] == 'l') number.remove_prefix(1);
  const auto digits = [](std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(number)) return 0;
  return std::stol(std::string(pid));
}

std::string BaseOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether entry beside name is a temporary file of a run ended by force (SIGKILL, a power cut):
// its name says it belongs to a process that is gone.
bool IsAbandonedTemp(std::string_view entry, const std::string& base) {
  const long pid = TempOwner(entry, base);
  return pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
         errno == ESRCH;
}

// The temporary files beside name that runs ended by force left behind.
std::vector<std::string> ScanAbandonedTemps(const std::string& name) {
  const std::string base = BaseOf(name);
  std::vector<std::string> abandoned;
  DIR* d = opendir(DirectoryOf(name).c_str());
  if (d == nullptr) return abandoned;
  while (struct dirent* entry = readdir(d)) {
    if (IsAbandonedTemp(entry->d_name, base)) abandoned.emplace_back(entry->d_name);
  }
  closedir(d);
  return abandoned;
}

// Removes those of the abandoned temporary files beside name that it can prove no running
// process owns: no process holds the file locked (every run locks its temporary file from its
// creation until it is renamed or removed). Anything else is left alone.
void RemoveUnownedAmong(const std::string& name, const std::vector<std::string>& abandoned) {
  const std::string dir = DirectoryOf(name);
  for (const std::string& entry : abandoned) {
    const std::string path = dir == "." ? entry : (dir == "/" ? "/" : dir + "/") + entry;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      unlink(path.c_str());
    }
    close(fd);
  }
}

void RemoveUnowned(const std::string& name) {
  RemoveUnownedAmong(name, ScanAbandonedTemps(name));
}

// Gives tempPath a fresh name beside name and creates the file, locked; -1 on failure.
int CreateNamedTemp(const std::string& name) {
  // The temporary name ends in ".tmp", so it never matches the definition files' pattern.
  static unsigned counter = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string temp = name + "." + std::to_string(static_cast<long>(getpid())) + "." +
                       std::to_string(++counter) + ".tmp";
    if (temp.size() >= sizeof(tempPath)) break;
    sigset_t old;
    BlockFatalSignals(old);
    temp.copy(tempPath, temp.size());
    tempPath[temp.size()] = '\0';
    // 0666: the new file gets the permissions the user's umask gives any new file.
    fd = open(tempPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    int openError = errno;
    if (fd >= 0) {
      tempPathActive = 1;
      flock(fd, LOCK_EX | LOCK_NB);  // a file just made: no other process can hold it
    }
    UnblockFatalSignals(old);
    if (fd < 0 && openError != EEXIST) break;
  }
  return fd;
}

#if defined(__linux__) && defined(O_TMPFILE)
// The file's entry under /proc, through which an unnamed file can be given a name.
std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in the directory of name, which nothing but this process can see and which
// vanishes with it, however it ends; -1 where the file system has none or where it could not
// be given its name at the end.
int CreateUnnamedTemp(const std::string& name) {
  int fd = open(DirectoryOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Locked for when it is given a temporary name at the end.
  flock(fd, LOCK_EX | LOCK_NB);
  if (access(ProcFdPath(fd).c_str(), F_OK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Gives the unnamed file the name path.
bool LinkUnnamed(int fd, const char* path) {
  if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return true;
  return linkat(AT_FDCWD, ProcFdPath(fd).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}
#endif

// Starts write-back of what was appended since the last call, once there is enough of it, so
// that the final flush finds little left to do.
void StartWriteBack(Replacement& r, bool all) {
  constexpr uint64_t kStep = uint64_t{8} << 20;
  if (r.Size - r.FlushedTo < (all ? 1 : kStep)) return;
#if defined(__linux__)
  sync_file_range(static_cast<int>(r.Handle), static_cast<off_t>(r.FlushedTo),
                  static_cast<off_t>(r.Size - r.FlushedTo), SYNC_FILE_RANGE_WRITE);
#endif
  r.FlushedTo = r.Size;
}

void EndReplacement(Replacement& r) {
  sigaction(SIGXFSZ, &previousXfsz, nullptr);
  RestoreFatalHandlers(replacementHandlers);
  r.Handle = -1;
}

std::string Reason(int error);

// A step of a replacement that failed with the system's error (EIO when it gave none).
Result NotWritten(int error) {
  if (error == 0) error = EIO;
  Result failed;
  failed.Fail(error == ENOMEM ? ErrorKind::OutOfMemory : ErrorKind::CannotWrite, Reason(error), 0,
              error);
  return failed;
}

Result BeginReplacementOf(const std::string& name, Replacement& r, bool unnamed,
                          bool removeAbandoned) {
  r = Replacement();
  if (name.empty()) return NotWritten(ENOENT);
  if (name.find('\0') != std::string::npos) return NotWritten(EINVAL);
  // A directory of that name (or a link to one) is never replaced.
  if (IsDirectoryEntry(name.c_str())) return NotWritten(EISDIR);

  InstallFatalHandlers(CleanUpOnSignal, replacementHandlers);
  int fd = -1;
#if defined(__linux__) && defined(O_TMPFILE)
  if (unnamed) fd = CreateUnnamedTemp(name);
#else
  (void)unnamed;
#endif
  int error = 0;
  if (fd < 0) {
    fd = CreateNamedTemp(name);
    error = fd < 0 ? errno : 0;
    r.Named = true;
    r.TempName = tempPath;
  }
  // After the file is begun, as when the removal goes on beside the run: a temporary file of
  // this process is never among those removed.
  if (removeAbandoned) RemoveUnowned(name);
  if (fd < 0) {
    RestoreFatalHandlers(replacementHandlers);
    return NotWritten(error);
  }
  // Past a file-size limit a write must fail with EFBIG rather than end the process.
  struct sigaction ignoreXfsz = {};
  ignoreXfsz.sa_handler = SIG_IGN;
  sigemptyset(&ignoreXfsz.sa_mask);
  sigaction(SIGXFSZ, &ignoreXfsz, &previousXfsz);
  r.Handle = fd;
  r.Target = name;
  return Result();
}

}  // namespace

Result BeginReplacement(const std::string& name, Replacement& replacement) {
  return BeginReplacementOf(name, replacement, true, true);
}

Result BeginReplacement(const std::string& name, Replacement& replacement, bool removeAbandoned) {
  return BeginReplacementOf(name, replacement, true, removeAbandoned);
}

void RemoveAbandonedTemps(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return;
  // As when a replacement begins: beside a directory of that name nothing is removed.
  if (IsDirectoryEntry(name.c_str())) return;
  RemoveUnowned(name);
}

bool MayBeTempBeside(std::string_view entry, const std::string& name) {
  return TempOwner(entry, BaseOf(name)) > 0;
}

void RemoveAbandonedTempsAmong(const std::string& name, const std::vector<std::string>& entries) {
  if (name.empty() || name.find('\0') != std::string::npos || entries.empty()) return;
  if (IsDirectoryEntry(name.c_str())) return;
  const std::string base = BaseOf(name);
  std::vector<std::string> abandoned;
  for (const std::string& entry : entries) {
    if (IsAbandonedTemp(entry, base)) abandoned.push_back(entry);
  }
  RemoveUnownedAmong(name, abandoned);
}

Result AppendToReplacement(Replacement& r, std::string_view bytes) {
  if (r.Handle < 0) return NotWritten(EBADF);
  errno = 0;
  if (!WriteAll(static_cast<int>(r.Handle), bytes.data(), bytes.size())) return NotWritten(errno);
  r.Size += bytes.size();
  StartWriteBack(r, false);
  return Result();
}

Result WriteReplacementAt(Replacement& r, uint64_t offset, std::string_view bytes) {
  if (r.Handle < 0) return NotWritten(EBADF);
  if (offset > r.Size || bytes.size() > r.Size - offset) return NotWritten(EINVAL);
  errno = 0;
  if (!WriteAllAt(static_cast<int>(r.Handle), offset, bytes.data(), bytes.size())) {
    return NotWritten(errno);
  }
  return Result();
}

void AbortReplacement(Replacement& r) {
  if (r.Handle < 0) return;
  sigset_t old;
  BlockFatalSignals(old);
  if (tempPathActive) unlink(tempPath);
  tempPathActive = 0;
  UnblockFatalSignals(old);
  close(static_cast<int>(r.Handle));  // its lock is held until the name is gone
  EndReplacement(r);
}

Result CommitReplacement(Replacement& r) {
  if (r.Handle < 0) return NotWritten(EBADF);
  const int fd = static_cast<int>(r.Handle);
  StartWriteBack(r, true);
  if (fsync(fd) != 0) {
    const int error = errno;
    AbortReplacement(r);
    return NotWritten(error);
  }
  bool ok = true;
  int error = 0;
  bool inPlace = false;  // the file already stands under the target's name
  // From the naming of the file to its rename, a signal could leave the temporary name behind.
  sigset_t old;
  BlockFatalSignals(old);
#if defined(__linux__) && defined(O_TMPFILE)
  if (!r.Named) {
    // The unnamed file takes the name itself when there is no earlier file; otherwise it gets
    // a temporary name first, and the rename below puts it in place in one step.
    inPlace = LinkUnnamed(fd, r.Target.c_str());
    bool linked = inPlace;
    error = linked ? 0 : errno;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && !linked && errno == EEXIST; ++attempt) {
      const std::string temp = r.Target + "." + std::to_string(static_cast<long>(getpid())) + ".l" +
                               std::to_string(++counter) + ".tmp";
      if (temp.size() >= sizeof(tempPath)) break;
      temp.copy(tempPath, temp.size());
      tempPath[temp.size()] = '\0';
      linked = LinkUnnamed(fd, tempPath);
      error = linked ? 0 : errno;
      if (linked) tempPathActive = 1;
    }
    ok = linked;
  }
#endif
  if (ok && !inPlace && rename(tempPath, r.Target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok && tempPathActive) unlink(tempPath);
  tempPathActive = 0;
  UnblockFatalSignals(old);
  // The flush made the bytes durable, so the close can lose nothing; it comes after the rename,
  // so that the file stays open for as long as it has a temporary name.
  close(fd);
  EndReplacement(r);

  if (ok) {
    // Make the rename itself durable; a directory that cannot be synced is no failure.
    int dirFd = open(DirectoryOf(r.Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return ok ? Result() : NotWritten(error);
}

// The whole file at once; its temporary file has a name from the start.
Result ReplaceFile(const std::string& name, std::string_view bytes) {
  Replacement r;
  if (Result begun = BeginReplacementOf(name, r, false, true); !begun) return begun;
  if (Result appended = AppendToReplacement(r, bytes); !appended) {
    AbortReplacement(r);
    return appended;
  }
  return CommitReplacement(r);
}

namespace {
std::string Reason(int error);
}  // namespace

namespace {

// Whether the regular file at path is, byte for byte, what was read of it, and the same file
// (device and inode) as before: read again through a descriptor that follows no link.
bool StillAsRead(const std::string& path, const struct stat& before, std::string_view was) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now;
  bool same = fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == before.st_dev &&
              now.st_ino == before.st_ino && static_cast<uint64_t>(now.st_size) == was.size();
  char buffer[65536];
  size_t at = 0;
  while (same) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == was.size();
      break;
    }
    const auto got = static_cast<size_t>(n);
    same = got <= was.size() - at && was.compare(at, got, std::string_view(buffer, got)) == 0;
    at += got;
  }
  close(fd);
  return same;
}

}  // namespace

Result RewriteRegularFile(const std::string& folder, const std::string& name, std::string_view was,
                          std::string_view bytes) {
  Result result;
  const std::string path = InFolder(folder, name);
  struct stat before;
  if (path.find('\0') != std::string::npos || lstat(path.c_str(), &before) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      result.Fail(ErrorKind::NoSuchFile, "no such file", 0, error);
    } else {
      result.Fail(ErrorKind::CannotOpen, "cannot be looked at: " + Reason(error), 0, error);
    }
    return result;
  }
  if (S_ISLNK(before.st_mode)) {
    result.Fail(ErrorKind::NotRegular, "a symbolic link");
    return result;
  }
  if (!S_ISREG(before.st_mode)) {
    result.Fail(ErrorKind::NotRegular, "not a regular file");
    return result;
  }
  // A file the process may not write is not replaced either, although its folder would let a
  // rename take its place (and its owner be lost).
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno != 0 ? errno : EACCES;
    result.Fail(ErrorKind::CannotWrite, "cannot be written: " + Reason(error), 0, error);
    return result;
  }
  Replacement r;
  if (const Result begun = BeginReplacementOf(path, r, true, false); !begun) {
    result.Fail(begun.Kind, "cannot be written: " + begun.Message, 0, begun.SystemError);
    return result;
  }
  const int fd = static_cast<int>(r.Handle);
  // The owner where the system lets it be kept (as root), the permissions always.
  if (fchown(fd, before.st_uid, before.st_gid) != 0) {
    // Another owner's file stays another's only for root: the new one is the user's own.
  }
  int error = 0;
  bool ok = fchmod(fd, before.st_mode & 07777) == 0;
  if (!ok) {
    error = errno;
  } else if (const Result appended = AppendToReplacement(r, bytes); !appended) {
    ok = false;
    error = appended.SystemError;
  }
  // The entry must still be the file that was read, holding what was read: not swapped for a
  // link or another file, nor written meanwhile.
  if (ok && !StillAsRead(path, before, was)) {
    ok = false;
    error = 0;
  }
  if (!ok) {
    AbortReplacement(r);
    result.Fail(
        ErrorKind::CannotWrite,
        error != 0 ? "cannot be written: " + Reason(error) : "changed while being rewritten", 0,
        error);
    return result;
  }
  if (const Result committed = CommitReplacement(r); !committed) {
    result.Fail(committed.Kind, "cannot be written: " + committed.Message, 0,
                committed.SystemError);
    return result;
  }
  return result;
}

int UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count >= 1) return count;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online >= 1 ? static_cast<int>(online) : 1;
}

namespace {

// The system's words for an error number, safe on any thread (either strerror_r).
[[maybe_unused]] const char* ReasonText(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ReasonText(const char* result, const char*) {
  return result;
}
std::string Reason(int error) {
  char buffer[256] = {};
  return ReasonText(strerror_r(error, buffer, sizeof buffer), buffer);
}

thread_local int lastReadError = 0;  // trivial: nothing to destroy at a thread's end

int64_t ReadDescriptor(int fd, char* data, size_t count) {
  for (;;) {
    const ssize_t n = read(fd, data, count);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) {
      lastReadError = errno;
      return -1;
    }
  }
}

std::string LinkTarget(int at, const char* name) {
  std::string target(4096, '\0');
  const ssize_t n = readlinkat(at, name, target.data(), target.size());
  if (n < 0) return {};
  target.resize(static_cast<size_t>(n));
  return target;
}

SpecialKind SpecialOf(mode_t mode) {
  if (S_ISCHR(mode)) return SpecialKind::CharacterDevice;
  if (S_ISBLK(mode)) return SpecialKind::BlockDevice;
  if (S_ISFIFO(mode)) return SpecialKind::Fifo;
  if (S_ISSOCK(mode)) return SpecialKind::Socket;
  return SpecialKind::Other;
}

// Why openat of name failed with error, in the words of FileStatus.
FileStatus OpenFailure(int at, const char* name, bool follow, int error) {
  FileStatus status;
  struct stat st;
  const bool isLink = fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  if (error == ENOENT || error == ENOTDIR) {
    status.Kind = isLink && error == ENOENT ? FileKind::Dangling : FileKind::Missing;
    if (status.Kind == FileKind::Dangling) status.Target = LinkTarget(at, name);
  } else if (error == ELOOP) {
    status.Kind = !follow && isLink ? FileKind::Link : FileKind::Loop;
    if (isLink) status.Target = LinkTarget(at, name);
  } else if ((error == ENXIO || error == EOPNOTSUPP) && fstatat(at, name, &st, 0) == 0 &&
             !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A socket cannot be opened at all; it is no regular file either.
    status.Kind = FileKind::Special;
    status.Special = SpecialOf(st.st_mode);
  } else {
    status.Kind = FileKind::Failed;
    status.Problem = Reason(error);
  }
  return status;
}

int AtOf(const DirectoryHandle& dir) {
  return dir ? static_cast<int>(dir->Handle) : AT_FDCWD;
}

}  // namespace

std::string LastReadProblem() {
  return Reason(lastReadError);
}

OpenDirectory::~OpenDirectory() {
  if (Handle >= 0) close(static_cast<int>(Handle));
}

namespace {

// What name is when its status (st, of the link itself when it is not followed) says it is no
// regular file: the file is never opened.
FileStatus Unopened(int at, const char* name, const struct stat& st) {
  FileStatus status;
  if (S_ISDIR(st.st_mode)) {
    status.Kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    // A link not followed: whether it leads anywhere is asked of its target's status.
    struct stat target;
    const int error = fstatat(at, name, &target, 0) == 0 ? 0 : errno;
    status.Kind = error == ENOENT || error == ENOTDIR ? FileKind::Dangling
                  : error == ELOOP                    ? FileKind::Loop
                                                      : FileKind::Link;
    status.Target = LinkTarget(at, name);
  } else {
    status.Kind = FileKind::Special;
    status.Special = SpecialOf(st.st_mode);
  }
  return status;
}

// Reads the open file fd (closed here) when st says it is a regular file.
FileStatus ReadOpened(int fd, const struct stat& st,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  FileStatus status;
  if (S_ISDIR(st.st_mode)) {
    status.Kind = FileKind::Directory;
  } else if (!S_ISREG(st.st_mode)) {
    status.Kind = FileKind::Special;
    status.Special = SpecialOf(st.st_mode);
  } else {
    status.Kind = FileKind::Regular;
    status.Device = static_cast<uint64_t>(st.st_dev);
    status.Inode = static_cast<uint64_t>(st.st_ino);
    use([fd](char* data, size_t count) { return ReadDescriptor(fd, data, count); },
        st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size));
  }
  close(fd);
  return status;
}

int OpenForReading(int at, const char* name, bool follow) {
  // O_NONBLOCK: opening a named pipe or a device must never wait.
  return openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
}

// ReadFileAt of name within the directory at (a descriptor, or AT_FDCWD).
FileStatus ReadWithin(int at, const char* name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  // Its status first, so that what is no regular file is never opened (a device may act on
  // being opened); a failure is left to the open, which says why. The status taken serves the
  // open file too (no fstat after it): a name replaced in between by something else is opened
  // without waiting and read no further than the size the file had.
  struct stat st;
  const bool known = fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (known && !S_ISREG(st.st_mode)) return Unopened(at, name, st);
  const int fd = OpenForReading(at, name, follow);
  if (fd < 0) return OpenFailure(at, name, follow, errno);
  if (!known && fstat(fd, &st) != 0) {
    FileStatus status;
    status.Problem = Reason(errno);
    close(fd);
    return status;
  }
  return ReadOpened(fd, st, use);
}

bool Unreadable(const std::string& name) {
  return name.empty() || name.find('\0') != std::string::npos;
}

}  // namespace

FileStatus ReadFileAt(const DirectoryHandle& dir, const std::string& name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  if (Unreadable(name)) {
    FileStatus status;
    status.Kind = FileKind::Missing;
    return status;
  }
  return ReadWithin(AtOf(dir), name.c_str(), follow, use);
}

FileStatus ReadListedFileAt(
    const DirectoryHandle& dir, const std::string& name,
    const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  if (Unreadable(name)) {
    FileStatus status;
    status.Kind = FileKind::Missing;
    return status;
  }
  // A regular file by the listing: opened at once, its status taken from the open file (one
  // that changed into something else since is opened without waiting, and not read).
  const int at = AtOf(dir);
  const int fd = OpenForReading(at, name.c_str(), false);
  if (fd < 0) return OpenFailure(at, name.c_str(), false, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    FileStatus status;
    status.Problem = Reason(errno);
    close(fd);
    return status;
  }
  return ReadOpened(fd, st, use);
}

ParentDirectory::ParentDirectory(ParentDirectory&& other) noexcept
    : Handle(other.Handle), Path(std::move(other.Path)) {
  other.Handle = -1;
  other.Path.clear();
}

ParentDirectory& ParentDirectory::operator=(ParentDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    Handle = other.Handle;
    Path = std::move(other.Path);
    other.Handle = -1;
    other.Path.clear();
  }
  return *this;
}

ParentDirectory::~ParentDirectory() {
  Close();
}

void ParentDirectory::Close() {
  if (Handle >= 0) close(static_cast<int>(Handle));
  Handle = -1;
  Path.clear();
}

FileStatus ReadFileAt(ParentDirectory& parent, const std::string& name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  if (Unreadable(name)) {
    FileStatus status;
    status.Kind = FileKind::Missing;
    return status;
  }
  // The directory part and the last part of the path. A path the system would refuse as too
  // long is taken whole, so that it is refused as before; so is one that ends in a slash.
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos || slash + 1 == name.size() || name.size() >= PATH_MAX) {
    return ReadWithin(AT_FDCWD, name.c_str(), follow, use);
  }
  const std::string_view path =
      slash == 0 ? std::string_view("/") : std::string_view(name).substr(0, slash);
  if (path != parent.Path) {
    // Another directory: remembered, and opened only when the next path lies in it too.
    parent.Close();
    try {
      parent.Path.assign(path);
    } catch (const std::bad_alloc&) {
      parent.Path.clear();
    }
    return ReadWithin(AT_FDCWD, name.c_str(), follow, use);
  }
  if (parent.Handle == -1) {
    // O_PATH: the directory's parts are looked up as in the whole path (searched, not read).
#if defined(O_PATH)
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd;
    do {
      fd = open(parent.Path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    parent.Handle = fd < 0 ? -2 : fd;
  }
  if (parent.Handle < 0) return ReadWithin(AT_FDCWD, name.c_str(), follow, use);
  return ReadWithin(static_cast<int>(parent.Handle), name.c_str() + slash + 1, follow, use);
}

FileStatus ReadStandardInput(const std::function<void(const ReadSome& read)>& use) {
  FileStatus status;
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    status.Problem = Reason(errno);
    return status;
  }
  if (S_ISDIR(st.st_mode)) {
    status.Kind = FileKind::Directory;
    return status;
  }
  status.Kind = FileKind::Regular;
  use([](char* data, size_t count) { return ReadDescriptor(STDIN_FILENO, data, count); });
  return status;
}

FileStatus ReadStream(const std::string& path,
                      const std::function<void(const ReadSome& read)>& use) {
  if (path == "-") return ReadStandardInput(use);
  FileStatus status;
  if (path.empty() || path.find('\0') != std::string::npos) {
    status.Kind = FileKind::Missing;
    return status;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenFailure(AT_FDCWD, path.c_str(), true, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    status.Problem = Reason(errno);
  } else if (S_ISDIR(st.st_mode)) {
    status.Kind = FileKind::Directory;
  } else {
    status.Kind = FileKind::Regular;
    use([fd](char* data, size_t count) { return ReadDescriptor(fd, data, count); });
  }
  close(fd);
  return status;
}

DirectoryHandle OpenDirectoryAt(const DirectoryHandle& dir, const std::string& name, bool follow,
                                FileStatus& status) {
  status = FileStatus();
  if (name.empty() || name.find('\0') != std::string::npos) {
    status.Kind = FileKind::Missing;
    return nullptr;
  }
  const int at = AtOf(dir);
  const int fd = openat(
      at, name.c_str(),
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENOTDIR && fstatat(at, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
      status.Kind = S_ISLNK(st.st_mode)   ? FileKind::Link
                    : S_ISREG(st.st_mode) ? FileKind::Regular
                                          : FileKind::Special;
      if (status.Kind == FileKind::Link) status.Target = LinkTarget(at, name.c_str());
      if (status.Kind == FileKind::Special) status.Special = SpecialOf(st.st_mode);
    } else {
      status = OpenFailure(at, name.c_str(), follow, error);
    }
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    status.Problem = Reason(errno);
    close(fd);
    return nullptr;
  }
  try {
    auto handle = std::make_shared<OpenDirectory>();
    handle->Handle = fd;
    handle->Device = static_cast<uint64_t>(st.st_dev);
    handle->Inode = static_cast<uint64_t>(st.st_ino);
    status.Kind = FileKind::Directory;
    return handle;
  } catch (const std::bad_alloc&) {
    close(fd);
    status.Kind = FileKind::Failed;
    status.Problem = "out of memory";
    return nullptr;
  }
}

Result ListOpenDirectory(const DirectoryHandle& dir, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  Result listed;
  const auto failed = [&listed](ErrorKind kind, int error) -> const Result& {
    listed.Fail(error == ENOMEM ? ErrorKind::OutOfMemory : kind, Reason(error), 0, error);
    return listed;
  };
  // The listing reads through a descriptor of its own, from the start.
  const int fd =
      dir ? openat(static_cast<int>(dir->Handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return failed(ErrorKind::CannotOpen, dir ? errno : EBADF);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int error = errno;
    close(fd);
    return failed(ErrorKind::CannotOpen, error);
  }
  try {
    for (;;) {
      // readdir reports the end and a failure both as nullptr; only errno tells them apart.
      errno = 0;
      struct dirent* entry = readdir(d);
      if (entry == nullptr) {
        if (errno != 0) failed(ErrorKind::CannotRead, errno);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool directory = entry->d_type == DT_DIR;
      bool link = entry->d_type == DT_LNK;
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          directory = S_ISDIR(st.st_mode);
          link = S_ISLNK(st.st_mode);
          regular = S_ISREG(st.st_mode);
        }
      }
      entries.push_back({std::string(name), directory, link, regular});
    }
  } catch (...) {
    closedir(d);  // memory that ran out for the entries leaves the directory closed
    throw;
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return listed;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  constexpr rlim_t kEnough = rlim_t{1} << 20;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && limit.rlim_cur > kEnough) {
    limit.rlim_cur = kEnough;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool IsDirectoryPath(const std::string& path) {
  return path.find('\0') == std::string::npos && IsDirectoryEntry(path.c_str());
}

bool PathExists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

Result ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  FileStatus status;
  const DirectoryHandle dir = OpenDirectoryAt(nullptr, path, true, status);
  if (dir) return ListOpenDirectory(dir, entries);
  Result opened;
  if (status.Kind == FileKind::Missing) {
    opened.Fail(ErrorKind::NoSuchFile, "no such file");
  } else {
    opened.Fail(ErrorKind::CannotOpen, status.Problem.empty() ? "not a directory" : status.Problem);
  }
  return opened;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return ExecutablePath();  // the program's own code: the loader names it with ""
  }
  // The name the loader was given. A relative one was relative to the directory of the load,
  // which may not be the current one any more: not taken, so that no folder the current
  // directory leads to is ever chosen.
  if (info.dli_fname[0] != '/') return {};
  char* full = realpath(info.dli_fname, nullptr);
  if (full == nullptr) return {};
  std::string path(full);
  free(full);
  return path;
}

bool StdoutIsConsole() {
  return isatty(STDOUT_FILENO) == 1;
}

bool MakeThreadKey(ThreadValueRelease release, uint64_t& key) {
  pthread_key_t made;
  if (pthread_key_create(&made, release) != 0) return false;
  key = static_cast<uint64_t>(made);
  return true;
}

void* ThreadValue(uint64_t key) {
  return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool SetThreadValue(uint64_t key, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

void WriteStdout(const char* data, size_t size) {
  // A reader that went away must not end the run: the failed write is simply not reported.
  static bool pipeSignalIgnored = false;
  if (!pipeSignalIgnored) {
    signal(SIGPIPE, SIG_IGN);
    pipeSignalIgnored = true;
  }
  WriteAll(STDOUT_FILENO, data, size);
}

void WaitForKeyPress() {
  if (isatty(STDIN_FILENO) != 1) return;
  struct termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;

  SavedHandlers handlers;
  savedTerminal = settings;
  InstallFatalHandlers(CleanUpOnSignal, handlers);

  // Non-canonical, no echo, signals kept. TCSANOW keeps the keys typed earlier in the run,
  // so one of them ends the wait at once.
  struct termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminalChanged = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  terminalChanged = 0;
  RestoreFatalHandlers(handlers);
}

}  // namespace polderix
