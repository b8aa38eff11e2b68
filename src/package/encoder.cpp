#include "package/encoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "package/format.h"
#include "package/patterns.h"
#include "package/strings.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr size_t kFieldCount = InfoFieldCount;

// For each path length below 64, the fields whose element has a path of that length (bit k
// for field k); "NAME" has none.
constexpr auto kFieldsOfLength = [] {
  std::array<uint32_t, 64> masks{};
  for (size_t k = 0; k < kFieldCount; ++k) {
    if (!InfoFields[k].Path.empty()) masks[InfoFields[k].Path.size()] |= uint32_t{1} << k;
  }
  return masks;
}();

// The value of the first element of each field, null when there is none.
struct FieldValues {
  const std::string* value[kFieldCount] = {};
  const std::string* operator[](InfoField field) const { return value[static_cast<size_t>(field)]; }
};

// Every field in one walk over the table: looking each up on its own was 5% of reading and
// encoding a definition.
FieldValues FindFields(const ElementTable& table) {
  FieldValues fields;
  uint32_t missing = 0;
  for (size_t k = 0; k < kFieldCount; ++k) {
    if (!InfoFields[k].Path.empty()) missing |= uint32_t{1} << k;
  }
  const int32_t entries = EntryCount(table);
  for (int32_t i = 1; i <= entries && missing != 0; ++i) {
    const std::string& path = PathAt(table, i);
    if (path.size() >= kFieldsOfLength.size()) continue;
    for (uint32_t m = kFieldsOfLength[path.size()] & missing; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      if (SameBytes(path, InfoFields[k].Path)) {
        fields.value[k] = &ValueAt(table, i);
        missing &= ~(uint32_t{1} << k);
        break;
      }
    }
  }
  return fields;
}

constexpr size_t kField16Max = Field16Max;

// Offsets inside the chunk being built: "DEF " len "DATA" len "PATT" len count records...
constexpr size_t kDefLength = 4;
constexpr size_t kDataLength = 12;
constexpr size_t kPattStart = 16;
constexpr size_t kPattCount = 24;

void PutLe16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A chunk length: the payload size as an unsigned 32-bit count.
void PutLe32(std::string& s, size_t at, size_t v) {
  const auto u = static_cast<uint32_t>(v);
  s[at] = static_cast<char>(u & 0xFF);
  s[at + 1] = static_cast<char>((u >> 8) & 0xFF);
  s[at + 2] = static_cast<char>((u >> 16) & 0xFF);
  s[at + 3] = static_cast<char>((u >> 24) & 0xFF);
}

// The number of a Tag or FileNum, as a Pos is read.
int32_t ReadNumber(std::string_view value) {
  return RoundToInt(ParseNumber(value));
}

// tag + Le16(length) + value; a value its 16-bit length cannot hold marks the definition.
void AppendRecord(std::string& out, std::string_view tag, std::string_view value, bool& tooLarge) {
  if (value.size() > kField16Max) tooLarge = true;
  out.append(tag);
  AppendLe16(out, static_cast<int32_t>(value.size()));
  out.append(value);
}

void AppendNumberRecord(std::string& out, std::string_view tag, std::string_view value) {
  out.append(tag);
  AppendLe16(out, 4);
  AppendLe32(out, ReadNumber(value));
}

// Room enough for the whole chunk: every entry yields at most one record of its value plus a
// six-byte head (a number record at most four more), and the heads, pad bytes and the records
// that stand for no entry ("EXT " when absent, "NAME") need less than 96 bytes besides the
// file name.
size_t ChunkBound(const ElementTable& table, const std::string& fileName) {
  size_t bound = 96 + fileName.size();
  for (const std::string& value : table.Values) bound += value.size() + 6;
  return bound;
}

// The warnings are made apart from the encoder's own steps, so that those stay as they are
// compiled without them.
#if defined(__GNUC__) || defined(__clang__)
#define POLDERIX_COLD [[gnu::cold, gnu::noinline]]
#else
#define POLDERIX_COLD
#endif

