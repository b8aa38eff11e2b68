// Windows: the ANSI file and console calls, so that every name and every text stays a string of
// 8-bit bytes. Standard output is written with WriteFile, never through the C runtime's text
// mode, so CR LF leaves the program exactly once.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef ReplaceFile  // the ANSI/Unicode switch of the Windows call of that name

#include <algorithm>
#include <cstdint>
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

constexpr DWORD kLeftOut = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kPiece = 1u << 20;           // largest single ReadFile/WriteFile request on files
constexpr DWORD kConsolePiece = 16u * 1024;  // consoles refuse very large writes

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The path of entry name of folder: name itself in the current directory ("." or empty).
std::string InFolder(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  std::string path = folder;
  if (path.back() != '/' && path.back() != '\\' && path.back() != ':') path += '\\';
  path.append(name);
  return path;
}

// The entry of folder whose long name is name (letters without regard to case), when it is
// listed at all; the result is the name as the directory holds it. A short 8.3 name, a name
// with trailing dots or blanks, or one with a directory part finds nothing, and "?" is a plain
// byte here: the ANSI listing shows a letter that the code page lacks as "?", and such a name
// must not open another file.
bool LookUpEntry(const std::string& folder, std::string_view name, std::string& found) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      folder.find('\0') != std::string::npos) {
    return false;
  }
  const std::string path = InFolder(folder, name);
  WIN32_FIND_DATAA data;
  HANDLE find =
      FindFirstFileExA(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  if ((data.dwFileAttributes & kLeftOut) != 0) return false;
  if (!EqualNoCase(name, data.cFileName)) return false;
  found = data.cFileName;
  return true;
}

// The temporary file of a replacement in progress; a console Ctrl+C or Ctrl+Break, which
// Windows delivers on a thread of its own, deletes it before the process ends.
std::string pendingTemp;
volatile LONG tempActive = 0;

BOOL WINAPI DeleteTempOnBreak(DWORD event) {
  (void)event;
  if (InterlockedCompareExchange(&tempActive, 0, 1) == 1) DeleteFileA(pendingTemp.c_str());
  return FALSE;  // the default handling ends the process
}

