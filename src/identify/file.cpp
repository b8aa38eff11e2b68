#include "identify/file.h"

#include <algorithm>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "identify/index.h"
#include "package/encoder.h"

namespace polderix {

// (A copy of the test with 32-byte vectors was measured in interleaved runs to gain nothing on
// the 2,048 bytes it looks at, and was left out.)
FallbackKind FallbackOf(std::string_view front, uint64_t fileBytes) {
  if (fileBytes == 0) return FallbackKind::Empty;
  front = front.substr(0, std::min<size_t>(front.size(), FrontBlockLimit));
  const auto* p = reinterpret_cast<const unsigned char*>(front.data());
  size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: below 0x20 but not BEL to CR (07 to 0D) nor ESC (1B), or DEL.
  const __m128i c1f = _mm_set1_epi8(0x1F);
  const __m128i c07 = _mm_set1_epi8(0x07);
  const __m128i c0d = _mm_set1_epi8(0x0D);
  const __m128i c1b = _mm_set1_epi8(0x1B);
  const __m128i c7f = _mm_set1_epi8(0x7F);
  for (; at + 16 <= front.size(); at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, c1f), x);
    const __m128i allowed = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, c07), x),
                                                       _mm_cmpeq_epi8(_mm_min_epu8(x, c0d), x)),
                                         _mm_cmpeq_epi8(x, c1b));
    const __m128i bad = _mm_or_si128(_mm_andnot_si128(allowed, control), _mm_cmpeq_epi8(x, c7f));
    if (_mm_movemask_epi8(bad) != 0) return FallbackKind::Data;
  }
#endif
  for (; at < front.size(); ++at) {
    const unsigned b = p[at];
    if (b <= 0x06 || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F) || b == 0x7F) {
      return FallbackKind::Data;
    }
  }
  return FallbackKind::Text;
}

std::string_view FallbackWord(FallbackKind f) {
  switch (f) {
    case FallbackKind::Empty:
      return "empty";
    case FallbackKind::Text:
      return "text";
    default:
      return "data";
  }
}

std::string_view FallbackMime(FallbackKind f) {
  switch (f) {
    case FallbackKind::Empty:
      return "inode/x-empty";
    case FallbackKind::Text:
      return "text/plain";
    default:
      return "application/octet-stream";
  }
}

FileDescription DescribeUnread(FileKind kind, SpecialKind special) {
  switch (kind) {
    case FileKind::Directory:
      return {"directory", "inode/directory"};
    case FileKind::Link:
      return {"symbolic link to", "inode/symlink"};
    case FileKind::Dangling:
    case FileKind::Loop:
      return {"broken symbolic link to", "inode/symlink"};
    case FileKind::Special:
      switch (special) {
        case SpecialKind::CharacterDevice:
          return {"character special", "inode/chardevice"};
        case SpecialKind::BlockDevice:
          return {"block special", "inode/blockdevice"};
        case SpecialKind::Fifo:
          return {"fifo (named pipe)", "inode/fifo"};
        case SpecialKind::Socket:
          return {"socket", "inode/socket"};
        case SpecialKind::Other:
          break;
      }
      break;
    default:
      break;
  }
  return {};
}

std::string ProblemOf(const FileStatus& status) {
  switch (status.Kind) {
    case FileKind::Regular:
    case FileKind::Link:
      return {};
    case FileKind::Directory:
      return "is a directory";
    case FileKind::Special:
      return "not a regular file";
    case FileKind::Missing:
      return "no such file";
    case FileKind::Dangling:
      return "dangling symbolic link";
    case FileKind::Loop:
      return "symbolic link loop";
    case FileKind::Failed:
      break;
  }
  return "cannot be opened: " + status.Problem;
}

ErrorKind FaultOf(FileKind kind) {
  switch (kind) {
    case FileKind::Regular:
    case FileKind::Link:
      return ErrorKind::None;
    case FileKind::Directory:
    case FileKind::Special:
      return ErrorKind::NotRegular;
    case FileKind::Missing:
      return ErrorKind::NoSuchFile;
    case FileKind::Dangling:
    case FileKind::Loop:
      return ErrorKind::CannotRead;
    case FileKind::Failed:
      break;
  }
  return ErrorKind::CannotOpen;
}

namespace {

template <typename Result>
void TakeStatus(const FileStatus& status, Result& r) {
  if (status.Kind == FileKind::Regular) return;  // read: r says how that went
  r.Kind = status.Kind;
  r.Problem = ProblemOf(status);
  r.Fault = FaultOf(status.Kind);
  r.Target = status.Target;
  r.Special = status.Special;
}

}  // namespace

