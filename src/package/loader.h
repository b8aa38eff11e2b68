// A package file loaded into a plain structure, every length checked against what holds it;
// and the structure encoded back into the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

struct LoadedPattern {
  int32_t Position = 0;  // 0..2048
  std::string Bytes;     // Position + size of Bytes is at most 2048
};

struct LoadedInfo {
  std::string Tag;    // four bytes: "TYPE", "EXT ", ... in the fixed order
  std::string Value;  // the value bytes; four bytes (Le32) for "TAG " and "FNUM"
};

struct LoadedDefinition {
  bool Empty = false;  // the 24-byte DEF chunk with empty DATA and INFO payloads
  std::vector<LoadedPattern> Patterns;
  std::vector<std::string> Strings;  // as stored: upper-cased, zero bytes for apostrophes
  std::vector<LoadedInfo> Info;      // in package order; "TYPE" and "EXT " always first
};

// A package as LoadPackage loads it. The result beside it fails with Kind Invalid, the offset
// of the first fault and what was expected there, or OutOfMemory when the memory left could not
// hold the structure.
struct LoadedPackage {
  std::vector<LoadedDefinition> Definitions;  // in package order; empty on a failure
};

// Which INFO records a loaded definition keeps: all of them, or only those that identifying
// files reads (InfoFieldInfo::Matching: "TYPE", "EXT ", "MIME" and "NAME"), in a fraction of
// the room (such a package does not encode back to its bytes).
enum class InfoRecords : uint8_t { All, Matching };

// Walks the whole package. Never reads outside bytes and never reserves room on the word of a
// length or count field beyond what the remaining bytes can hold. A package whose structure
// does not fit in the memory left gives OutOfMemory (Offset 0, Message "out of memory").
// The INFO records are the kept ones of each definition.
Result LoadPackage(std::string_view bytes, LoadedPackage& package,
                   InfoRecords records = InfoRecords::All);

// The same walk of a package file of fileSize bytes of which head holds the first ones: where
// the first 12 bytes are "RIFF", a length, "VESK" and that RIFF chunk fits in the file, head
// holds the whole chunk; otherwise its first 12 bytes (or all of a shorter file) are enough. The
// RIFF length is checked against fileSize and the bytes after the chunk are counted, not read:
// the result is that of LoadPackage on the whole file. A head shorter than that (a file that
// shrank while it was read) is walked as the whole file.
Result LoadPackageHead(std::string_view head, uint64_t fileSize, LoadedPackage& package,
                       InfoRecords records);
// How many of a file's first bytes LoadPackageHead needs, given its first 12 (or all of a
// shorter file) and its size: the RIFF chunk when the head promises a package that fits in the
// file, otherwise no more than given.
uint64_t PackageHeadNeeded(std::string_view first, uint64_t fileSize);

// The package bytes of a loaded structure; for every package that LoadPackage accepts,
// EncodePackage of what LoadPackage(bytes) loads is bytes.
std::string EncodePackage(const LoadedPackage& package);

// The value of the first record with this tag, or nullptr when the definition has none.
const std::string* FindInfo(const LoadedDefinition& definition, std::string_view tag);
// A four-byte little-endian value ("TAG ", "FNUM") as a signed 32-bit integer; 0 when the
// value is not four bytes long.
int32_t InfoNumber(std::string_view value);

}  // namespace polderix