// "* Warn: " + what + the file name, a line of the definition's notes.
POLDERIX_COLD void AddWarning(DefinitionNotes& notes, std::string_view what,
                              const std::string& fileName) {
  notes.Warnings.push_back("* Warn: " + std::string(what) + fileName);
}

// The empty chunk of a definition that has no root or no file type, and the warning that says
// why.
POLDERIX_COLD void PackEmpty(EncodedDefinition& result, const std::string& fileName,
                             std::string_view why) {
  result.Notes.NoDefinition =
      "* Warn: No definition in " + fileName + " (" + std::string(why) + ")";
  result.Chunk.assign(EmptyDefChunk);
}

std::string_view StartFaultWords(StartFault start) {
  switch (start) {
    case StartFault::BareLineFeed:
      return "bare LF line ends: CR LF is needed";
    case StartFault::ByteOrderMark:
      return "a byte-order mark before <?xml";
    case StartFault::None:
      break;
  }
  return "it does not begin with <Vesk>";
}

}  // namespace

EncodedDefinition EncodeDefinition(const std::string& fileName, const ElementTable& table,
                                   int32_t n, StripMode strip, StartFault start) {
  EncodedDefinition result;
  EncodeDefinition(fileName, table, n, strip, start, result);
  return result;
}

void EncodeDefinition(const std::string& fileName, const ElementTable& table, int32_t n,
                      StripMode strip, StartFault start, EncodedDefinition& result) {
  result.Chunk.clear();
  DefinitionNotes& notes = result.Notes;
  // The notes as new, the progress field's room kept.
  std::string progress = std::move(notes.Progress);
  notes = DefinitionNotes();
  progress.clear();
  notes.Progress = std::move(progress);
  notes.LineStart = true;
  if (n == 0) {
    notes.Unparsable = true;
    result.Chunk.assign(EmptyDefChunk);
    return;
  }
  const std::string_view firstPath =
      EntryCount(table) > 0 ? std::string_view(PathAt(table, 1)) : std::string_view();
  // Packed empty without a root or a file type: the warning says why.
  if (firstPath.substr(0, RootPrefix.size()) != RootPrefix) {
    PackEmpty(result, fileName, StartFaultWords(start));
    return;
  }
  const FieldValues fields = FindFields(table);
  const std::string* type = fields[InfoField::Type];
  if (type == nullptr) {
    PackEmpty(result, fileName, "no <FileType>");
    return;
  }
  notes.HasProgress = true;
  notes.Progress = *type;

  bool tooLarge = false;
  std::string& out = result.Chunk;
  out.reserve(ChunkBound(table, fileName));
  // The lengths and the pattern count are filled in once what they count stands behind them.
  out.append("DEF \0\0\0\0DATA\0\0\0\0PATT\0\0\0\0\0\0", 26);

  // What is packed otherwise than written is said once of each kind, when it is first met:
  // a pattern's Pos is read before its bytes.
  bool posWarned = false;
  bool bytesWarned = false;
  const auto checkPos = [&](const PatternPlace& p) {
    if (!posWarned && !WhollyNumber(ValueAt(table, p.PosAt))) {
      posWarned = true;
      AddWarning(notes, "<Pos> not a number in ", fileName);
    }
  };

  // Patterns: every Bytes with the first Pos after it, up to the walk's end.
  const PatternWalkEnd walked = WalkPatterns(table, n, [&](const PatternPlace& p) {
    checkPos(p);
    // (The front block bounds the size: it never exceeds 2048.)
    AppendLe16(out, p.Position);
    AppendLe16(out, p.Size);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(p.Size));
    char* bytes = out.data() + at;
    const std::string& text = ValueAt(table, p.BytesAt);
    const auto digit = [&text](size_t i) {
      return HexDigitValues[static_cast<unsigned char>(text[i])];
    };
    // A pair is worth the value of its hexadecimal digits up to the first character that is
    // not one (so 0 when the first one is not a digit); any such character is negative here.
    int notHex = text.size() % 2 == 1 ? digit(text.size() - 1) : 0;
    for (int32_t k = 0; k < p.Size; ++k) {
      const int high = digit(2 * static_cast<size_t>(k));
      const int low = digit(2 * static_cast<size_t>(k) + 1);
      notHex |= high | low;
      bytes[k] = static_cast<char>(high < 0 ? 0 : low < 0 ? high : high * 16 + low);
    }
    if (notHex < 0 && !bytesWarned) {
      bytesWarned = true;
      AddWarning(notes, "<Bytes> not hexadecimal in ", fileName);
    }
  });
  switch (walked.End) {
    case PatternEnd::NoMoreBytes:
      break;
    case PatternEnd::NoPos:
      AddWarning(notes, "<Pos> missing in ", fileName);
      notes.KeyWait = true;
      break;
    case PatternEnd::NegativePosition:
      checkPos(walked.Last);
      break;
    case PatternEnd::BeyondFrontBlock:
      checkPos(walked.Last);
      AddWarning(notes, "Pattern past byte 2048 left out in ", fileName);
      break;
  }
  if (walked.OverLimitAt != 0) tooLarge = true;
  PutLe16(out, kPattCount, static_cast<uint32_t>(walked.Count));
  PutLe32(out, kPattStart + 4, out.size() - kPattStart - 8);

  // Strings, wherever they stand (WalkStrings), each as it is packed (PackedStringByte).
  const size_t strnStart = out.size();
  out.append("STRN\0\0\0\0\0\0", 10);
  const StringWalkEnd strings = WalkStrings(table, n, [&](const StringPlace& p) {
    const std::string& s = ValueAt(table, p.At);
    AppendLe32(out, Length(s));
    const size_t at = out.size();
    out.resize(at + s.size());
    char* dest = out.data() + at;
    for (size_t i = 0; i < s.size(); ++i) dest[i] = PackedStringByte(s[i]);
  });
  if (strings.Count == 0) {
    out.resize(strnStart);
  } else {
    if (strings.OverLimitAt != 0) tooLarge = true;
    PutLe32(out, strnStart + 4, out.size() - strnStart - 8);
    PutLe16(out, strnStart + 8, static_cast<uint32_t>(strings.Count));
  }
  if ((out.size() - kPattStart) % 2 == 1) out.push_back('\0');
  PutLe32(out, kDataLength, out.size() - kPattStart);

  // The INFO records in their fixed order.
  const size_t infoStart = out.size();
  out.append("INFO\0\0\0\0", 8);
  for (const InfoFieldInfo& field : InfoFields) {
    if (strip == StripMode::On && field.Stripped) continue;
    const std::string* value = fields[field.Field];
    if (field.Field == InfoField::Name) {
      AppendRecord(out, field.Tag, fileName, tooLarge);
    } else if (value == nullptr) {
      // "EXT " always stands, empty when the definition has no Ext.
      if (field.Field == InfoField::Ext) AppendRecord(out, field.Tag, {}, tooLarge);
    } else if (field.Kind == FieldKind::Number) {
      AppendNumberRecord(out, field.Tag, *value);
    } else {
      AppendRecord(out, field.Tag, *value, tooLarge);
    }
  }
  if ((out.size() - infoStart - 8) % 2 == 1) out.push_back('\0');
  PutLe32(out, infoStart + 4, out.size() - infoStart - 8);
  PutLe32(out, kDefLength, out.size() - 8);

  // A value or a count its 16-bit field cannot hold would leave fields that disagree with
  // what follows them: such a definition is refused whole.
  if (tooLarge) {
    notes.TooLarge = true;
    out.assign(EmptyDefChunk);
  }
}

}  // namespace polderix
