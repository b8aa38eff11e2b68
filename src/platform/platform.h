// The only place that talks to the operating system. POSIX: platform_posix.cpp,
// Windows: platform_win32.cpp. Everything else in the tool is portable code on top of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

// --- Directory ---------------------------------------------------------------------------
// Names of the entries of the directory folder ("." or empty: the current directory; otherwise
// a path, relative to the current directory or absolute) that match pattern ("*" any run, "?"
// one byte, letters without regard to case), leaving out directories and entries marked hidden
// or system, in the order the file system delivers them. A pattern without wildcards is a
// direct look-up of that one name.
//
// A listing gives its result (text/error.h) beside the names, alike on every system: a success
// when the directory was read to its end; otherwise the names are incomplete and must not be taken
// for the directory's, and Kind says why: NoSuchFile (no directory there), CannotOpen (it cannot be
// opened as one), CannotRead (a read of it failed before its end, or its names take more than 4
// GiB), or OutOfMemory (the memory left could not hold what listing it takes: the names, or what
// the system needs to read the directory). SystemError holds the system's error number where it
// gave one.
// A listing that failed holds no names.
Result ListFiles(const std::string& folder, std::string_view pattern,
                 std::vector<std::string>& names);

// The number of names ListFiles(folder, pattern) delivers and the bytes of those names, without
// keeping them; the result as ListFiles gives it (Count and NameBytes 0 on a failure).
struct FileCount {
  int64_t Count = 0;
  uint64_t NameBytes = 0;
};
Result CountFiles(const std::string& folder, std::string_view pattern, FileCount& counted);

// The names ListFiles delivers, all in one buffer: each name followed by a zero byte, and where
// each ends. A million names take some 20 MB this way, three times as much as strings of
// their own.
// A listing that failed holds no names.
struct NameList {
  std::string Bytes;
  std::vector<uint32_t> Ends;  // per name, the place of its zero byte in Bytes

  size_t size() const { return Ends.size(); }
  bool empty() const { return Ends.empty(); }
  // The name (its zero byte follows it in Bytes).
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : Ends[i - 1] + size_t{1};
    return std::string_view(Bytes.data() + begin, Ends[i] - begin);
  }
  // Keeps the first count names.
  void Truncate(size_t count) {
    if (count >= Ends.size()) return;
    Bytes.resize(count == 0 ? 0 : Ends[count - 1] + size_t{1});
    Ends.resize(count);
  }
};
// ListFiles(folder, pattern) into a NameList; count and bytes (as CountFiles gives them) size
// its room up front, so that it does not grow by doubling. Without them the directory's own size
// sizes it where the system keeps the names in the directory (room that is never used is never
// touched), and it grows by doubling past that. The listing's result beside them, as for
// FileList.
Result ListNames(const std::string& folder, std::string_view pattern, NameList& names,
                 size_t count = 0, uint64_t bytes = 0);
// ListNames(folder, pattern) into names while the directory is still being read, so that the
// names listed can be used before it ends: after every few names, and once at the end, listed
// is called with the number of names names holds. names (its names and its room) changes only
// while guard is held, so another thread may read the names listed so far under guard at any
// time. At the end names holds the names as ListNames gives them, beside its result. passed, where
// given, is called with the name of every entry the pattern leaves out, as it is read (on systems
// whose replacements leave no temporary files behind, it may not be).
Result ListNamesAsRead(const std::string& folder, std::string_view pattern, NameList& names,
                       std::mutex& guard, const std::function<void(size_t listed)>& listed,
                       const std::function<void(std::string_view entry)>& passed = {});

// The existence test and the read of a definition file in one: Ok and the file's bytes when
// name is a regular file of folder (as for ListFiles) that ListFiles would deliver and that can
// be opened and is below 2 GiB. Never blocks on a pipe or device. A read that delivers fewer
// bytes than the size said keeps the bytes that arrived. Otherwise the kind says why:
// NoSuchFile, NotRegular (also a file of 2 GiB or more), CannotOpen, CannotRead (a read that
// failed: its bytes are not the file's) or OutOfMemory (a file too large for the memory left).
Result ReadRegularFile(const std::string& folder, const std::string& name, std::string& bytes);

