// One walk over the DEF chunks of a package, shared by the loader and the structural check.
// Every field is read only after its room has been made sure of; the first fault ends the walk
// and is handed to the caller as what was found where, so that each caller words it its own
// way. What the walk reads (patterns, strings, INFO records) goes to the caller's visitor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "package/format.h"
#include "package/loader.h"

namespace polderix {

enum class WalkFaultKind {
  HeaderRoom,       // fewer than 8 bytes for the chunk header Id before End (the end of Parent)
  HeaderId,         // the chunk at At is Found, not Id
  HeaderLength,     // Id's length Value (at At) exceeds Room, the rest of Parent
  DefTrailing,      // Value bytes after the INFO chunk, at At, before the end of the DEF chunk
  CountRoom,        // no room for the pattern or string count (Id "PATT" or "STRN")
  StringCountZero,  // a string count of 0
  RecordRoom,       // record Index of Count (Id "PATT" or "STRN") has no room for its head
  RecordLength,     // the record's length Value exceeds Room; At is the length field
  PatternBeyond,    // the pattern at At: position Index with Value bytes beyond the front block
  RecordsTrailing,  // Value bytes after Count records of the chunk Id
  PadMissing,       // the Id payload is odd and its chunk ends at At
  PadNotZero,       // the pad byte at At is Byte; Value: the bytes after it
  PadTrailing,      // Value bytes after the pad byte (odd: at At, just behind it)
  PadAfterEven,     // one byte at At after an even Id payload
  EvenTrailing,     // Value bytes at At after an even Id payload
  InfoRoom,         // fewer than 6 bytes at At; Last: the last tag read (-1 none)
  InfoRequired,     // Found at At where "TYPE" (Last -1) or "EXT " (Last 0) must stand
  InfoUnknown,      // the unknown tag Found at At
  InfoOrder,        // Found at At, not after the tag Last in the INFO order
  InfoNumberSize,   // the value of Found ("TAG " or "FNUM") is Value bytes, not 4; At: its size
  InfoValueLength,  // the value length Value of Found exceeds Room; At: the size field
};

struct WalkFault {
  WalkFaultKind Kind = WalkFaultKind::HeaderRoom;
  uint64_t At = 0;
  uint64_t End = 0;
  std::string_view Id;
  std::string_view Found;
  std::string_view Parent;
  uint64_t Value = 0;
  uint64_t Room = 0;
  uint64_t Index = 0;
  uint64_t Count = 0;
  int Last = -1;
  unsigned char Byte = 0;
};

// What a fault of the walk says: what was expected at its offset and what stands there (the
// loader's message, and the check's).
std::string WalkFaultMessage(const WalkFault& f);

namespace walk {

inline uint32_t U16At(std::string_view b, uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

inline uint32_t U32At(std::string_view b, uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The visitor V has: bool Fail(const WalkFault&) (returns false), void Pattern(int32_t
// position, std::string_view bytes), void String(std::string_view), void Info(std::string_view
// tag, std::string_view value), void Empty(), void ReservePatterns(uint64_t), void
// ReserveStrings(uint64_t).
template <typename V>
bool Header(std::string_view b, uint64_t at, uint64_t end, std::string_view id,
            std::string_view parent, V& v, uint64_t& payloadEnd) {
  WalkFault f;
  f.At = at;
  f.End = end;
  f.Id = id;
  f.Parent = parent;
  if (end - at < 8) {
    f.Kind = WalkFaultKind::HeaderRoom;
    return v.Fail(f);
  }
  if (b.substr(at, 4) != id) {
    f.Kind = WalkFaultKind::HeaderId;
    f.Found = b.substr(at, 4);
    return v.Fail(f);
  }
  const uint64_t length = U32At(b, at + 4);
  const uint64_t room = end - at - 8;
  if (length > room) {
    f.Kind = WalkFaultKind::HeaderLength;
    f.At = at + 4;
    f.Value = length;
    f.Room = room;
    return v.Fail(f);
  }
  payloadEnd = at + 8 + length;
  return true;
}

// The end of a padded payload of which `used` bytes stand before at: one zero byte when used
// is odd, none when it is even, and nothing more up to end.
template <typename V>
bool Pad(std::string_view b, uint64_t at, uint64_t end, uint64_t used, std::string_view chunk,
         V& v) {
  WalkFault f;
  f.At = at;
  f.End = end;
  f.Id = chunk;
  const uint64_t left = end - at;
  if (used % 2 == 1) {
    if (left == 0) {
      f.Kind = WalkFaultKind::PadMissing;
      return v.Fail(f);
    }
    const auto pad = static_cast<unsigned char>(b[at]);
    if (pad != 0) {
      f.Kind = WalkFaultKind::PadNotZero;
      f.Byte = pad;
      f.Value = left - 1;
      return v.Fail(f);
    }
    if (left > 1) {
      f.Kind = WalkFaultKind::PadTrailing;
      f.At = at + 1;
      f.Value = left - 1;
      return v.Fail(f);
    }
    return true;
  }
  if (left == 1) {
    f.Kind = WalkFaultKind::PadAfterEven;
    return v.Fail(f);
  }
  if (left > 1) {
    f.Kind = WalkFaultKind::EvenTrailing;
    f.Value = left;
    return v.Fail(f);
  }
  return true;
}

template <typename V>
bool RecordsEnd(uint64_t at, uint64_t end, std::string_view chunk, uint32_t count, V& v) {
  if (at == end) return true;
  WalkFault f;
  f.Kind = WalkFaultKind::RecordsTrailing;
  f.At = at;
  f.End = end;
  f.Id = chunk;
  f.Count = count;
  f.Value = end - at;
  return v.Fail(f);
}

template <typename V>
bool Patterns(std::string_view b, uint64_t at, uint64_t end, V& v) {
  WalkFault f;
  f.Id = "PATT";
  f.Parent = "the PATT chunk";
  f.End = end;
  if (end - at < 2) {
    f.Kind = WalkFaultKind::CountRoom;
    f.At = at;
    return v.Fail(f);
  }
  const uint32_t count = U16At(b, at);
  at += 2;
  v.ReservePatterns(std::min<uint64_t>(count, (end - at) / 4));
  for (uint32_t i = 0; i < count; ++i) {
    f.At = at;
    f.Index = i + 1;
    f.Count = count;
    if (end - at < 4) {
      f.Kind = WalkFaultKind::RecordRoom;
      return v.Fail(f);
    }
    const uint32_t position = U16At(b, at);
    const uint64_t size = U16At(b, at + 2);
    if (size > end - at - 4) {
      f.Kind = WalkFaultKind::RecordLength;
      f.At = at + 2;
      f.Value = size;
      f.Room = end - at - 4;
      return v.Fail(f);
    }
    if (position + size > static_cast<uint64_t>(FrontBlockLimit)) {
      f.Kind = WalkFaultKind::PatternBeyond;
      f.Index = position;
      f.Value = size;
      return v.Fail(f);
    }
    v.Pattern(static_cast<int32_t>(position), b.substr(at + 4, size));
    at += 4 + size;
  }
  return RecordsEnd(at, end, "PATT", count, v);
}

template <typename V>
bool Strings(std::string_view b, uint64_t at, uint64_t end, V& v) {
  WalkFault f;
  f.Id = "STRN";
  f.Parent = "the STRN chunk";
  f.End = end;
  f.At = at;
  if (end - at < 2) {
    f.Kind = WalkFaultKind::CountRoom;
    return v.Fail(f);
  }
  const uint32_t count = U16At(b, at);
  if (count == 0) {
    f.Kind = WalkFaultKind::StringCountZero;
    return v.Fail(f);
  }
  at += 2;
  v.ReserveStrings(std::min<uint64_t>(count, (end - at) / 4));
  for (uint32_t i = 0; i < count; ++i) {
    f.At = at;
    f.Index = i + 1;
    f.Count = count;
    if (end - at < 4) {
      f.Kind = WalkFaultKind::RecordRoom;
      return v.Fail(f);
    }
    const uint64_t size = U32At(b, at);
    if (size > end - at - 4) {
      f.Kind = WalkFaultKind::RecordLength;
      f.Value = size;
      f.Room = end - at - 4;
      return v.Fail(f);
    }
    v.String(b.substr(at + 4, size));
    at += 4 + size;
  }
  return RecordsEnd(at, end, "STRN", count, v);
}

template <typename V>
bool Data(std::string_view b, uint64_t at, uint64_t end, V& v) {
  const uint64_t start = at;
  uint64_t pattEnd = 0;
  if (!Header(b, at, end, "PATT", "the DATA chunk", v, pattEnd) ||
      !Patterns(b, at + 8, pattEnd, v)) {
    return false;
  }
  at = pattEnd;
  // A single byte left is the pad byte's place.
  if (end - at > 1) {
    uint64_t strnEnd = 0;
    if (!Header(b, at, end, "STRN", "the DATA chunk", v, strnEnd) ||
        !Strings(b, at + 8, strnEnd, v)) {
      return false;
    }
    at = strnEnd;
  }
  return Pad(b, at, end, at - start, "DATA", v);
}

template <typename V>
bool Info(std::string_view b, uint64_t at, uint64_t end, V& v) {
  const uint64_t start = at;
  int last = -1;
  WalkFault f;
  f.End = end;
  f.Parent = "the INFO chunk";
  // "TYPE" and "EXT " always stand first; after them a single byte left is the pad byte.
  while (last < 1 || end - at > 1) {
    f.At = at;
    f.Last = last;
    if (end - at < 6) {
      f.Kind = WalkFaultKind::InfoRoom;
      return v.Fail(f);
    }
    const std::string_view tag = b.substr(at, 4);
    f.Found = tag;
    const int index = InfoTagIndex(tag);
    if (last < 1 && index != last + 1) {
      f.Kind = WalkFaultKind::InfoRequired;
      return v.Fail(f);
    }
    if (index < 0) {
      f.Kind = WalkFaultKind::InfoUnknown;
      return v.Fail(f);
    }
    if (index <= last) {
      f.Kind = WalkFaultKind::InfoOrder;
      return v.Fail(f);
    }
    const uint64_t size = U16At(b, at + 4);
    f.At = at + 4;
    f.Value = size;
    if (index >= 0 && InfoFields[index].Kind == FieldKind::Number && size != 4) {
      f.Kind = WalkFaultKind::InfoNumberSize;
      return v.Fail(f);
    }
    if (size > end - at - 6) {
      f.Kind = WalkFaultKind::InfoValueLength;
      f.Room = end - at - 6;
      return v.Fail(f);
    }
    v.Info(tag, b.substr(at + 6, size));
    last = index;
    at += 6 + size;
  }
  return Pad(b, at, end, at - start, "INFO", v);
}

}  // namespace walk

// The DEF chunk at `at`, which must end by `end` (the end of the DEFS payload); on success
// defEnd is the offset just behind it.
template <typename V>
bool WalkDefChunk(std::string_view b, uint64_t at, uint64_t end, V& v, uint64_t& defEnd) {
  uint64_t dataEnd = 0;
  uint64_t infoEnd = 0;
  if (!walk::Header(b, at, end, "DEF ", "the DEFS chunk", v, defEnd) ||
      !walk::Header(b, at + 8, defEnd, "DATA", "the DEF chunk", v, dataEnd) ||
      !walk::Header(b, dataEnd, defEnd, "INFO", "the DEF chunk", v, infoEnd)) {
    return false;
  }
  if (infoEnd != defEnd) {
    WalkFault f;
    f.Kind = WalkFaultKind::DefTrailing;
    f.At = infoEnd;
    f.End = defEnd;
    f.Value = defEnd - infoEnd;
    return v.Fail(f);
  }
  const uint64_t dataStart = at + 16;
  const uint64_t infoStart = dataEnd + 8;
  // Both payloads empty: the chunk of a definition that could not be used.
  if (dataEnd == dataStart && infoEnd == infoStart) {
    v.Empty();
    return true;
  }
  return walk::Data(b, dataStart, dataEnd, v) && walk::Info(b, infoStart, infoEnd, v);
}

}  // namespace polderix
