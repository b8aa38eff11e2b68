#include "package/check.h"

#include <cstddef>

#include "package/encoder.h"

namespace polderix {

namespace {

// One walk over the bytes; every field is read only after its room has been made sure of, and
// the first fault found ends the walk.
struct Walk {
  std::string_view bytes;
  CheckResult result;
};

bool Fault(Walk& w, size_t at, std::string problem) {
  w.result.Ok = false;
  w.result.Offset = static_cast<int64_t>(at);
  w.result.Problem = std::move(problem);
  return false;
}

uint32_t U16At(const Walk& w, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(w.bytes.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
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

// A chunk `id` at `at` that must end by `end`; payloadEnd is the offset just behind it.
bool Chunk(Walk& w, size_t at, size_t end, std::string_view id, size_t& payloadEnd) {
  if (end - at < 8) return Fault(w, at, "no room for the " + Quoted(id) + " chunk header");
  if (w.bytes.substr(at, 4) != id) return Fault(w, at, "expected " + Quoted(id));
  const uint32_t length = U32At(w, at + 4);
  if (length > end - at - 8) {
    return Fault(w, at + 4,
                 "the " + Quoted(id) + " length " + std::to_string(length) +
                     " reaches beyond its parent (room for " + std::to_string(end - at - 8) + ")");
  }
  payloadEnd = at + 8 + length;
  return true;
}

// The end of a padded payload of which `used` bytes stand before `at`: one zero byte when used
// is odd, none when it is even, and nothing more up to end.
bool PadByte(Walk& w, size_t at, size_t end, size_t used) {
  const size_t wanted = used % 2;
  if (end - at < wanted) return Fault(w, at, "the pad byte is missing");
  if (end - at > wanted) {
    return Fault(w, at + wanted,
                 wanted == 0 && end - at == 1 ? "a pad byte after an even payload"
                                              : "bytes after the last record");
  }
  if (wanted == 1 && w.bytes[at] != '\0') return Fault(w, at, "the pad byte is not zero");
  return true;
}

bool Patterns(Walk& w, size_t at, size_t end) {
  if (end - at < 2) return Fault(w, at, "no room for the pattern count");
  const uint32_t count = U16At(w, at);
  at += 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 4) return Fault(w, at, "pattern " + std::to_string(i + 1) + " is missing");
    const uint32_t position = U16At(w, at);
    const uint32_t size = U16At(w, at + 2);
    if (size > end - at - 4) return Fault(w, at + 2, "the pattern reaches beyond PATT");
    if (position + size > static_cast<uint32_t>(FrontBlockLimit)) {
      return Fault(w, at, "the pattern lies beyond the front block");
    }
    at += 4 + size;
  }
  if (at != end) return Fault(w, at, "bytes after the last pattern");
  return true;
}

bool Strings(Walk& w, size_t at, size_t end) {
  if (end - at < 2) return Fault(w, at, "no room for the string count");
  const uint32_t count = U16At(w, at);
  if (count == 0) return Fault(w, at, "a string count of 0");
  at += 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 4) return Fault(w, at, "string " + std::to_string(i + 1) + " is missing");
    const uint32_t size = U32At(w, at);
    if (size > end - at - 4) return Fault(w, at, "the string reaches beyond STRN");
    at += 4 + size;
  }
  if (at != end) return Fault(w, at, "bytes after the last string");
  return true;
}

bool Data(Walk& w, size_t at, size_t end) {
  const size_t start = at;
  size_t pattEnd = 0;
  if (!Chunk(w, at, end, "PATT", pattEnd) || !Patterns(w, at + 8, pattEnd)) return false;
  at = pattEnd;
  // A single byte left is the pad byte's place.
  if (end - at > 1) {
    size_t strnEnd = 0;
    if (!Chunk(w, at, end, "STRN", strnEnd) || !Strings(w, at + 8, strnEnd)) return false;
    at = strnEnd;
  }
  return PadByte(w, at, end, at - start);
}

constexpr std::string_view kInfoTags[] = {"TYPE", "EXT ", "MIME", "TAG ", "NAME", "USER",
                                          "REM ", "RURL", "FNUM", "MAIL", "HOME"};
constexpr int kInfoTagCount = static_cast<int>(std::size(kInfoTags));

bool Info(Walk& w, size_t at, size_t end) {
  const size_t start = at;
  int last = -1;  // index of the last tag read
  // "TYPE" and "EXT " always stand first; after them a single byte left is the pad byte.
  while (last < 1 || end - at > 1) {
    if (end - at < 6) {
      return Fault(w, at,
                   last < 1 ? "expected " + Quoted(kInfoTags[last + 1])
                            : std::string("no room for the INFO record"));
    }
    const std::string_view tag = w.bytes.substr(at, 4);
    int index = 0;
    while (index < kInfoTagCount && kInfoTags[index] != tag) ++index;
    if (last < 1 && index != last + 1)
      return Fault(w, at, "expected " + Quoted(kInfoTags[last + 1]));
    if (index == kInfoTagCount) return Fault(w, at, "an unknown INFO tag");
    if (index <= last) return Fault(w, at, Quoted(tag) + " out of the INFO order");
    const uint32_t size = U16At(w, at + 4);
    if ((tag == "TAG " || tag == "FNUM") && size != 4) {
      return Fault(w, at + 4, "a " + Quoted(tag) + " value not of 4 bytes");
    }
    if (size > end - at - 6) return Fault(w, at + 4, "the value reaches beyond INFO");
    last = index;
    at += 6 + size;
  }
  return PadByte(w, at, end, at - start);
}

// The DEF chunk at `at`, which must fit before end; defEnd is the offset just behind it.
bool Definition(Walk& w, size_t at, size_t end, size_t& defEnd) {
  size_t dataEnd = 0;
  size_t infoEnd = 0;
  if (!Chunk(w, at, end, "DEF ", defEnd) || !Chunk(w, at + 8, defEnd, "DATA", dataEnd) ||
      !Chunk(w, dataEnd, defEnd, "INFO", infoEnd)) {
    return false;
  }
  if (infoEnd != defEnd) return Fault(w, infoEnd, "bytes after the INFO chunk");
  const size_t dataStart = at + 16;
  const size_t infoStart = dataEnd + 8;
  // Both payloads empty: the chunk of a definition that could not be used.
  if (dataEnd == dataStart && infoEnd == infoStart) return true;
  return Data(w, dataStart, dataEnd) && Info(w, infoStart, infoEnd);
}

}  // namespace

CheckResult CheckDefChunk(std::string_view chunk) {
  Walk w{chunk, {true, 0, {}}};
  size_t defEnd = 0;
  if (Definition(w, 0, chunk.size(), defEnd) && defEnd != chunk.size()) {
    Fault(w, defEnd, "bytes after the DEF chunk");
  }
  return w.result;
}

CheckResult CheckPackage(std::string_view package) {
  Walk w{package, {true, 0, {}}};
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
