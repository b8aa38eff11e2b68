// The lists of names (-f LIST, --counter LIST) and the trees of -r, alike in every program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "platform/platform.h"

namespace polderix {

// The longest line of a list taken as a name; a longer one is an error for that line (no
// system takes a name that long), and it is never held whole.
inline constexpr size_t ListLineLimit = 65536;

// What a list reader is told besides its names.
struct ListReader {
  // Each name of the list, in order: a line, a CR before its LF dropped, empty lines skipped.
  std::function<void(std::string&& name)> Name;
  // A line longer than ListLineLimit: problem is the message's text ("line N: ..."); the list
  // goes on.
  std::function<void(const std::string& problem)> LineProblem;
  // False once nothing more is worth reading (standard output failed).
  std::function<bool()> Going;
};

// Reads the list at path ("-": standard input) in pieces, in bounded memory whatever it holds.
// Empty when the list was read to its end (long lines reported through LineProblem); otherwise
// the problem that ended it, the list's name not included: what ReadStream says of a list that
// is not read ("no such file", "not a regular file", "cannot be opened: REASON"), "cannot be
// read: REASON", or "a name holds a NUL byte" (the rest of that list is not read: a list of
// names never holds one).
std::string ReadNameList(const std::string& path, const ListReader& reader);

// How symbolic links are taken by a walk: by default a link to a file is read as that file and
// -r enters no linked directory; -L follows every link, -h none.
enum class LinkRule { Default, Follow, Never };

// What a walk finds.
struct TreeWalker {
  // A file found (anything that is no directory entered): dir holds it as entry (its Name; Link:
  // a symbolic link, which under the default rule may lead to a directory that was not
  // entered; Regular: a regular file by the listing); path is the path as walked.
  std::function<void(const DirectoryHandle& dir, const DirectoryEntry& entry,
                     const std::string& path)>
      File;
  // A directory that cannot be entered or listed, or a loop of links: problem in words
  // ("cannot be listed: REASON", "symbolic link loop").
  std::function<void(const std::string& path, const std::string& problem)> Problem;
  std::function<bool()> Going;
};

// Walks the tree of name when it is a directory (a link to one followed unless rule is Never):
// names in byte order, each subdirectory where its name stands, every level held open and its
// entries opened through it, so the walk's depth is bounded by open descriptors and memory,
// never by the length of the paths; paths joined with "/" ("\" is a byte of a name on POSIX
// systems). False, with nothing walked, when name is no directory: the caller reads it as a
// file.
bool WalkTree(const std::string& name, LinkRule rule, const TreeWalker& walker);

// The files a walk found, read after it ends: one whose path is too long for some systems to
// open (Linux opens up to 4,095 bytes, others 1,023) is read through the directory the walk
// found it in, held open while this lasts; any other by its path.
struct FoundFiles {
  struct Held {
    DirectoryHandle Dir;
    std::string Name;
  };
  std::map<std::string, Held, std::less<>> Long;  // by path

  // Called for each file found: dir holds it as name, path as walked.
  void Found(const DirectoryHandle& dir, const std::string& name, const std::string& path);
  // ReadFileHead of path, found or not.
  Result ReadHead(const std::string& path, size_t first,
                  const std::function<size_t(std::string_view)>& more, std::string& bytes) const;
  // What stands at path, as IdentityOf tells (a long one's by opening it).
  FileIdentity Identity(const std::string& path) const;
};

// The refusal of a command line that names standard input for more than one list, or for a
// list and a file: empty when there is none. lists: the lists in order; files: whether a file
// operand is standard input.
std::string StandardInputConflict(const std::vector<std::string>& lists, bool fileFromInput);

}  // namespace polderix