HANDLE CreateTempBeside(const std::string& name) {
  const std::string stem = name + "." + std::to_string(GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    pendingTemp = stem;
    if (attempt > 0) pendingTemp.append("-").append(std::to_string(attempt));
    pendingTemp.append(".tmp");
    HANDLE file = CreateFileA(pendingTemp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* data, size_t size, DWORD piece) {
  while (size > 0) {
    const DWORD ask = size < piece ? static_cast<DWORD>(size) : piece;
    DWORD done = 0;
    if (!WriteFile(file, data, ask, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

}  // namespace

namespace {

// The listing's failure for the system's error code: at the opening of the directory or at a
// read of it.
Result FailedListing(bool opening, DWORD error) {
  const ListingCause cause = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY
                                 ? ListingCause::OutOfMemory
                             : error == ERROR_PATH_NOT_FOUND ? ListingCause::NotFound
                                                             : ListingCause::Other;
  return ListingFailed(opening ? ListingStep::Opening : ListingStep::Reading, cause,
                       static_cast<int>(error));
}

// Calls found with each name ListFiles(folder, pattern) delivers, until it returns false (the
// listing is then not Ok, CannotRead) or throws std::bad_alloc (OutOfMemory); the listing's
// result as FileList describes it.
template <typename Found>
Result ForEachListed(const std::string& folder, std::string_view pattern, Found&& found) {
  // No directory of such a name can be opened.
  if (folder.find('\0') != std::string::npos) return FailedListing(true, ERROR_INVALID_NAME);
  try {
    if (!HasWildcard(pattern)) {
      std::string entry;
      if (LookUpEntry(folder, pattern, entry) && !found(std::string_view(entry))) {
        return FailedListing(false, ERROR_BUFFER_OVERFLOW);
      }
      return ListedToTheEnd();
    }
  } catch (const std::bad_alloc&) {
    return FailedListing(false, ERROR_NOT_ENOUGH_MEMORY);
  }
  // The file system's own wildcards also match 8.3 short names ("*.xml" finds "a.xmlx"):
  // list everything and match the long names here.
  WIN32_FIND_DATAA data;
  HANDLE find = INVALID_HANDLE_VALUE;
  try {
    const std::string all = InFolder(folder, "*");
    find = FindFirstFileExA(all.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  } catch (const std::bad_alloc&) {
    return FailedListing(true, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ListedToTheEnd() : FailedListing(true, error);
  }
  DWORD error = ERROR_SUCCESS;
  try {
    do {
      if ((data.dwFileAttributes & kLeftOut) == 0 && MatchesPattern(pattern, data.cFileName) &&
          !found(std::string_view(data.cFileName))) {
        error = ERROR_BUFFER_OVERFLOW;
        break;
      }
    } while (FindNextFileA(find, &data));
    // The end of the listing, or a read of it that failed.
    if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  FindClose(find);
  return error == ERROR_SUCCESS ? ListedToTheEnd() : FailedListing(false, error);
}

}  // namespace

Result ForEachListedName(const std::string& folder, std::string_view pattern,
                         const std::function<bool(std::string_view name)>& found) {
  return ForEachListed(folder, pattern, found);
}

Result ListNames(const std::string& folder, std::string_view pattern, NameList& names, size_t count,
                 uint64_t bytes) {
  names = NameList();
  try {
    if (count > 0 && bytes + count < UINT32_MAX) {
      names.Ends.reserve(count);
      names.Bytes.reserve(static_cast<size_t>(bytes + count));
    }
  } catch (const std::bad_alloc&) {
    return FailedListing(false, ERROR_NOT_ENOUGH_MEMORY);
  }
  // Names past 4 GiB stop the listing (CannotRead): the ends cannot say where they are.
  Result listing = ForEachListed(folder, pattern, [&names](std::string_view name) {
    if (names.Bytes.size() + name.size() + 1 > UINT32_MAX) return false;
    names.Bytes.append(name);
    names.Ends.push_back(static_cast<uint32_t>(names.Bytes.size()));
    names.Bytes.push_back('\0');
    return true;
  });
  if (!listing) {
    std::string().swap(names.Bytes);
    std::vector<uint32_t>().swap(names.Ends);
  }
  return listing;
}

// Here the names are handed over once the directory has been read to its end.
Result ListNamesAsRead(const std::string& folder, std::string_view pattern, NameList& names,
                       std::mutex& guard, const std::function<void(size_t listed)>& listed,
                       const std::function<void(std::string_view entry)>&) {
  NameList all;
  Result listing = ListNames(folder, pattern, all);
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(guard);
    names = std::move(all);
    count = names.size();
  }
  if (listing && listed) listed(count);
  return listing;
}

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\' || path.back() == ':');
}

Result ReadRegularFile(const std::string& folder, const std::string& name, std::string& bytes) {
  Result read;
  std::string listed;
  std::string path;
  try {
    if (!LookUpEntry(folder, name, listed)) {
      read.Fail(ErrorKind::NoSuchFile, "no such file");
      return read;
    }
    path = InFolder(folder, name);
  } catch (const std::bad_alloc&) {
    read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, ERROR_NOT_ENOUGH_MEMORY);
    return read;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      read.Fail(ErrorKind::NoSuchFile, "no such file", 0, static_cast<int>(error));
    } else if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) {
      read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, static_cast<int>(error));
    } else {
      read.Fail(ErrorKind::CannotOpen, "cannot be opened", 0, static_cast<int>(error));
    }
    return read;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & kLeftOut) != 0) {
    CloseHandle(file);
    read.Fail(ErrorKind::NotRegular, "not a regular file");
    return read;
  }
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow >= 0x80000000u) {
    CloseHandle(file);
    read.Fail(ErrorKind::NotRegular, "2 GiB or larger");
    return read;
  }
  std::string text;
  try {
    text.resize(info.nFileSizeLow);
  } catch (const std::bad_alloc&) {
    CloseHandle(file);
    read.Fail(ErrorKind::OutOfMemory, "out of memory", 0, ERROR_NOT_ENOUGH_MEMORY);
    return read;
  }
  size_t got = 0;
  while (got < text.size()) {
    const size_t left = text.size() - got;
    DWORD done = 0;
    if (!ReadFile(file, text.data() + got, left < kPiece ? static_cast<DWORD>(left) : kPiece, &done,
                  nullptr)) {
      read.Fail(ErrorKind::CannotRead, "cannot be read", 0, static_cast<int>(GetLastError()));
      CloseHandle(file);  // a read that fails: its bytes are not the file's
      return read;
    }
    if (done == 0) break;  // a file that shrank: keep what arrived
    got += done;
  }
  CloseHandle(file);
  text.resize(got);
  bytes.swap(text);
  return read;
}

