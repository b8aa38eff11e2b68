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
  Result result;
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

// The fault of the walk of a DEF chunk, in the loader's words; bytes after a pad byte are
// found before its value is looked at.
bool Fault(Walk& w, const WalkFault& f) {
  if (f.Kind == WalkFaultKind::PadNotZero && f.Value > 0) {
    WalkFault trailing = f;
    trailing.Kind = WalkFaultKind::PadTrailing;
    trailing.At = f.At + 1;
    return Fault(w, trailing.At, WalkFaultMessage(trailing));
  }
  return Fault(w, f.At, WalkFaultMessage(f));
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

Result CheckDefChunk(std::string_view chunk) {
  Walk w{chunk, {}};
  size_t defEnd = 0;
  if (Definition(w, 0, chunk.size(), defEnd) && defEnd != chunk.size()) {
    Fault(w, defEnd, "bytes after the DEF chunk");
  }
  return w.result;
}

Result CheckPackage(std::string_view package) {
  Walk w{package, {}};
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