// Replaces file name of the current directory with bytes, safely: a temporary file in the
// same directory, flushed to disk, renamed over name. On failure the earlier file is left as
// it was, no temporary file remains, and the result says why: CannotWrite (OutOfMemory for
// ENOMEM) with the system's words and error number. Each step of a replacement below fails
// alike.
Result ReplaceFile(const std::string& name, std::string_view bytes);

// Rewrites the regular file name of folder ("." the current directory) with bytes as
// ReplaceFile does (a temporary file beside it, flushed, renamed over it), keeping its
// permissions. Never through a symbolic link, and never over anything but a regular file:
// NotRegular then, and the entry is left alone; NoSuchFile when nothing is there; CannotWrite
// (with the system's words) when the process may not write the file, the new file cannot be
// made, written or put in its place, or the file no longer holds was (what the bytes were made
// from: it was changed or replaced meanwhile): the file is then left as it was, and no
// temporary file remains.
Result RewriteRegularFile(const std::string& folder, const std::string& name, std::string_view was,
                          std::string_view bytes);

// A file replaced piece by piece: the bytes go to a temporary file in the same directory as
// they come, and it takes the file's place only when complete. The same guarantees as
// ReplaceFile: on failure, or when the process is interrupted or killed, the earlier file is
// left as it was and no temporary file remains (where the system has unnamed files, even
// after SIGKILL). One replacement at a time per process. Only the Begin and the Commit take
// the process's signal handling; between them the calls may come from any one thread.
struct Replacement {
  intptr_t Handle = -1;  // the open temporary file, -1 when none
  bool Named = false;    // the temporary file has a name (TempName) from the start
  std::string Target;
  std::string TempName;
  uint64_t Size = 0;       // bytes appended so far
  uint64_t FlushedTo = 0;  // write-back has been started up to here
};

// Starts the replacement of file name of the current directory; a failure (and nothing left
// behind) when no temporary file can be made there or name is a directory (EISDIR).
Result BeginReplacement(const std::string& name, Replacement& replacement);
// BeginReplacement, which first removes the temporary files that runs ended by force left
// beside name when removeAbandoned says so; otherwise that is left to RemoveAbandonedTemps.
Result BeginReplacement(const std::string& name, Replacement& replacement, bool removeAbandoned);
// Removes the temporary files beside name that runs ended by force left behind, but only those
// that no running process can own; nothing when name is a directory. It touches no other file
// and takes none of the process's state, so it may run on a thread of its own while a
// replacement goes on. Where the system leaves no such files, it does nothing.
void RemoveAbandonedTemps(const std::string& name);
// Whether entry, a name of the directory of name, has the name of a temporary file that a
// replacement of name may leave behind.
bool MayBeTempBeside(std::string_view entry, const std::string& name);
// RemoveAbandonedTemps for those of entries, names of the directory of name that a listing of it
// just delivered, instead of a reading of the directory of its own.
void RemoveAbandonedTempsAmong(const std::string& name, const std::vector<std::string>& entries);
// Appends bytes at the end of the temporary file; a failure when the write fails.
Result AppendToReplacement(Replacement& replacement, std::string_view bytes);
// Writes bytes over what was appended at offset (within the file's size, else EINVAL).
Result WriteReplacementAt(Replacement& replacement, uint64_t offset, std::string_view bytes);
// Flushes the temporary file to disk and puts it in the place of the file, then flushes the
// directory. On failure the replacement is abandoned as by AbortReplacement.
Result CommitReplacement(Replacement& replacement);
// Abandons the replacement: the temporary file is removed. Nothing happens when none is open.
void AbortReplacement(Replacement& replacement);

// The number of processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

// --- Files anywhere, by path ----------------------------------------------------------
// Reads at most count bytes into data at the file's position: the number read, 0 at the end of
// the file, -1 when the read failed (interruptions already retried; the reason is then in
// errno on POSIX systems, see LastReadProblem).
using ReadSome = std::function<int64_t(char* data, size_t count)>;