namespace {

std::string Reason(DWORD error);

// A step of a replacement that failed with the system's error (ERROR_WRITE_FAULT when it gave
// none).
Result NotWritten(DWORD error) {
  if (error == 0) error = ERROR_WRITE_FAULT;
  Result failed;
  const bool memory = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
  failed.Fail(memory ? ErrorKind::OutOfMemory : ErrorKind::CannotWrite, Reason(error), 0,
              static_cast<int>(error));
  return failed;
}

}  // namespace

Result BeginReplacement(const std::string& name, Replacement& r) {
  r = Replacement();
  if (name.empty() || name.find('\0') != std::string::npos) {
    return NotWritten(name.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
  }
  // Windows refuses to replace a read-only file; refuse before anything is written, also where
  // the rename would go through (wine lets it).
  const DWORD earlier = GetFileAttributesA(name.c_str());
  if (earlier != INVALID_FILE_ATTRIBUTES && (earlier & FILE_ATTRIBUTE_READONLY) != 0) {
    return NotWritten(ERROR_ACCESS_DENIED);
  }
  SetConsoleCtrlHandler(DeleteTempOnBreak, TRUE);
  HANDLE file = CreateTempBeside(name);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    SetConsoleCtrlHandler(DeleteTempOnBreak, FALSE);
    return NotWritten(error);
  }
  InterlockedExchange(&tempActive, 1);
  r.Handle = reinterpret_cast<intptr_t>(file);
  r.Named = true;
  r.Target = name;
  r.TempName = pendingTemp;
  return Result();
}

Result BeginReplacement(const std::string& name, Replacement& r, bool) {
  return BeginReplacement(name, r);
}

// A run ended by force leaves no temporary file here that a later run could remove.
void RemoveAbandonedTemps(const std::string&) {}

bool MayBeTempBeside(std::string_view, const std::string&) {
  return false;
}

void RemoveAbandonedTempsAmong(const std::string&, const std::vector<std::string>&) {}

Result AppendToReplacement(Replacement& r, std::string_view bytes) {
  if (r.Handle == -1) return NotWritten(ERROR_INVALID_HANDLE);
  SetLastError(0);
  if (!WriteAll(reinterpret_cast<HANDLE>(r.Handle), bytes.data(), bytes.size(), kPiece)) {
    return NotWritten(GetLastError());
  }
  r.Size += bytes.size();
  return Result();
}

