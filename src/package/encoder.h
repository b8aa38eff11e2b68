// One definition's element table into one DEF chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Returns the DEF chunk of the definition read from fileName (n = the reader's entry count;
// the table is not looked at when n is 0). Shows the progress field and the per-definition
// warnings on the console; never fails.
std::string EncodeDefinition(const std::string& fileName, const ElementTable& table, int32_t n,
                             bool stripMode);

}  // namespace polderix
