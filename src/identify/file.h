// Identifying and explaining a file by its path (or standard input): the file opened and read
// no further than the match needs, and, when no definition is a candidate, what its bytes are.
// polderix-identify and the C interface both go through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/identify.h"
#include "platform/platform.h"

namespace polderix {

// What a file is when no definition is a candidate, judged by its bytes alone:
//   Empty: the file has no bytes;
//   Text:  none of its first 2048 bytes (all of them when it is shorter) is a control byte
//          other than BEL, BS, HT, LF, VT, FF, CR and ESC: no byte 00-06, 0E-1A, 1C-1F or 7F
//          (hexadecimal). Bytes 80-FF are text, so UTF-8 and the 8-bit character sets are;
//   Data:  anything else.
enum class FallbackKind { None, Empty, Text, Data };
FallbackKind FallbackOf(std::string_view front, uint64_t fileBytes);
std::string_view FallbackWord(FallbackKind f);  // "empty", "text", "data"
std::string_view FallbackMime(FallbackKind f);  // "inode/x-empty", "text/plain",
                                                // "application/octet-stream"

struct FileIdentification {
  FileKind Kind = FileKind::Failed;  // Regular: identified
  // What went wrong, in words, for every kind but Regular and Link: "no such file", "is a
  // directory", "not a regular file", "dangling symbolic link", "symbolic link loop",
  // "cannot be opened: REASON", "cannot be read: REASON", "out of memory".
  std::string Problem;
  ErrorKind Fault = ErrorKind::None;         // the kind of what went wrong, as FaultOf gives it
  std::string Target;                        // a symbolic link's target (Link, Dangling, Loop)
  SpecialKind Special = SpecialKind::Other;  // which special file (Special)
  std::vector<Candidate> Candidates;
  FallbackKind Fallback = FallbackKind::None;  // with no candidate: what the bytes are
  std::string Warning;  // what the name says against the content (RankByName), empty if nothing
  // Regular: the file read, as FileStatus tells it (both 0 where the system does not).
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// The room one reader keeps from file to file, so that a thread that reads many files hardly
// allocates for each: the piece of the file in hand and the state of its match. One per thread.
// A file is read in pieces of at most FilePiece bytes, so the room does not grow with the scan
// limit.
inline constexpr size_t FilePiece = 262144;
struct FileRoom {
  std::string Bytes;
  FileScan Scan;
  std::vector<ExplainScan> Explains;
  FileIdentification Identified;  // the last file's, for a reader that reuses its room
  ParentDirectory Parent;         // the directory of the paths read last
};

// What a file that is not read is said to be, as file(1) says it: its words and its MIME
// type. A directory ("directory", "inode/directory"), a device ("character special",
// "inode/chardevice"; "block special", "inode/blockdevice"), a named pipe ("fifo (named
// pipe)", "inode/fifo"), a socket ("socket", "inode/socket"), a symbolic link not followed
// ("symbolic link to", "inode/symlink") and one that leads nowhere or round in a circle
// ("broken symbolic link to", "inode/symlink"): for links the target follows the words after a
// space. Empty words for what is described by none of them (a regular file, a failure, a
// special file the system does not name).
struct FileDescription {
  std::string_view Words;
  std::string_view Mime;
};
FileDescription DescribeUnread(FileKind kind, SpecialKind special);

// The words of Problem for a status that is not Regular.
std::string ProblemOf(const FileStatus& status);
// The kind of failure of a file that was not identified or explained, so that no caller tells
// them apart by the words of Problem: NotRegular (a directory, a named pipe, a device),
// NoSuchFile, CannotOpen, CannotRead (a dangling symbolic link and a loop of them too);
// OutOfMemory and CannotRead also when the read of a regular file failed. None for Regular and
// Link.
ErrorKind FaultOf(FileKind kind);

// The file at name (relative to dir when dir is set); follow: a symbolic link is followed
// (otherwise it gives Link). Never blocks on a pipe or a device.
FileIdentification IdentifyFileAt(const IdentifyIndex& index, const DirectoryHandle& dir,
                                  const std::string& name, bool follow, int64_t scanLimit,
                                  FileRoom& room);
// The same into r: what it held is replaced, and the room of its strings and vectors reused.
// listedRegular: a listing of dir says name is a regular file (ReadListedFileAt).
void IdentifyFileAt(const IdentifyIndex& index, const DirectoryHandle& dir, const std::string& name,
                    bool follow, int64_t scanLimit, FileRoom& room, FileIdentification& r,
                    bool listedRegular = false);
FileIdentification IdentifyFile(const IdentifyIndex& index, const std::string& path,
                                int64_t scanLimit, FileRoom& room);
// Standard input, read as far as the match needs (what is left of it stays unread).
FileIdentification IdentifyStandardInput(const IdentifyIndex& index, int64_t scanLimit,
                                         FileRoom& room);
// The same from any read call (the portable part of the above). sizeHint, the size the system
// reported, is taken as where the file ends when it is not 0 (no read is spent to find the
// end); 0 says nothing, and the file is read until a read finds its end.
FileIdentification IdentifyRead(const IdentifyIndex& index, const ReadSome& read, uint64_t sizeHint,
                                int64_t scanLimit, FileRoom& room);

struct FileExplanation {
  FileKind Kind = FileKind::Failed;  // Regular: explained
  std::string Problem;               // as in FileIdentification
  ErrorKind Fault = ErrorKind::None;
  std::string Target;
  SpecialKind Special = SpecialKind::Other;
  std::vector<Explanation> Explanations;  // one per definition asked for, in the order asked
  uint64_t BytesRead = 0;                 // how much of the file was read: all of it when less
                                          // than the definitions need
};

// The definitions (1-based indexes, valid for the package) explained against one file, read as
// far as they need.
FileExplanation ExplainFileAt(const LoadedPackage& package, const std::vector<int32_t>& which,
                              const DirectoryHandle& dir, const std::string& name, bool follow,
                              int64_t scanLimit, FileRoom& room);
FileExplanation ExplainStandardInput(const LoadedPackage& package,
                                     const std::vector<int32_t>& which, int64_t scanLimit,
                                     FileRoom& room);

}  // namespace polderix
