// A program's output file: what stands at its name, and the two ways of writing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace polderix {

// What stands at a path, symbolic links followed, looked at without opening it.
struct FileIdentity {
  bool Exists = false;     // something is there (a dangling link is not)
  bool Regular = false;    // a regular file
  bool Directory = false;  // a directory
  bool Link = false;       // the name itself is a symbolic link (to whatever, or to nothing)
  bool Known = false;      // Device and Inode tell it apart from every other file
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int Error = 0;  // the system's error number when it could not be looked at (missing included)
};
FileIdentity IdentityOf(const std::string& path);
// The same of what the process's standard output (1) or standard error (2) is.
FileIdentity StreamIdentity(int stream);
// Whether both name the same file, as far as the system tells.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.Known && b.Known && a.Device == b.Device && a.Inode == b.Inode;
}

// The outcome of a write of an output file: Error 0 when written, otherwise the system's error
// number (EIO where the system gave none).
struct WrittenFile {
  int Error = 0;
};

// Replaces the regular file at path with bytes, or makes it when nothing is there, as the
// packer replaces its package: a temporary file in the same folder, flushed to disk and renamed
// over the name. A symbolic link to a regular file stays, its file is replaced; one that leads
// to nothing stays too, the file it names is made (a loop of links gives ELOOP). The file keeps
// the permission bits of the earlier one (without set-user and set-group bits) and its owner and
// group where the process may give them (the superuser: both; any other: the group when it is
// one of the process's). A file the process may not write is left as it is (EACCES, EROFS), as a
// shell's ">" leaves it. On failure the earlier file is as it was and no temporary file remains.
WrittenFile ReplaceKeepingOwner(const std::string& path, std::string_view bytes);

// Writes bytes straight into what stands at path (a device, a named pipe), opened as a shell's
// ">" opens it; nothing is replaced or removed.
WrittenFile WriteInto(const std::string& path, std::string_view bytes);

// The system's words for an error number ("No space left on device").
std::string SystemReason(int error);

}  // namespace polderix
