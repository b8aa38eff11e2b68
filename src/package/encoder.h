// One definition's element table into one DEF chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/element_table.h"

namespace polderix {

// The element paths the encoder reads, compared byte for byte.
inline constexpr std::string_view RootPrefix = "\\Vesk";
inline constexpr std::string_view FileTypePath = "\\Vesk\\Info\\FileType";
inline constexpr std::string_view ExtPath = "\\Vesk\\Info\\Ext";
inline constexpr std::string_view MimePath = "\\Vesk\\Info\\Mime";
inline constexpr std::string_view TagPath = "\\Vesk\\Info\\ExtraInfo\\Tag";
inline constexpr std::string_view BytesPath = "\\Vesk\\FrontBlock\\Pattern\\Bytes";
inline constexpr std::string_view PosPath = "\\Vesk\\FrontBlock\\Pattern\\Pos";
inline constexpr std::string_view StringPath = "\\Vesk\\GlobalStrings\\String";
inline constexpr std::string_view UserPath = "\\Vesk\\Info\\User";
inline constexpr std::string_view RemPath = "\\Vesk\\Info\\ExtraInfo\\Rem";
inline constexpr std::string_view RefUrlPath = "\\Vesk\\Info\\ExtraInfo\\RefURL";
inline constexpr std::string_view FileNumPath = "\\Vesk\\General\\FileNum";
inline constexpr std::string_view MailPath = "\\Vesk\\Info\\E-Mail";
inline constexpr std::string_view HomePath = "\\Vesk\\Info\\Home";

// Every pattern lies within the first FrontBlockLimit bytes of an identified file.
inline constexpr int32_t FrontBlockLimit = 2048;

// What the run shows for one definition, in this order: the cursor to column 1 (on a
// console), the "Unable to parse" warning, the progress field with the file type, the warning
// lines, a key wait, and the "Field too large" warning.
struct DefinitionNotes {
  bool LineStart = false;
  bool Unparsable = false;  // "* Warn: Unable to parse file " + the file name
  bool HasProgress = false;
  std::string Progress;               // the file type the progress field shows
  std::vector<std::string> Warnings;  // whole lines, without their line end
  bool KeyWait = false;               // after the warning lines
  bool TooLarge = false;              // "* Warn: Field too large in " + the file name
};

struct EncodedDefinition {
  std::string Chunk;  // the DEF chunk
  DefinitionNotes Notes;
};

// The DEF chunk of the definition read from fileName (n = the reader's entry count; the table
// is not looked at when n is 0) and what the run shows for it; never fails. A function of its
// arguments alone: any thread may call it.
EncodedDefinition EncodeDefinition(const std::string& fileName, const ElementTable& table,
                                   int32_t n, bool stripMode);

}  // namespace polderix
