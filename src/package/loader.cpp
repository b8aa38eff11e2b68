#include "package/loader.h"

#include <algorithm>

#include "package/assembly.h"
#include "package/format.h"
#include "package/walk.h"
#include "text/text.h"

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
  return QuotedBytes(text, Escape::AllButPrintable);
}

std::string ByteCount(uint64_t n) {
  return Decimal(n) + (n == 1 ? " byte" : " bytes");
}

// What stands where something of `size` bytes was expected before `end`, the end of `parent`.
bool Room(Walk& w, uint64_t at, uint64_t end, std::string_view what, std::string_view parent) {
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
  if (end - at < 8) return Room(w, at, end, quotedId, parent);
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

// What the walk of a DEF chunk reads goes into one loaded definition.
struct LoadVisitor {
  Walk& w;
  LoadedDefinition& definition;
  InfoRecords records = InfoRecords::All;
  bool Fail(const WalkFault& f) { return polderix::Fail(w, f.At, WalkFaultMessage(f)); }
  void Pattern(int32_t position, std::string_view bytes) {
    definition.Patterns.push_back({position, std::string(bytes)});
  }
  void String(std::string_view bytes) { definition.Strings.emplace_back(bytes); }
  void Info(std::string_view tag, std::string_view value) {
    if (records == InfoRecords::Matching && !InfoFields[InfoTagIndex(tag)].Matching) return;
    definition.Info.push_back({std::string(tag), std::string(value)});
  }
  void Empty() { definition.Empty = true; }
  void ReservePatterns(uint64_t n) { definition.Patterns.reserve(n); }
  void ReserveStrings(uint64_t n) { definition.Strings.reserve(n); }
};

// The RIFF chunk's end, as its header claims it; 0 when the head is no "RIFF" ... "VESK" one.
uint64_t ClaimedRiffEnd(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "VESK") return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data() + 4);
  return 8 + (static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
              static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24);
}

// size: the size of the file whose first bytes these are; every read stays within the bytes.
Result LoadInMemory(std::string_view bytes, uint64_t size, InfoRecords records,
                    LoadedPackage& package) {
  Walk w;
  w.bytes = bytes;
  constexpr std::string_view kFile = "the file";
  constexpr std::string_view kRiff = "the RIFF chunk";
  uint64_t riffEnd = 0;
  uint64_t defnEnd = 0;
  uint64_t defsEnd = 0;
  std::vector<LoadedDefinition> definitions;
  if (ChunkHeader(w, 0, size, "RIFF", kFile, riffEnd) &&
      (riffEnd - 8 >= 4 || Room(w, 8, riffEnd, "\"VESK\"", kRiff)) &&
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
      LoadVisitor visitor{w, definitions.emplace_back(), records};
      uint64_t defEnd = 0;
      if (!WalkDefChunk(bytes, at, defsEnd, visitor, defEnd)) break;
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
  Result result;
  if (w.failed) {
    result.Fail(ErrorKind::Invalid, std::move(w.message), static_cast<int64_t>(w.offset));
    return result;
  }
  package.Definitions = std::move(definitions);
  return result;
}

}  // namespace

Result LoadPackage(std::string_view bytes, LoadedPackage& package, InfoRecords records) {
  return LoadPackageHead(bytes, bytes.size(), package, records);
}

uint64_t PackageHeadNeeded(std::string_view first, uint64_t fileSize) {
  const uint64_t riffEnd = ClaimedRiffEnd(first);
  return riffEnd != 0 && riffEnd <= fileSize ? riffEnd : std::min<uint64_t>(first.size(), fileSize);
}