Result WriteReplacementAt(Replacement& r, uint64_t offset, std::string_view bytes) {
  if (r.Handle == -1) return NotWritten(ERROR_INVALID_HANDLE);
  if (offset > r.Size || bytes.size() > r.Size - offset) return NotWritten(ERROR_INVALID_PARAMETER);
  HANDLE file = reinterpret_cast<HANDLE>(r.Handle);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return NotWritten(GetLastError());
  SetLastError(0);
  const bool ok = WriteAll(file, bytes.data(), bytes.size(), kPiece);
  const DWORD error = ok ? 0 : GetLastError();
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, nullptr, FILE_END) && ok) return NotWritten(GetLastError());
  return ok ? Result() : NotWritten(error);
}

void AbortReplacement(Replacement& r) {
  if (r.Handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(r.Handle));
  r.Handle = -1;
  if (InterlockedCompareExchange(&tempActive, 0, 1) == 1) DeleteFileA(pendingTemp.c_str());
  SetConsoleCtrlHandler(DeleteTempOnBreak, FALSE);
}

Result CommitReplacement(Replacement& r) {
  if (r.Handle == -1) return NotWritten(ERROR_INVALID_HANDLE);
  HANDLE file = reinterpret_cast<HANDLE>(r.Handle);
  r.Handle = -1;
  DWORD error = 0;
  bool ok = FlushFileBuffers(file) != 0;
  if (!ok) error = GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = GetLastError();
  }
  if (ok && !MoveFileExA(pendingTemp.c_str(), r.Target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (InterlockedCompareExchange(&tempActive, 0, 1) == 1 && !ok) {
    DeleteFileA(pendingTemp.c_str());
  }
  SetConsoleCtrlHandler(DeleteTempOnBreak, FALSE);
  return ok ? Result() : NotWritten(error);
}

Result ReplaceFile(const std::string& name, std::string_view bytes) {
  Replacement r;
  if (Result begun = BeginReplacement(name, r); !begun) return begun;
  if (Result appended = AppendToReplacement(r, bytes); !appended) {
    AbortReplacement(r);
    return appended;
  }
  return CommitReplacement(r);
}

Result RewriteRegularFile(const std::string& folder, const std::string& name, std::string_view was,
                          std::string_view bytes) {
  Result result;
  const std::string path = InFolder(folder, name);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      result.Fail(ErrorKind::NoSuchFile, "no such file", 0, static_cast<int>(error));
    } else {
      result.Fail(ErrorKind::CannotOpen, "cannot be looked at", 0, static_cast<int>(error));
    }
    return result;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    result.Fail(ErrorKind::NotRegular, "a symbolic link");
    return result;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    result.Fail(ErrorKind::NotRegular, "not a regular file");
    return result;
  }
  // The file must still hold what the bytes were made from.
  std::string now;
  if (!ReadRegularFile(folder, name, now) || now != was) {
    result.Fail(ErrorKind::CannotWrite, "changed while being rewritten");
    return result;
  }
  // (A read-only file is refused by the replacement before anything is written.)
  if (const Result replaced = ReplaceFile(path, bytes); !replaced) {
    result.Fail(replaced.Kind, "cannot be written: " + replaced.Message, 0, replaced.SystemError);
    return result;
  }
  // The attributes the file had (hidden, archive, ...).
  SetFileAttributesA(path.c_str(), attributes);
  return result;
}

int UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors >= 1 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {

// The system's words for an error of a file call, as near as the POSIX ones as is useful.
std::string Reason(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "The file is in use";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    default:
      return "system error " + std::to_string(error);
  }
}

thread_local DWORD lastReadError = 0;  // trivial: nothing to destroy at a thread's end

std::string PathAt(const DirectoryHandle& dir, const std::string& name) {
  return dir ? JoinPath(dir->Path, name) : name;
}

FileStatus OpenFailure(DWORD error) {
  FileStatus status;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_INVALID_NAME) {
    status.Kind = FileKind::Missing;
  } else {
    status.Problem = Reason(error);
  }
  return status;
}

