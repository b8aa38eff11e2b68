// The only place that talks to the operating system. POSIX: platform_posix.cpp,
// Windows: platform_win32.cpp. Everything else in the tool is portable code on top of this.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

// --- Directory ---------------------------------------------------------------------------
// Names of the current directory's entries that match pattern ("*" any run, "?" one byte,
// letters without regard to case), leaving out directories and entries marked hidden or
// system, in the order the file system delivers them. A pattern without wildcards is a direct
// look-up of that one name.
struct FileList : std::vector<std::string> {
  // False when the directory could not be opened or a read of it failed before its end: the
  // names are then incomplete and must not be taken for the directory's.
  bool Complete = true;
};
FileList ListFiles(std::string_view pattern);

// The existence test and the read of a definition file in one: true and the file's bytes
// when name is a regular file of the current directory that ListFiles would deliver and that
// can be opened and is below 2 GiB. Never blocks on a pipe or device. A read that delivers
// fewer bytes than the size said keeps the bytes that arrived; a read that fails gives false, as
// does a file too large for the memory left.
bool ReadRegularFile(const std::string& name, std::string& bytes);

// Replaces file name of the current directory with bytes, safely: a temporary file in the
// same directory, flushed to disk, renamed over name. On failure the earlier file is left as
// it was, no temporary file remains, and the result is false.
bool ReplaceFile(const std::string& name, std::string_view bytes);

// --- Files anywhere, by path ----------------------------------------------------------
enum class HeadOutcome { Read, NotRegular, Failed };

// The leading bytes of the file at path, which must be a regular file (a directory, a named
// pipe or a device gives NotRegular, and opening never waits on one): up to first bytes; then,
// when the file is longer, up to more(bytes read so far) bytes in all when more is given. A
// file that shrinks while being read gives the bytes that arrived. On Failed, problem says
// what failed ("no such file", "cannot be opened", "cannot be read", "out of memory").
HeadOutcome ReadFileHead(const std::string& path, size_t first,
                         const std::function<size_t(std::string_view)>& more, std::string& bytes,
                         std::string& problem);

// Whether path names a directory (a symbolic link to one included).
bool IsDirectoryPath(const std::string& path);

struct DirectoryEntry {
  std::string Name;
  bool Directory = false;  // a directory itself, never a symbolic link to one
};
// Every entry of the directory at path but "." and "..", names sorted byte by byte; false when
// the directory cannot be opened or a read of it fails part way (entries is then incomplete).
bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// The full path of the running program's file, empty when the system does not say.
std::string ExecutablePath();

// --- Console -----------------------------------------------------------------------------
bool StdoutIsConsole();
// Writes bytes to standard output unchanged (no line-end translation); failures ignored.
void WriteStdout(const char* data, size_t size);
// Takes one key press without echo (keys pressed earlier count); returns at once when
// standard input is not a console.
void WaitForKeyPress();

}  // namespace polderix