// The leading bytes of the file at path, which must be a regular file (opening never waits on
// a named pipe, a socket or a device): up to first bytes; then, when the file is longer, up to
// more(bytes read so far) bytes in all when more is given. The size the system reports is no
// limit: a file that says it is empty but has bytes is read as far as asked. A file that
// shrinks while being read gives the bytes that arrived. Not Ok when it cannot be read, Kind
// and Message saying why: NotRegular ("not a regular file": a directory, a named pipe, a
// socket, a device), NoSuchFile ("no such file"), CannotOpen ("cannot be opened: REASON"),
// CannotRead ("cannot be read: REASON", "dangling symbolic link", "symbolic link loop"),
// OutOfMemory ("out of memory"); REASON the system's words.
Result ReadFileHead(const std::string& path, size_t first,
                    const std::function<size_t(std::string_view)>& more, std::string& bytes);

// ReadFileHead where how much more to read depends on the file's size: more is also given the
// size the system reported when the file was opened, and size receives it (0 unless Ok).
Result ReadFileHeadOfSize(const std::string& path, size_t first,
                          const std::function<size_t(std::string_view, uint64_t)>& more,
                          std::string& bytes, uint64_t& size);

// Whether path names a directory (a symbolic link to one included).
bool IsDirectoryPath(const std::string& path);
// Whether there is an entry at path at all, of any kind (a dangling symbolic link included);
// false only when nothing is there (a name that cannot be looked at counts as present).
bool PathExists(const std::string& path);

struct DirectoryEntry {
  std::string Name;
  bool Directory = false;  // a directory itself, never a symbolic link to one
  bool Link = false;       // a symbolic link (to whatever, or to nothing)
  bool Regular = false;    // a regular file, where the listing says so
};
// Every entry of the directory at path but "." and "..", names sorted byte by byte. Not Ok when
// the directory cannot be opened (NoSuchFile, CannotOpen: also what is no directory) or a read
// of it fails part way (CannotRead; OutOfMemory where the system says so): entries is then
// incomplete. Message holds the system's words where it gave some.
Result ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// A directory held open, through which its entries are opened and listed: a walk reaches any
// depth that open descriptors and memory allow, whatever the length of the paths. Where the
// system has no such calls it holds the directory's path.
struct OpenDirectory {
  intptr_t Handle = -1;
  std::string Path;
  uint64_t Device = 0;  // with Inode: the same two for the same directory
  uint64_t Inode = 0;
  OpenDirectory() = default;
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory();
};
using DirectoryHandle = std::shared_ptr<const OpenDirectory>;