ReadSome HandleReader(HANDLE file) {
  return [file](char* data, size_t count) -> int64_t {
    DWORD done = 0;
    if (!ReadFile(file, data, count < kPiece ? static_cast<DWORD>(count) : kPiece, &done,
                  nullptr)) {
      const DWORD error = GetLastError();
      // The writer of a pipe that closed it ends the input; it is no failure.
      if (error == ERROR_BROKEN_PIPE) return 0;
      lastReadError = error;
      return -1;
    }
    return done;
  };
}

// Opens path for reading; INVALID_HANDLE_VALUE with status saying why when it is a directory or
// cannot be opened.
HANDLE OpenForReading(const std::string& path, FileStatus& status) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.Kind = FileKind::Directory;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) status = OpenFailure(GetLastError());
  return file;
}

}  // namespace

std::string LastReadProblem() {
  return Reason(lastReadError);
}

OpenDirectory::~OpenDirectory() = default;

FileStatus ReadFileAt(const DirectoryHandle& dir, const std::string& name, bool,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  FileStatus status;
  if (name.empty() || name.find('\0') != std::string::npos) {
    status.Kind = FileKind::Missing;
    return status;
  }
  const std::string path = PathAt(dir, name);
  HANDLE file = OpenForReading(path, status);
  if (file == INVALID_HANDLE_VALUE) return status;
  LARGE_INTEGER length;
  if (const DWORD type = GetFileType(file); type != FILE_TYPE_DISK) {
    status.Kind = FileKind::Special;
    status.Special = type == FILE_TYPE_CHAR   ? SpecialKind::CharacterDevice
                     : type == FILE_TYPE_PIPE ? SpecialKind::Fifo
                                              : SpecialKind::Other;
  } else if (!GetFileSizeEx(file, &length) || length.QuadPart < 0) {
    status.Problem = Reason(GetLastError());
  } else {
    status.Kind = FileKind::Regular;
    use(HandleReader(file), static_cast<uint64_t>(length.QuadPart));
  }
  CloseHandle(file);
  return status;
}

ParentDirectory::ParentDirectory(ParentDirectory&& other) noexcept
    : Handle(other.Handle), Path(std::move(other.Path)) {
  other.Handle = -1;
  other.Path.clear();
}

ParentDirectory& ParentDirectory::operator=(ParentDirectory&& other) noexcept {
  if (this != &other) {
    Handle = other.Handle;
    Path = std::move(other.Path);
    other.Handle = -1;
    other.Path.clear();
  }
  return *this;
}

ParentDirectory::~ParentDirectory() = default;

void ParentDirectory::Close() {
  Handle = -1;
  Path.clear();
}

FileStatus ReadListedFileAt(
    const DirectoryHandle& dir, const std::string& name,
    const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  return ReadFileAt(dir, name, false, use);
}

// Each path is opened whole: the system's paths are looked up as they stand.
FileStatus ReadFileAt(ParentDirectory&, const std::string& name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use) {
  return ReadFileAt(nullptr, name, follow, use);
}

FileStatus ReadStandardInput(const std::function<void(const ReadSome& read)>& use) {
  FileStatus status;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    status.Problem = "no standard input";
    return status;
  }
  status.Kind = FileKind::Regular;
  use(HandleReader(in));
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
  HANDLE file = OpenForReading(path, status);
  if (file == INVALID_HANDLE_VALUE) return status;
  status.Kind = FileKind::Regular;
  use(HandleReader(file));
  CloseHandle(file);
  return status;
}

DirectoryHandle OpenDirectoryAt(const DirectoryHandle& dir, const std::string& name, bool,
                                FileStatus& status) {
  status = FileStatus();
  if (name.empty() || name.find('\0') != std::string::npos) {
    status.Kind = FileKind::Missing;
    return nullptr;
  }
  const std::string path = PathAt(dir, name);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    status = OpenFailure(GetLastError());
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    status.Kind = FileKind::Regular;
    return nullptr;
  }
  auto handle = std::make_shared<OpenDirectory>();
  handle->Path = path;
  status.Kind = FileKind::Directory;
  return handle;
}