Result LoadPackageHead(std::string_view head, uint64_t fileSize, LoadedPackage& package,
                       InfoRecords records) {
  package.Definitions.clear();
  package.Definitions.shrink_to_fit();
  // Only the header is read where it shows no package that fits in the file; a head that lacks
  // what the walk needs is the whole of a file that shrank.
  uint64_t size = fileSize;
  if (head.size() >= fileSize || head.size() < std::min<uint64_t>(fileSize, 12) ||
      head.size() < PackageHeadNeeded(head.substr(0, 12), fileSize)) {
    size = head.size();
  }
  // The structure holds every record of the package: one too large for the memory left is
  // not loaded.
  try {
    return LoadInMemory(head, size, records, package);
  } catch (const std::bad_alloc&) {
    Result result;
    result.Fail(ErrorKind::OutOfMemory, "out of memory");  // (short enough to need no room)
    return result;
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

std::string WalkFaultMessage(const WalkFault& f) {
  const std::string id = Quoted(f.Id);
  const std::string parent(f.Parent);
  const std::string chunk(f.Id);
  const bool patterns = f.Id == "PATT";
  auto room = [&](const std::string& what) {
    return f.At == f.End ? "expected " + what + ", found the end of " + parent
                         : "expected " + what + ", found only " + ByteCount(f.End - f.At) +
                               " before the end of " + parent;
  };
  const std::string required = f.Last < 0 ? "\"TYPE\"" : f.Last < 1 ? "\"EXT \"" : "";
  switch (f.Kind) {
    case WalkFaultKind::HeaderRoom:
      return room(id);
    case WalkFaultKind::HeaderId:
      return "expected " + id + ", found " + Quoted(f.Found);
    case WalkFaultKind::HeaderLength:
      return "expected a " + id + " length of at most " + Decimal(f.Room) + " (the rest of " +
             parent + "), found " + Decimal(f.Value);
    case WalkFaultKind::DefTrailing:
      return "expected the end of the DEF chunk, found " + ByteCount(f.Value) + " more";
    case WalkFaultKind::CountRoom:
      return room(patterns ? "the pattern count" : "the string count");
    case WalkFaultKind::StringCountZero:
      return "expected a string count of at least 1, found 0";
    case WalkFaultKind::RecordRoom:
      return room((patterns ? "pattern " : "string ") + Decimal(f.Index) + " of " +
                  Decimal(f.Count));
    case WalkFaultKind::RecordLength:
      return std::string(patterns ? "expected a pattern" : "expected a string") +
             " length of at most " + Decimal(f.Room) + " (the rest of the " + chunk +
             " chunk), found " + Decimal(f.Value);
    case WalkFaultKind::PatternBeyond:
      return "expected a pattern within the first " + Decimal(FrontBlockLimit) +
             " bytes, found position " + Decimal(f.Index) + " with " + ByteCount(f.Value);
    case WalkFaultKind::RecordsTrailing:
      return "expected the end of the " + chunk + " chunk after " + Decimal(f.Count) + " " +
             (patterns ? "pattern" : "string") + (f.Count == 1 ? "" : "s") + ", found " +
             ByteCount(f.Value) + " more";
    case WalkFaultKind::PadMissing:
      return "expected a pad byte (the " + chunk + " payload is odd), found the end of the " +
             chunk + " chunk";
    case WalkFaultKind::PadNotZero:
      return std::string("expected a zero pad byte, found 0x") + HexDigits[f.Byte >> 4] +
             HexDigits[f.Byte & 15];
    case WalkFaultKind::PadTrailing:
    case WalkFaultKind::EvenTrailing:
      return "expected the end of the " + chunk + " chunk, found " + ByteCount(f.Value) + " more";
    case WalkFaultKind::PadAfterEven:
      return "expected no pad byte (the " + chunk + " payload is even), found one";
    case WalkFaultKind::InfoRoom:
      return room(required.empty() ? std::string("an INFO record") : required);
    case WalkFaultKind::InfoRequired:
      return "expected " + required + ", found " + Quoted(f.Found);
    case WalkFaultKind::InfoUnknown:
      return "expected an INFO tag, found the unknown " + Quoted(f.Found);
    case WalkFaultKind::InfoOrder:
      return "expected a tag after " + Quoted(InfoFields[f.Last].Tag) +
             " in the INFO order, found " + Quoted(f.Found);
    case WalkFaultKind::InfoNumberSize:
      return "expected a " + Quoted(f.Found) + " value of 4 bytes, found " + Decimal(f.Value);
    case WalkFaultKind::InfoValueLength:
      return "expected a " + Quoted(f.Found) + " value length of at most " + Decimal(f.Room) +
             " (the rest of the INFO chunk), found " + Decimal(f.Value);
  }
  return {};
}

}  // namespace polderix