// What a name turned out to be when it was opened.
enum class FileKind {
  Regular,    // read
  Directory,  // a directory (or, followed, a link to one)
  Special,    // a named pipe, a socket or a device: never read, never waited on
  Link,       // a symbolic link that was not to be followed; Target says where it points
  Missing,    // no such file
  Dangling,   // a symbolic link to nothing; Target says where it points
  Loop,       // symbolic links that lead round in a circle
  Failed      // Problem says why, in the system's words ("Permission denied")
};
// Which special file (FileKind::Special) it is; Other where the system does not say.
enum class SpecialKind : uint8_t { Other, CharacterDevice, BlockDevice, Fifo, Socket };
struct FileStatus {
  FileKind Kind = FileKind::Failed;
  std::string Problem;
  std::string Target;  // Link, Dangling, and Loop when the name itself is a link
  SpecialKind Special = SpecialKind::Other;
  // Regular: the file read, by the two numbers that tell it from every other where the system
  // gives them (both 0 where it does not).
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// Opens name (relative to dir when dir is set, else as a path) as a regular file and, when it
// is one, calls use with its read call and the size the system reports (a hint only: it may be
// 0 for a file with bytes), then closes it. follow: a symbolic link (the last part of the name)
// is followed; otherwise it gives Link, or Dangling or Loop when it leads nowhere. What the
// system says is no regular file (a directory, a device, a named pipe, a socket, a link not
// followed) is never opened: its kind is all that is looked at (where the system can tell
// without opening it).
FileStatus ReadFileAt(const DirectoryHandle& dir, const std::string& name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use);
// The same for an entry that a listing of dir (ListOpenDirectory) says is a regular file: its
// status is not asked again before it is opened (one that changed since is opened without
// waiting and not read).
FileStatus ReadListedFileAt(
    const DirectoryHandle& dir, const std::string& name,
    const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use);

// The directory of the paths read last, for a reader of many paths (one per thread): once two
// paths in a row lie in the same directory, it is held open and the paths that follow in it
// are opened from it, so that the leading parts of a path are looked up once for the run, not
// again for every file. What is found is the same as by the whole path; a fresh one costs
// nothing more than the whole path. Where the system has no such calls it holds nothing.
struct ParentDirectory {
  intptr_t Handle = -1;  // held open; -1 none; -2 it cannot be opened (the whole path is taken)
  std::string Path;      // the directory of the last path: the part before its last separator
  ParentDirectory() = default;
  ParentDirectory(ParentDirectory&& other) noexcept;
  ParentDirectory& operator=(ParentDirectory&& other) noexcept;
  ~ParentDirectory();
  void Close();  // lets the directory go (the next path begins anew)
};
// ReadFileAt of a path (no dir), through parent.
FileStatus ReadFileAt(ParentDirectory& parent, const std::string& name, bool follow,
                      const std::function<void(const ReadSome& read, uint64_t sizeHint)>& use);
// Standard input read as a file, whatever it is but a directory (a pipe, a terminal, a file
// from its current position); the reads wait for bytes as reads of a pipe do.
FileStatus ReadStandardInput(const std::function<void(const ReadSome& read)>& use);
// A file read as a stream to its end, waiting as a named pipe or a terminal makes it wait (the
// list of names of -f): anything but a directory; "-" is standard input.
FileStatus ReadStream(const std::string& path,
                      const std::function<void(const ReadSome& read)>& use);
// The system's words for the failure of the last read call of this thread that returned -1.
std::string LastReadProblem();

// Opens name (relative to dir when set) as a directory; follow as for ReadFileAt. On failure
// the handle is empty and status says why (Kind Regular or Special: it is no directory).
DirectoryHandle OpenDirectoryAt(const DirectoryHandle& dir, const std::string& name, bool follow,
                                FileStatus& status);
// ReadFileHead of the entry name of dir (a link followed): a file a walk found, read through
// the directory it was found in, whatever the length of its path.
Result ReadFileHeadAt(const DirectoryHandle& dir, const std::string& name, size_t first,
                      const std::function<size_t(std::string_view)>& more, std::string& bytes);
// Every entry of an open directory as ListDirectory gives them, and its result: not Ok when the
// listing fails part way, Message the system's words ("Input/output error").
Result ListOpenDirectory(const DirectoryHandle& dir, std::vector<DirectoryEntry>& entries);
// folder and name with the system's separator between them (none added when folder ends in
// one: "/" on POSIX systems, "/" or "\\" on Windows).
std::string JoinPath(const std::string& folder, const std::string& name);
// Lets the process hold as many open files as the system allows it (a deep walk holds one per
// level).
void RaiseOpenFileLimit();

// Whether path ends in a separator of the system's paths, so that a name can follow it as it
// stands: '/' on POSIX systems (where a backslash is a byte of a name like any other); '/',
// '\\' or a drive's ':' on Windows.
bool EndsInSeparator(std::string_view path);

// The full path of the running program's file, empty when the system does not say.
std::string ExecutablePath();

// The full path of the file that holds this code: the shared library it was built into, else
// the running program's file (ExecutablePath); empty when the system does not say, or names
// the library only by a path relative to some earlier current directory.
std::string ModulePath();

// --- A pointer of each thread's own ----------------------------------------------------------
// A key names one pointer of every thread, null until the thread sets it. When a thread ends
// (other than by the end of the process), a value it set is handed to the key's release. Unlike
// an object of the thread's own, nothing is registered or allocated on the thread for it, so it
// works when memory has run out.
using ThreadValueRelease = void (*)(void*);
// Makes a key; false when the system has none left.
bool MakeThreadKey(ThreadValueRelease release, uint64_t& key);
void* ThreadValue(uint64_t key);
// False when the value could not be set (the thread's value stays as it was).
bool SetThreadValue(uint64_t key, void* value);

// --- Console -----------------------------------------------------------------------------
bool StdoutIsConsole();
// Writes bytes to standard output unchanged (no line-end translation); failures ignored.
void WriteStdout(const char* data, size_t size);
// Takes one key press without echo (keys pressed earlier count); returns at once when
// standard input is not a console.
void WaitForKeyPress();

}  // namespace polderix