Result ListOpenDirectory(const DirectoryHandle& dir, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  Result listed;
  const auto failed = [&listed](ErrorKind kind, DWORD error) -> const Result& {
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) {
      kind = ErrorKind::OutOfMemory;
    }
    listed.Fail(kind, Reason(error), 0, static_cast<int>(error));
    return listed;
  };
  if (!dir) {
    listed.Fail(ErrorKind::CannotOpen, "no directory");
    return listed;
  }
  std::string pattern = dir->Path;
  if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  HANDLE find =
      FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return listed;
    return failed(error == ERROR_PATH_NOT_FOUND ? ErrorKind::NoSuchFile : ErrorKind::CannotOpen,
                  error);
  }
  try {
    for (;;) {
      const std::string_view name(data.cFileName);
      if (name != "." && name != "..") {
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !reparse;
        entries.push_back({std::string(name), directory, reparse, !directory && !reparse});
      }
      if (!FindNextFileA(find, &data)) {
        // The end of the listing and a failure both stop here; only the error tells them apart.
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) failed(ErrorKind::CannotRead, error);
        break;
      }
    }
  } catch (...) {
    FindClose(find);  // memory that ran out for the entries leaves the search closed
    throw;
  }
  FindClose(find);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return listed;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

void RaiseOpenFileLimit() {}

bool IsDirectoryPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

Result ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  if (path.find('\0') != std::string::npos) {
    Result opened;
    opened.Fail(ErrorKind::CannotOpen, "not a directory");
    return opened;
  }
  auto dir = std::make_shared<OpenDirectory>();
  dir->Path = path;
  return ListOpenDirectory(dir, entries);
}

std::string ExecutablePath() {
  std::string path(32768, '\0');
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return path;
}

std::string ModulePath() {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModulePath), &module) == 0) {
    return ExecutablePath();
  }
  std::string path(32768, '\0');
  const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return ExecutablePath();
  path.resize(n);
  return path;
}

bool StdoutIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// The release of each key, for the one callback the system calls with a value alone.
constexpr int kThreadKeys = 8;
ThreadValueRelease releases[kThreadKeys];
DWORD fiberKeys[kThreadKeys];
LONG keysMade = 0;

template <int K>
VOID NTAPI ReleaseOf(PVOID value) {
  if (value != nullptr && releases[K] != nullptr) releases[K](value);
}

}  // namespace

bool MakeThreadKey(ThreadValueRelease release, uint64_t& key) {
  static constexpr PFLS_CALLBACK_FUNCTION callbacks[kThreadKeys] = {
      ReleaseOf<0>, ReleaseOf<1>, ReleaseOf<2>, ReleaseOf<3>,
      ReleaseOf<4>, ReleaseOf<5>, ReleaseOf<6>, ReleaseOf<7>};
  const LONG k = InterlockedIncrement(&keysMade) - 1;
  if (k >= kThreadKeys) return false;
  releases[k] = release;
  const DWORD made = FlsAlloc(callbacks[k]);
  if (made == FLS_OUT_OF_INDEXES) return false;
  fiberKeys[k] = made;
  key = static_cast<uint64_t>(k);
  return true;
}

void* ThreadValue(uint64_t key) {
  return FlsGetValue(fiberKeys[key]);
}

bool SetThreadValue(uint64_t key, void* value) {
  return FlsSetValue(fiberKeys[key], value) != 0;
}

void WriteStdout(const char* data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  WriteAll(out, data, size, GetConsoleMode(out, &mode) ? kConsolePiece : kPiece);
}

void WaitForKeyPress() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return;  // no console: no key can ever arrive
  // The raw input records: nothing is echoed and the console mode stays as it is, whatever
  // ends the run. Keys pressed earlier in the run are still queued and count.
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputA(in, &record, 1, &read) || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
}

}  // namespace polderix
