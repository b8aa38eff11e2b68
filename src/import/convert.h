// MIME types with magic into definition files: each path of matches from a top match to a
// leaf becomes one definition (or one per start position of a small offset range), written
// as patterns at fixed positions within the front block and strings that may stand anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/mimeinfo.h"

namespace polderix {

struct ImportLimits {
  // An offset range of at most this many start positions becomes one definition per start
  // (the starts of all ranges of one path multiplied together stay within it as well).
  int32_t ExpandLimit = 16;
  // A value at least this long (after the bytes a definition's string cannot hold are cut
  // off) may become a string, which matches anywhere in the scan limit, where it cannot be
  // a pattern: a wide offset range, or bytes past the front block. 0: never.
  int32_t MinString = 0;
  // Magic of a lower priority (the database's own mark of a weak guess) is left out.
  int32_t MinPriority = 0;
};

enum class ImportStatus { Converted, Approximated, Skipped };

struct ImportedDefinition {
  std::string FileName;  // "image_png-1.vesk.xml"
  std::string Text;      // the whole file, CR LF line ends
  size_t Type = 0;       // the place of its type in ImportResult::Types
};

struct TypeReport {
  std::string Type;
  ImportStatus Status = ImportStatus::Skipped;
  int32_t Definitions = 0;
  bool HasMagic = false;
  // What was approximated or skipped, one note per path ("path 2: offset 0:3 expanded to 4
  // starts"), or why the type gave nothing ("no magic").
  std::vector<std::string> Notes;
};

// What the conversion gives: a value, never a failure (a database with nothing to convert gives
// no Definitions, and its Types say why).
struct ImportResult {
  std::vector<ImportedDefinition> Definitions;  // file names unique, in type order
  std::vector<TypeReport> Types;                // in type name order
  int32_t Converted = 0;
  int32_t Approximated = 0;
  int32_t Skipped = 0;
  int32_t WithoutMagic = 0;  // of the skipped
};

// The definitions of every type of database. A function of its arguments alone: the same
// database and limits give the same result, byte for byte.
ImportResult ConvertDatabase(const MimeDatabase& database, const ImportLimits& limits);

// The bytes a value of a string match stands for, its backslash escapes resolved as the
// database writes them: \n \r \t \\, \x and one or two hex digits, \ and one to three octal
// digits; a backslash before any other byte stands for that byte.
std::string UnescapeMatchValue(std::string_view value);

// The comment of every definition file the import writes, and the file's first two lines with
// it: the mark by which a later import (--force) knows the files it may replace.
inline constexpr std::string_view DefinitionComment = "Written by polderix-import";
inline constexpr std::string_view DefinitionHead =
    "<?xml version='1.0'?>\r\n<!-- Written by polderix-import -->\r\n";

}  // namespace polderix
