#include "package/check.h"

#include <cstddef>

#include "package/format.h"
#include "package/walk.h"

namespace polderix {

namespace {

// The package head is checked here field by field; the DEF chunks by the walk the loader takes
// (package/walk.h). Every field is read only after its room has been made sure of, and the
// first fault found ends the walk.
struct Walk {
  std::string_view bytes;
  CheckResult result;
};

bool Fault(Walk& w, size_t at, std::string problem) {
  w.result.Fail(ErrorKind::Invalid, std::move(problem), static_cast<int64_t>(at));
  return false;
}

uint32_t U32At(const Walk& w, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(w.bytes.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Quoted(std::string_view id) {
  std::string quoted(1, '"');
  quoted.append(id);
  quoted.push_back('"');
  return quoted;
}

// The fault of the walk of a DEF chunk, in the check's words.
bool Fault(Walk& w, const WalkFault& f) {
  const bool patterns = f.Id == "PATT";
  switch (f.Kind) {
    case WalkFaultKind::HeaderRoom:
      return Fault(w, f.At, "no room for the " + Quoted(f.Id) + " chunk header");
    case WalkFaultKind::HeaderId:
      return Fault(w, f.At, "expected " + Quoted(f.Id));
    case WalkFaultKind::HeaderLength:
      return Fault(w, f.At,
                   "the " + Quoted(f.Id) + " length " + std::to_string(f.Value) +
                       " reaches beyond its parent (room for " + std::to_string(f.Room) + ")");
    case WalkFaultKind::DefTrailing:
      return Fault(w, f.At, "bytes after the INFO chunk");
    case WalkFaultKind::CountRoom:
      return Fault(w, f.At,
                   patterns ? "no room for the pattern count" : "no room for the string count");
    case WalkFaultKind::StringCountZero:
      return Fault(w, f.At, "a string count of 0");
    case WalkFaultKind::RecordRoom:
      return Fault(w, f.At,
                   (patterns ? "pattern " : "string ") + std::to_string(f.Index) + " is missing");
    case WalkFaultKind::RecordLength:
      return Fault(w, f.At,
                   patterns ? "the pattern reaches beyond PATT" : "the string reaches beyond STRN");
    case WalkFaultKind::PatternBeyond:
      return Fault(w, f.At, "the pattern lies beyond the front block");
    case WalkFaultKind::RecordsTrailing:
      return Fault(w, f.At,
                   patterns ? "bytes after the last pattern" : "bytes after the last string");
    case WalkFaultKind::PadMissing:
      return Fault(w, f.At, "the pad byte is missing");
    case WalkFaultKind::PadNotZero:
      // Bytes after a pad byte are found before its value is looked at.
      if (f.Value > 0) return Fault(w, f.At + 1, "bytes after the last record");
      return Fault(w, f.At, "the pad byte is not zero");
    case WalkFaultKind::PadTrailing:
    case WalkFaultKind::EvenTrailing:
      return Fault(w, f.At, "bytes after the last record");
    case WalkFaultKind::PadAfterEven:
      return Fault(w, f.At, "a pad byte after an even payload");
    case WalkFaultKind::InfoRoom:
      return Fault(w, f.At,
                   f.Last < 1 ? "expected " + Quoted(InfoFields[f.Last + 1].Tag)
                              : std::string("no room for the INFO record"));
    case WalkFaultKind::InfoRequired:
      return Fault(w, f.At, "expected " + Quoted(InfoFields[f.Last + 1].Tag));
    case WalkFaultKind::InfoUnknown:
      return Fault(w, f.At, "an unknown INFO tag");
    case WalkFaultKind::InfoOrder:
      return Fault(w, f.At, Quoted(f.Found) + " out of the INFO order");
    case WalkFaultKind::InfoNumberSize:
      return Fault(w, f.At, "a " + Quoted(f.Found) + " value not of 4 bytes");
    case WalkFaultKind::InfoValueLength:
      return Fault(w, f.At, "the value reaches beyond INFO");
  }
  return false;
}

// The check keeps nothing of what the walk reads.
struct CheckVisitor {
  Walk& w;
  bool Fail(const WalkFault& f) { return Fault(w, f); }
  void Pattern(int32_t, std::string_view) {}
  void String(std::string_view) {}
  void Info(std::string_view, std::string_view) {}
  void Empty() {}
  void ReservePatterns(uint64_t) {}
  void ReserveStrings(uint64_t) {}
};

// The DEF chunk at `at`, which must fit before end; defEnd is the offset just behind it.
bool Definition(Walk& w, size_t at, size_t end, size_t& defEnd) {
  CheckVisitor visitor{w};
  uint64_t chunkEnd = 0;
  if (!WalkDefChunk(w.bytes, at, end, visitor, chunkEnd)) return false;
  defEnd = static_cast<size_t>(chunkEnd);
  return true;
}

}  // namespace

CheckResult CheckDefChunk(std::string_view chunk) {
  Walk w{chunk, {}};
  w.result.Ok = true;
  size_t defEnd = 0;
  if (Definition(w, 0, chunk.size(), defEnd) && defEnd != chunk.size()) {
    Fault(w, defEnd, "bytes after the DEF chunk");
  }
  return w.result;
}

CheckResult CheckPackage(std::string_view package) {
  Walk w{package, {}};
  w.result.Ok = true;
  const size_t size = package.size();
  // The 32-byte head: an identifier or a 32-bit value every four bytes. Lengths are compared
  // with the file's own size, so a cut or lengthened file fails at offset 4.
  struct HeadField {
    size_t at;
    std::string_view id;  // empty: a value
    uint64_t value;       // the value wanted, when the field is not the definition count
  };
  const HeadField head[] = {{0, "RIFF", 0}, {4, {}, size - 8}, {8, "VESK", 0},     {12, "DEFN", 0},
                            {16, {}, 4},    {24, "DEFS", 0},   {28, {}, size - 32}};
  for (const HeadField& field : head) {
    if (size < field.at + 4) {
      Fault(w, field.at, "the file ends inside the package head");
    } else if (!field.id.empty() && package.substr(field.at, 4) != field.id) {
      Fault(w, field.at, "expected " + Quoted(field.id));
    } else if (field.id.empty() && U32At(w, field.at) != field.value) {
      Fault(w, field.at,
            field.at == 4    ? "the RIFF length is not the file length less 8"
            : field.at == 16 ? "a DEFN length other than 4"
                             : "the DEFS length is not the rest of the file");
    } else {
      continue;
    }
    return w.result;
  }
  uint64_t chunks = 0;
  size_t at = 32;
  while (at < size) {
    size_t defEnd = 0;
    if (!Definition(w, at, size, defEnd)) return w.result;
    ++chunks;
    at = defEnd;
  }
  if (chunks != U32At(w, 20)) {
    Fault(w, 20,
          "a definition count of " + std::to_string(U32At(w, 20)) + " for " +
              std::to_string(chunks) + " DEF chunks");
  }
  return w.result;
}

}  // namespace polderix
