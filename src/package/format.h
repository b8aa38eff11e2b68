// Building blocks of the package file: chunks, padding, little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace polderix {

// id + Le32(length of payload) + payload; no padding.
std::string MakeChunk(std::string_view id, std::string_view payload);
// payload plus one zero byte when its length is odd.
std::string PadEven(std::string_view payload);

// Appends the low 16 bits / all 32 bits of v, least significant byte first.
inline void AppendLe16(std::string& target, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char bytes[2] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF)};
  target.append(bytes, 2);
}
inline void AppendLe32(std::string& target, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                         static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  target.append(bytes, 4);
}

// Every pattern lies within the first FrontBlockLimit bytes of an identified file.
inline constexpr int32_t FrontBlockLimit = 2048;
// The largest value a 16-bit length or count field holds: a longer value, or more patterns or
// strings, and the definition is packed empty.
inline constexpr int32_t Field16Max = 65535;

// The element paths of a definition, compared byte for byte. A definition whose first path
// does not begin with RootPrefix is packed empty.
inline constexpr std::string_view RootPrefix = "\\Vesk";
inline constexpr std::string_view FileTypePath = "\\Vesk\\Info\\FileType";
inline constexpr std::string_view ExtPath = "\\Vesk\\Info\\Ext";
inline constexpr std::string_view MimePath = "\\Vesk\\Info\\Mime";
inline constexpr std::string_view TagPath = "\\Vesk\\Info\\ExtraInfo\\Tag";
inline constexpr std::string_view UserPath = "\\Vesk\\Info\\User";
inline constexpr std::string_view RemPath = "\\Vesk\\Info\\ExtraInfo\\Rem";
inline constexpr std::string_view RefUrlPath = "\\Vesk\\Info\\ExtraInfo\\RefURL";
inline constexpr std::string_view FileNumPath = "\\Vesk\\General\\FileNum";
inline constexpr std::string_view MailPath = "\\Vesk\\Info\\E-Mail";
inline constexpr std::string_view HomePath = "\\Vesk\\Info\\Home";
// A pattern: a Bytes text of hexadecimal pairs, placed by the first Pos after it.
inline constexpr std::string_view BytesPath = "\\Vesk\\FrontBlock\\Pattern\\Bytes";
inline constexpr std::string_view PosPath = "\\Vesk\\FrontBlock\\Pattern\\Pos";
// A string looked for anywhere in the scanned head of a file.
inline constexpr std::string_view StringPath = "\\Vesk\\GlobalStrings\\String";

// The records of an INFO chunk, in the only order in which they may stand (InfoFields).
enum class InfoField : int32_t {
  Type,
  Ext,
  Mime,
  Tag,
  Name,
  User,
  Rem,
  RefUrl,
  FileNum,
  Mail,
  Home
};

// What a record holds: the bytes of the element's text, or the number read from it as a
// four-byte little-endian value.
enum class FieldKind : uint8_t { Text, Number };

struct InfoFieldInfo {
  InfoField Field;
  std::string_view Tag;      // the record's four bytes
  std::string_view Path;     // the element it is read from; empty for "NAME" (the file name)
  std::string_view Element;  // the element's name, as a person reads it
  FieldKind Kind;
  bool Stripped;  // strip mode leaves the record out
  bool Matching;  // identifying files reads it (the other records only describe)
};

// Every INFO record: "TYPE" and "EXT " always stand (an absent Ext as an empty value), the
// others only when their element is there. Each element is read once, by its first occurrence.
inline constexpr InfoFieldInfo InfoFields[] = {
    {InfoField::Type, "TYPE", FileTypePath, "FileType", FieldKind::Text, false, true},
    {InfoField::Ext, "EXT ", ExtPath, "Ext", FieldKind::Text, false, true},
    {InfoField::Mime, "MIME", MimePath, "Mime", FieldKind::Text, false, true},
    {InfoField::Tag, "TAG ", TagPath, "Tag", FieldKind::Number, false, false},
    {InfoField::Name, "NAME", "", "", FieldKind::Text, true, true},
    {InfoField::User, "USER", UserPath, "User", FieldKind::Text, true, false},
    {InfoField::Rem, "REM ", RemPath, "Rem", FieldKind::Text, true, false},
    {InfoField::RefUrl, "RURL", RefUrlPath, "RefURL", FieldKind::Text, true, false},
    {InfoField::FileNum, "FNUM", FileNumPath, "FileNum", FieldKind::Number, true, false},
    {InfoField::Mail, "MAIL", MailPath, "E-Mail", FieldKind::Text, true, false},
    {InfoField::Home, "HOME", HomePath, "Home", FieldKind::Text, true, false},
};
inline constexpr size_t InfoFieldCount = std::size(InfoFields);
static_assert([] {
  for (size_t i = 0; i < InfoFieldCount; ++i) {
    if (static_cast<size_t>(InfoFields[i].Field) != i) return false;
  }
  return true;
}());

inline constexpr const InfoFieldInfo& FieldInfo(InfoField field) {
  return InfoFields[static_cast<size_t>(field)];
}
// The position of a tag in InfoFields, or -1 for a tag that is none of them.
inline int32_t InfoTagIndex(std::string_view tag) {
  for (size_t i = 0; i < InfoFieldCount; ++i) {
    if (InfoFields[i].Tag == tag) return static_cast<int32_t>(i);
  }
  return -1;
}

// The package's file name.
inline constexpr std::string_view PackageFileName = "veskdefs.vsk";
// The 24 bytes of a DEF chunk with empty DATA and INFO payloads.
inline constexpr std::string_view EmptyDefChunk{"DEF \x10\0\0\0DATA\0\0\0\0INFO\0\0\0\0", 24};

}  // namespace polderix
