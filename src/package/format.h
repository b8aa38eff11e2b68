// Building blocks of the package file: chunks, padding, little-endian fields.
#pragma once

#include <cstdint>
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

// The package's file name.
inline constexpr std::string_view PackageFileName = "veskdefs.vsk";
// The 24 bytes of a DEF chunk with empty DATA and INFO payloads.
inline constexpr std::string_view EmptyDefChunk{"DEF \x10\0\0\0DATA\0\0\0\0INFO\0\0\0\0", 24};

}  // namespace polderix
