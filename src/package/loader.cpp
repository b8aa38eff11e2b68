#include "package/loader.h"

#include <algorithm>

#include "package/assembly.h"
#include "package/encoder.h"
#include "package/format.h"

namespace polderix {

namespace {

// One walk over the package bytes. Every read goes through Room() first, so no offset beyond
// the bytes is ever touched; the first fault found is the one reported.
struct Walk {
  std::string_view bytes;
  bool failed = false;
  uint64_t offset = 0;
  std::string message;
};

bool Fail(Walk& w, uint64_t offset, std::string message) {
  if (!w.failed) {
    w.failed = true;
    w.offset = offset;
    w.message = std::move(message);
  }
  return false;
}

uint32_t U16At(const Walk& w, uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(w.bytes.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t U32At(const Walk& w, uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(w.bytes.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Decimal(uint64_t v) {
  return std::to_string(v);
}

// Bytes shown between double quotes; anything but printable ASCII as \xNN.
std::string Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "\"";
}

std::string ByteCount(uint64_t n) {
  return Decimal(n) + (n == 1 ? " byte" : " bytes");
}

// What stands where something of `size` bytes was expected before `end`, the end of `parent`.
bool Room(Walk& w, uint64_t at, uint64_t end, uint64_t size, std::string_view what,
          std::string_view parent) {
  if (end - at >= size) return true;
  if (at == end) {
    return Fail(w, at,
                "expected " + std::string(what) + ", found the end of " + std::string(parent));
  }
  return Fail(w, at,
              "expected " + std::string(what) + ", found only " + ByteCount(end - at) +
                  " before the end of " + std::string(parent));
}

// A chunk header at `at` inside [at, end): the identifier must be id and the length must fit.
// On success payloadEnd is the offset just after the payload.
bool ChunkHeader(Walk& w, uint64_t at, uint64_t end, std::string_view id, std::string_view parent,
                 uint64_t& payloadEnd) {
  const std::string quotedId = Quoted(id);
  if (!Room(w, at, end, 8, quotedId, parent)) return false;
  const std::string_view found = w.bytes.substr(at, 4);
  if (found != id) return Fail(w, at, "expected " + quotedId + ", found " + Quoted(found));
  const uint64_t length = U32At(w, at + 4);
  const uint64_t room = end - at - 8;
  if (length > room) {
    return Fail(w, at + 4,
                "expected a " + quotedId + " length of at most " + Decimal(room) +
                    " (the rest of " + std::string(parent) + "), found " + Decimal(length));
  }
  payloadEnd = at + 8 + length;
  return true;
}

// The end of a padded payload: `used` bytes of records stand before `at`; then one zero byte
// when used is odd, and nothing more up to end.
bool PadByte(Walk& w, uint64_t at, uint64_t end, uint64_t used, std::string_view chunk) {
  const uint64_t left = end - at;
  if (used % 2 == 1) {
    if (left == 0) {
      return Fail(w, at,
                  "expected a pad byte (the " + std::string(chunk) +
                      " payload is odd), found the end of the " + std::string(chunk) + " chunk");
    }
    const auto pad = static_cast<unsigned char>(w.bytes[at]);
    if (pad != 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      return Fail(
          w, at,
          std::string("expected a zero pad byte, found 0x") + kHex[pad >> 4] + kHex[pad & 15]);
    }
    if (left > 1) {
      return Fail(w, at + 1,
                  "expected the end of the " + std::string(chunk) + " chunk, found " +
                      ByteCount(left - 1) + " more");
    }
    return true;
  }
  if (left == 1) {
    return Fail(w, at,
                "expected no pad byte (the " + std::string(chunk) + " payload is even), found one");
  }
  if (left > 1) {
    return Fail(w, at,
                "expected the end of the " + std::string(chunk) + " chunk, found " +
                    ByteCount(left) + " more");
  }
  return true;
}

// The records of a PATT or STRN chunk must fill it exactly.
bool RecordsEnd(Walk& w, uint64_t at, uint64_t end, std::string_view chunk, uint32_t count,
                std::string_view record) {
  if (at == end) return true;
  return Fail(w, at,
              "expected the end of the " + std::string(chunk) + " chunk after " + Decimal(count) +
                  " " + std::string(record) + (count == 1 ? "" : "s") + ", found " +
                  ByteCount(end - at) + " more");
}

bool Patterns(Walk& w, uint64_t at, uint64_t end, LoadedDefinition& definition) {
  constexpr std::string_view kParent = "the PATT chunk";
  if (!Room(w, at, end, 2, "the pattern count", kParent)) return false;
  const uint32_t count = U16At(w, at);
  at += 2;
  definition.Patterns.reserve(std::min<uint64_t>(count, (end - at) / 4));
  for (uint32_t i = 0; i < count; ++i) {
    if (!Room(w, at, end, 4, "pattern " + Decimal(i + 1) + " of " + Decimal(count), kParent)) {
      return false;
    }
    const uint32_t position = U16At(w, at);
    const uint64_t size = U16At(w, at + 2);
    if (size > end - at - 4) {
      return Fail(w, at + 2,
                  "expected a pattern length of at most " + Decimal(end - at - 4) +
                      " (the rest of the PATT chunk), found " + Decimal(size));
    }
    if (position + size > static_cast<uint64_t>(FrontBlockLimit)) {
      return Fail(w, at,
                  "expected a pattern within the first " + Decimal(FrontBlockLimit) +
                      " bytes, found position " + Decimal(position) + " with " + ByteCount(size));
    }
    definition.Patterns.push_back(
        {static_cast<int32_t>(position), std::string(w.bytes.substr(at + 4, size))});
    at += 4 + size;
  }
  return RecordsEnd(w, at, end, "PATT", count, "pattern");
}

bool Strings(Walk& w, uint64_t at, uint64_t end, LoadedDefinition& definition) {
  constexpr std::string_view kParent = "the STRN chunk";
  if (!Room(w, at, end, 2, "the string count", kParent)) return false;
  const uint32_t count = U16At(w, at);
  if (count == 0) return Fail(w, at, "expected a string count of at least 1, found 0");
  at += 2;
  definition.Strings.reserve(std::min<uint64_t>(count, (end - at) / 4));
  for (uint32_t i = 0; i < count; ++i) {
    if (!Room(w, at, end, 4, "string " + Decimal(i + 1) + " of " + Decimal(count), kParent)) {
      return false;
    }
    const uint64_t size = U32At(w, at);
    if (size > end - at - 4) {
      return Fail(w, at,
                  "expected a string length of at most " + Decimal(end - at - 4) +
                      " (the rest of the STRN chunk), found " + Decimal(size));
    }
    definition.Strings.emplace_back(w.bytes.substr(at + 4, size));
    at += 4 + size;
  }
  return RecordsEnd(w, at, end, "STRN", count, "string");
}

bool Data(Walk& w, uint64_t at, uint64_t end, LoadedDefinition& definition) {
  const uint64_t start = at;
  uint64_t pattEnd = 0;
  if (!ChunkHeader(w, at, end, "PATT", "the DATA chunk", pattEnd)) return false;
  if (!Patterns(w, at + 8, pattEnd, definition)) return false;
  at = pattEnd;
  if (end - at > 1) {
    uint64_t strnEnd = 0;
    if (!ChunkHeader(w, at, end, "STRN", "the DATA chunk", strnEnd)) return false;
    if (!Strings(w, at + 8, strnEnd, definition)) return false;
    at = strnEnd;
  }
  return PadByte(w, at, end, at - start, "DATA");
}

int TagIndex(std::string_view tag) {
  for (int i = 0; i < static_cast<int>(std::size(InfoTags)); ++i) {
    if (InfoTags[i] == tag) return i;
  }
  return -1;
}

bool Info(Walk& w, uint64_t at, uint64_t end, LoadedDefinition& definition) {
  constexpr std::string_view kParent = "the INFO chunk";
  const uint64_t start = at;
  int last = -1;
  // A single byte left is the pad byte's place, never a record.
  while (end - at > 1 || last < 1) {
    const std::string_view required = last < 0 ? "\"TYPE\"" : last < 1 ? "\"EXT \"" : "";
    if (!Room(w, at, end, 6, required.empty() ? "an INFO record" : required, kParent)) {
      return false;
    }
    const std::string_view tag = w.bytes.substr(at, 4);
    const int index = TagIndex(tag);
    if (last < 1 && index != last + 1) {
      return Fail(w, at, "expected " + std::string(required) + ", found " + Quoted(tag));
    }
    if (index < 0) return Fail(w, at, "expected an INFO tag, found the unknown " + Quoted(tag));
    if (index <= last) {
      return Fail(w, at,
                  "expected a tag after " + Quoted(InfoTags[last]) + " in the INFO order, found " +
                      Quoted(tag));
    }
    const uint64_t size = U16At(w, at + 4);
    if ((tag == "TAG " || tag == "FNUM") && size != 4) {
      return Fail(w, at + 4,
                  "expected a " + Quoted(tag) + " value of 4 bytes, found " + Decimal(size));
    }
    if (size > end - at - 6) {
      return Fail(w, at + 4,
                  "expected a " + Quoted(tag) + " value length of at most " +
                      Decimal(end - at - 6) + " (the rest of the INFO chunk), found " +
                      Decimal(size));
    }
    definition.Info.push_back({std::string(tag), std::string(w.bytes.substr(at + 6, size))});
    last = index;
    at += 6 + size;
  }
  return PadByte(w, at, end, at - start, "INFO");
}

bool Definition(Walk& w, uint64_t at, uint64_t end, LoadedDefinition& definition) {
  constexpr std::string_view kParent = "the DEF chunk";
  uint64_t dataEnd = 0;
  if (!ChunkHeader(w, at, end, "DATA", kParent, dataEnd)) return false;
  uint64_t infoEnd = 0;
  if (!ChunkHeader(w, dataEnd, end, "INFO", kParent, infoEnd)) return false;
  if (infoEnd != end) {
    return Fail(w, infoEnd,
                "expected the end of the DEF chunk, found " + ByteCount(end - infoEnd) + " more");
  }
  const uint64_t dataStart = at + 8;
  const uint64_t infoStart = dataEnd + 8;
  if (dataEnd == dataStart && infoEnd == infoStart) {
    definition.Empty = true;
    return true;
  }
  return Data(w, dataStart, dataEnd, definition) && Info(w, infoStart, infoEnd, definition);
}

LoadedPackage LoadInMemory(std::string_view bytes) {
  Walk w;
  w.bytes = bytes;
  LoadedPackage package;
  const uint64_t size = bytes.size();
  constexpr std::string_view kFile = "the file";
  constexpr std::string_view kRiff = "the RIFF chunk";
  uint64_t riffEnd = 0;
  uint64_t defnEnd = 0;
  uint64_t defsEnd = 0;
  std::vector<LoadedDefinition> definitions;
  if (ChunkHeader(w, 0, size, "RIFF", kFile, riffEnd) &&
      Room(w, 8, riffEnd, 4, "\"VESK\"", kRiff) &&
      (bytes.substr(8, 4) == "VESK" ||
       Fail(w, 8, "expected \"VESK\", found " + Quoted(bytes.substr(8, 4)))) &&
      ChunkHeader(w, 12, riffEnd, "DEFN", kRiff, defnEnd) &&
      (defnEnd - 20 == 4 ||
       Fail(w, 16, "expected a \"DEFN\" length of 4, found " + Decimal(defnEnd - 20))) &&
      ChunkHeader(w, 24, riffEnd, "DEFS", kRiff, defsEnd)) {
    const uint32_t count = U32At(w, 20);
    definitions.reserve(std::min<uint64_t>(count, (defsEnd - 32) / 24));
    uint64_t at = 32;
    while (at < defsEnd && !w.failed) {
      uint64_t defEnd = 0;
      if (!ChunkHeader(w, at, defsEnd, "DEF ", "the DEFS chunk", defEnd)) break;
      definitions.emplace_back();
      Definition(w, at + 8, defEnd, definitions.back());
      at = defEnd;
    }
    if (!w.failed && defsEnd != riffEnd) {
      Fail(w, defsEnd,
           "expected the end of the RIFF chunk, found " + ByteCount(riffEnd - defsEnd) + " more");
    }
    if (!w.failed && riffEnd != size) {
      Fail(w, riffEnd,
           "expected the end of the file, found " + ByteCount(size - riffEnd) + " more");
    }
    if (!w.failed && definitions.size() != count) {
      Fail(w, 20,
           "expected a definition count of " + Decimal(definitions.size()) +
               " (the DEF chunks in DEFS), found " + Decimal(count));
    }
  }
  if (w.failed) {
    package.Offset = static_cast<int64_t>(w.offset);
    package.Message = std::move(w.message);
    return package;
  }
  package.Ok = true;
  package.Definitions = std::move(definitions);
  return package;
}

}  // namespace

LoadedPackage LoadPackage(std::string_view bytes) {
  // The structure holds every record of the package: one too large for the memory left is
  // not loaded.
  try {
    return LoadInMemory(bytes);
  } catch (const std::bad_alloc&) {
    LoadedPackage package;
    package.OutOfMemory = true;
    package.Message = "out of memory";
    return package;
  }
}

std::string EncodePackage(const LoadedPackage& package) {
  std::string defChunks;
  for (const LoadedDefinition& definition : package.Definitions) {
    if (definition.Empty) {
      defChunks += EmptyDefChunk;
      continue;
    }
    std::string patterns;
    AppendLe16(patterns, static_cast<int32_t>(definition.Patterns.size()));
    for (const LoadedPattern& pattern : definition.Patterns) {
      AppendLe16(patterns, pattern.Position);
      AppendLe16(patterns, static_cast<int32_t>(pattern.Bytes.size()));
      patterns += pattern.Bytes;
    }
    std::string data = MakeChunk("PATT", patterns);
    if (!definition.Strings.empty()) {
      std::string strings;
      AppendLe16(strings, static_cast<int32_t>(definition.Strings.size()));
      for (const std::string& s : definition.Strings) {
        AppendLe32(strings, static_cast<int32_t>(s.size()));
        strings += s;
      }
      data += MakeChunk("STRN", strings);
    }
    std::string info;
    for (const LoadedInfo& record : definition.Info) {
      info += record.Tag;
      AppendLe16(info, static_cast<int32_t>(record.Value.size()));
      info += record.Value;
    }
    defChunks +=
        MakeChunk("DEF ", MakeChunk("DATA", PadEven(data)) + MakeChunk("INFO", PadEven(info)));
  }
  return AssemblePackage(defChunks, static_cast<int32_t>(package.Definitions.size()));
}

const std::string* FindInfo(const LoadedDefinition& definition, std::string_view tag) {
  for (const LoadedInfo& record : definition.Info) {
    if (record.Tag == tag) return &record.Value;
  }
  return nullptr;
}

int32_t InfoNumber(std::string_view value) {
  if (value.size() != 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

}  // namespace polderix
