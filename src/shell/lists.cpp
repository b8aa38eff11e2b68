/*
 * Reads lists of names in 64 KiB pieces and walks directory trees with an explicit stack, handing
 * each name or file to the caller's callbacks as it is found. A walk opens each directory below
 * the first through the handle of the one above it, and FoundFiles keeps such a handle for long
 * paths so that they can be opened after the walk. Found therefore has to be told of a file before
 * ReadHead or Identity is asked for it; a path it did not keep is opened as it stands.
 */
#include "shell/lists.h"

#include <algorithm>
#include <memory>

#include "identify/file.h"

namespace polderix {

std::string ReadNameList(const std::string& path, const ListReader& reader) {
  std::string line;
  bool tooLong = false;
  uint64_t number = 0;
  std::string problem;
  // Ends one line, which may have been gathered over several pieces. Empty and overlong lines are
  // counted too, so N in a problem is the line's true place in the list.
  auto takeLine = [&]() {
    ++number;
    if (tooLong) {
      if (reader.LineProblem) {
        reader.LineProblem("line " + std::to_string(number) + ": file name too long (over " +
                           std::to_string(ListLineLimit) + " bytes)");
      }
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) reader.Name(std::move(line));
    }
    line.clear();
    tooLong = false;
  };
  const FileStatus status = ReadStream(path, [&](const ReadSome& read) {
    std::unique_ptr<char[]> piece(new char[65536]);
    constexpr size_t kPiece = 65536;
    for (;;) {
      if (reader.Going && !reader.Going()) return;
      const int64_t n = read(piece.get(), kPiece);
      if (n < 0) {
        problem = "cannot be read: " + LastReadProblem();
        return;
      }
      if (n == 0) break;
      std::string_view rest(piece.get(), static_cast<size_t>(n));
      while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view part = rest.substr(0, lf);
        // Searched before the length test, so a NUL is found even in the skipped part of an
        // overlong line. Names already handed out stay handed out.
        if (part.find('\0') != std::string_view::npos) {
          problem = "a name holds a NUL byte";
          return;
        }
        if (!tooLong) {
          // With 65,530 bytes held, a part of 6 still fits; one of 7 empties line, and whatever
          // follows up to the next LF is passed over.
          if (line.size() + part.size() > ListLineLimit) {
            line.clear();
            tooLong = true;
          } else {
            line.append(part);
          }
        }
        if (lf == std::string_view::npos) break;
        takeLine();
        rest.remove_prefix(lf + 1);
      }
    }
    // Takes a last line that has no LF. An overlong one has left line empty, so tooLong is asked
    // as well.
    if (!line.empty() || tooLong) takeLine();
  });
  if (status.Kind != FileKind::Regular) return ProblemOf(status);
  return problem;
}

bool WalkTree(const std::string& name, LinkRule rule, const TreeWalker& walker) {
  FileStatus opened;
  DirectoryHandle root = OpenDirectoryAt(nullptr, name, rule != LinkRule::Never, opened);
  if (!root) return false;
  struct Level {
    DirectoryHandle Dir;
    size_t PathEnd = 0;
    std::vector<DirectoryEntry> Entries;
    size_t Next = 0;
  };
  std::vector<Level> stack;
  std::string path = name;
  auto enter = [&](DirectoryHandle dir) {
    Level level;
    // A directory that cannot be listed is never pushed, so the walk goes on with its parent's
    // next entry.
    if (const auto listed = ListOpenDirectory(dir, level.Entries); !listed) {
      walker.Problem(path, "cannot be listed: " + listed.Message);
      return;
    }
    level.Dir = std::move(dir);
    level.PathEnd = path.size();
    stack.push_back(std::move(level));
  };
  enter(std::move(root));
  const bool follow = rule == LinkRule::Follow;
  while (!stack.empty() && (!walker.Going || walker.Going())) {
    Level& top = stack.back();
    if (top.Next == top.Entries.size()) {
      stack.pop_back();
      continue;
    }
    // Cuts off what the previous entry or a deeper level left: after "a/b/c", level "a" has
    // PathEnd 1 and path is "a" again.
    path.resize(top.PathEnd);
    const DirectoryEntry& entry = top.Entries[top.Next++];
    path = JoinPath(path, entry.Name);
    if (entry.Directory || (entry.Link && follow)) {
      FileStatus status;
      DirectoryHandle sub = OpenDirectoryAt(top.Dir, entry.Name, follow, status);
      if (sub) {
        // Followed links may lead back to a directory being walked (where the system tells
        // directories apart by their numbers).
        const bool known = sub->Device != 0 || sub->Inode != 0;
        // Only the directories on the stack are compared, so one reached by two separate links is
        // walked twice, while a link back to a directory above is stopped.
        const bool loop = known && std::any_of(stack.begin(), stack.end(), [&](const Level& l) {
                            return l.Dir->Device == sub->Device && l.Dir->Inode == sub->Inode;
                          });
        if (loop) {
          walker.Problem(path, "symbolic link loop");
        } else {
          // The push may move the levels, so top must not be used after this call.
          enter(std::move(sub));
        }
        continue;
      }
      if (status.Kind == FileKind::Failed) {
        walker.Problem(path, "cannot be listed: " + status.Problem);
        continue;
      }
      // Not a directory after all (a link to a file, or it changed): read as a file.
    }
    walker.File(top.Dir, entry, path);
  }
  return true;
}

void FoundFiles::Found(const DirectoryHandle& dir, const std::string& name,
                       const std::string& path) {
  constexpr size_t kLongPath = 1024;
  // A path of 1,023 bytes is left to be opened by name; one of 1,024 is kept with its directory.
  if (path.size() >= kLongPath && dir) Long[path] = Held{dir, name};
}

Result FoundFiles::ReadHead(const std::string& path, size_t first,
                            const std::function<size_t(std::string_view)>& more,
                            std::string& bytes) const {
  if (const auto held = Long.find(path); held != Long.end()) {
    return ReadFileHeadAt(held->second.Dir, held->second.Name, first, more, bytes);
  }
  return ReadFileHead(path, first, more, bytes);
}

FileIdentity FoundFiles::Identity(const std::string& path) const {
  const auto held = Long.find(path);
  if (held == Long.end()) return IdentityOf(path);
  FileIdentity id;
  // Opened with a reader that takes nothing, just to learn the file's kind and numbers from the
  // status.
  const FileStatus opened =
      ReadFileAt(held->second.Dir, held->second.Name, true, [](const ReadSome&, uint64_t) {});
  if (opened.Kind != FileKind::Regular) return id;
  id.Exists = id.Regular = true;
  id.Known = opened.Device != 0 || opened.Inode != 0;
  id.Device = opened.Device;
  id.Inode = opened.Inode;
  return id;
}

std::string StandardInputConflict(const std::vector<std::string>& lists, bool fileFromInput) {
  const auto fromInput = std::count(lists.begin(), lists.end(), std::string("-"));
  if (fromInput > 1) return "standard input cannot be read as more than one list (-f -)";
  if (fromInput == 1 && fileFromInput) {
    return "standard input cannot be both a list of names (-f -) and a file (-)";
  }
  return {};
}

}  // namespace polderix