namespace {

// Reads up to count bytes into data, fewer only where the file ends: the number read, -1 when a
// read failed.
int64_t ReadFull(const ReadSome& read, char* data, size_t count) {
  size_t got = 0;
  while (got < count) {
    const int64_t n = read(data + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// The pieces of a file one after another: Next reads up to count bytes (fewer only where the
// file ends; -1 when a read fails) and says in Ended whether the file has ended. A size the
// system reported (not 0) is taken as the end, so that no read is spent to find it.
struct SizedReads {
  const ReadSome& Read;
  uint64_t Size = 0;
  uint64_t Total = 0;
  bool Ended = false;
  // How much of count a read is asked for: no more than the file has left by its size.
  size_t Clip(size_t count) const {
    return Size > Total ? static_cast<size_t>(std::min<uint64_t>(count, Size - Total)) : count;
  }
  int64_t Next(char* data, size_t count) {
    count = Clip(count);
    const int64_t n = ReadFull(Read, data, count);
    if (n < 0) return n;
    Total += static_cast<uint64_t>(n);
    Ended = static_cast<size_t>(n) < count || (Size > 0 && Total >= Size);
    return n;
  }
};

// The room for a piece of count bytes (at most FilePiece), grown as the files need it and then
// to twice what it was at least: a reader of one small file asks for little, one of many files
// grows it a few times only.
char* PieceRoom(FileRoom& room, size_t count) {
  if (room.Bytes.size() < count) {
    room.Bytes.resize(std::min(FilePiece, std::max(count, room.Bytes.size() * 2)));
  }
  return room.Bytes.data();
}

// Reads a file as its scans need it: the front (its first 2048 bytes, fewer when it ends
// there, or more when the caller knows they will be wanted) given to begin, then pieces of at most
// FilePiece bytes given to feed for as long as wants() asks for more and the file goes on. A size
// the file reports spares the read that would find its end; a file that reports none (0) is read
// until a read finds it. False when a read fails. The bytes given to begin are good until feed is
// first called (the room may move when it grows).
template <class Begin, class Wants, class Feed>
bool ReadAsWanted(SizedReads& reads, FileRoom& room, Begin&& begin, Wants&& wants, Feed&& feed,
                  size_t front = FrontBlockLimit) {
  const size_t first = reads.Clip(front);
  const int64_t n = reads.Next(PieceRoom(room, first), first);
  if (n < 0) return false;
  begin(std::string_view(room.Bytes.data(), static_cast<size_t>(n)));
  while (!reads.Ended) {
    const int64_t more = wants();
    if (more <= 0) break;
    const size_t count = reads.Clip(static_cast<size_t>(std::min<int64_t>(more, FilePiece)));
    char* data = PieceRoom(room, count);
    const int64_t m = reads.Next(data, count);
    if (m < 0) return false;
    feed(std::string_view(data, static_cast<size_t>(m)));
  }
  return true;
}

}  // namespace

namespace {

// The size up to which a file that the scan reads on in is read whole at once.
constexpr uint64_t kWholeSmallFile = 65536;

// IdentifyRead into r, which is clear: what its vectors and strings hold is replaced and their
// room reused.
void IdentifyReadInto(const IdentifyIndex& index, const ReadSome& read, uint64_t sizeHint,
                      int64_t scanLimit, FileRoom& room, FileIdentification& r) {
  try {
    // The first 2048 bytes decide the patterns and what the bytes are, should nothing match;
    // then pieces follow for as long as some string may still be found.
    SizedReads reads{read, sizeHint};
    // Where every file wants strings (some definition has strings only), a small file is read
    // whole at once: its scan would ask for the rest anyway.
    size_t first = FrontBlockLimit;
    if (!index.KeyedList.empty() && sizeHint > FrontBlockLimit && sizeHint <= kWholeSmallFile) {
      first = static_cast<size_t>(
          std::min<uint64_t>(sizeHint, static_cast<uint64_t>(HeadBytesNeeded(index, scanLimit))));
      first = std::max<size_t>(first, FrontBlockLimit);
    }
    std::string_view front;
    bool readsOn = false;
    FallbackKind fallback = FallbackKind::Data;
    const bool ok = ReadAsWanted(
        reads, room,
        [&](std::string_view first) {
          front = first;
          BeginScan(index, front, scanLimit, room.Scan);
          // What the bytes are matters only when nothing matches: known after the scan, unless
          // the scan reads on over the front's bytes first.
          readsOn = !reads.Ended && ScanWants(room.Scan) > 0;
          if (readsOn) fallback = FallbackOf(front, front.size());
        },
        [&] { return ScanWants(room.Scan); },
        [&](std::string_view piece) { FeedScan(index, room.Scan, piece); }, first);
    if (!ok) {
      r.Problem = "cannot be read: " + LastReadProblem();
      r.Fault = ErrorKind::CannotRead;
      return;
    }
    FinishScan(index, room.Scan, r.Candidates);
    // Without reading on, nothing was read after the front: its bytes are still in the room.
    if (r.Candidates.empty()) r.Fallback = readsOn ? fallback : FallbackOf(front, front.size());
    r.Kind = FileKind::Regular;
  } catch (const std::bad_alloc&) {
    r.Candidates.clear();
    r.Kind = FileKind::Failed;
    r.Problem = "out of memory";
    r.Fault = ErrorKind::OutOfMemory;
  }
}

void Clear(FileIdentification& r) {
  r.Kind = FileKind::Failed;
  r.Problem.clear();
  r.Fault = ErrorKind::None;
  r.Target.clear();
  r.Special = SpecialKind::Other;
  r.Candidates.clear();
  r.Fallback = FallbackKind::None;
  r.Warning.clear();
}

}  // namespace

FileIdentification IdentifyRead(const IdentifyIndex& index, const ReadSome& read, uint64_t sizeHint,
                                int64_t scanLimit, FileRoom& room) {
  FileIdentification r;
  IdentifyReadInto(index, read, sizeHint, scanLimit, room, r);
  return r;
}

void IdentifyFileAt(const IdentifyIndex& index, const DirectoryHandle& dir, const std::string& name,
                    bool follow, int64_t scanLimit, FileRoom& room, FileIdentification& r,
                    bool listedRegular) {
  Clear(r);
  // What the read needs, behind one pointer: the call then asks for no room of its own.
  struct Job {
    const IdentifyIndex& Index;
    int64_t ScanLimit;
    FileRoom& Room;
    FileIdentification& R;
  } job{index, scanLimit, room, r};
  const auto use = [&job](const ReadSome& read, uint64_t size) {
    IdentifyReadInto(job.Index, read, size, job.ScanLimit, job.Room, job.R);
  };
  const FileStatus status = dir && listedRegular ? ReadListedFileAt(dir, name, use)
                            : dir                ? ReadFileAt(dir, name, follow, use)
                                                 : ReadFileAt(room.Parent, name, follow, use);
  TakeStatus(status, r);
  r.Device = status.Device;
  r.Inode = status.Inode;
}

FileIdentification IdentifyFileAt(const IdentifyIndex& index, const DirectoryHandle& dir,
                                  const std::string& name, bool follow, int64_t scanLimit,
                                  FileRoom& room) {
  FileIdentification r;
  IdentifyFileAt(index, dir, name, follow, scanLimit, room, r);
  return r;
}

FileIdentification IdentifyFile(const IdentifyIndex& index, const std::string& path,
                                int64_t scanLimit, FileRoom& room) {
  return IdentifyFileAt(index, nullptr, path, true, scanLimit, room);
}

FileIdentification IdentifyStandardInput(const IdentifyIndex& index, int64_t scanLimit,
                                         FileRoom& room) {
  FileIdentification r;
  const FileStatus status = ReadStandardInput(
      [&](const ReadSome& read) { r = IdentifyRead(index, read, 0, scanLimit, room); });
  TakeStatus(status, r);
  return r;
}

namespace {

FileExplanation ExplainRead(const LoadedPackage& package, const std::vector<int32_t>& which,
                            const ReadSome& read, uint64_t sizeHint, int64_t scanLimit,
                            FileRoom& room) {
  FileExplanation r;
  try {
    SizedReads reads{read, sizeHint};
    const bool ok = ReadAsWanted(
        reads, room,
        [&](std::string_view front) {
          room.Explains.resize(which.size());
          for (size_t i = 0; i < which.size(); ++i) {
            BeginExplain(package, which[i], front, scanLimit, room.Explains[i]);
          }
        },
        [&] {
          int64_t wants = 0;
          for (const ExplainScan& e : room.Explains) wants = std::max(wants, ExplainWants(e));
          return wants;
        },
        [&](std::string_view piece) {
          for (ExplainScan& e : room.Explains) FeedExplain(e, piece);
        });
    if (!ok) {
      r.Problem = "cannot be read: " + LastReadProblem();
      r.Fault = ErrorKind::CannotRead;
      return r;
    }
    for (const ExplainScan& e : room.Explains) r.Explanations.push_back(FinishExplain(e));
    r.BytesRead = reads.Total;
    r.Kind = FileKind::Regular;
  } catch (const std::bad_alloc&) {
    r.Explanations.clear();
    r.Problem = "out of memory";
    r.Fault = ErrorKind::OutOfMemory;
  }
  return r;
}

}  // namespace

FileExplanation ExplainFileAt(const LoadedPackage& package, const std::vector<int32_t>& which,
                              const DirectoryHandle& dir, const std::string& name, bool follow,
                              int64_t scanLimit, FileRoom& room) {
  FileExplanation r;
  const auto use = [&](const ReadSome& read, uint64_t size) {
    r = ExplainRead(package, which, read, size, scanLimit, room);
  };
  const FileStatus status =
      dir ? ReadFileAt(dir, name, follow, use) : ReadFileAt(room.Parent, name, follow, use);
  TakeStatus(status, r);
  return r;
}

FileExplanation ExplainStandardInput(const LoadedPackage& package,
                                     const std::vector<int32_t>& which, int64_t scanLimit,
                                     FileRoom& room) {
  FileExplanation r;
  const FileStatus status = ReadStandardInput(
      [&](const ReadSome& read) { r = ExplainRead(package, which, read, 0, scanLimit, room); });
  TakeStatus(status, r);
  return r;
}

}  // namespace polderix
