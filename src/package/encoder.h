// One definition's element table into one DEF chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/format.h"
#include "reader/element_table.h"
#include "reader/reader.h"

namespace polderix {

// Whether the encoder leaves out the records that only describe a definition (those of
// InfoFields marked Stripped): the packer's -s.
enum class StripMode : uint8_t { Off, On };

// What the run shows for one definition, in this order: the cursor to column 1 (on a
// console), the "Unable to parse" warning or the "No definition" one, the progress field with
// the file type, the warning lines, a key wait, and the "Field too large" warning.
struct DefinitionNotes {
  bool LineStart = false;
  bool Unparsable = false;  // "* Warn: Unable to parse file " + the file name
  // "* Warn: No definition in " + the file name + why, a whole line without its line end;
  // empty when the definition is packed.
  std::string NoDefinition;
  bool HasProgress = false;
  std::string Progress;  // the file type the progress field shows
  // Whole lines, without their line end, in the order the patterns are met: a Pos that is
  // not wholly a number, a Bytes text that is not hexadecimal, a pattern past the front block
  // (each once), and a Bytes without a Pos, which ends them.
  std::vector<std::string> Warnings;
  bool KeyWait = false;   // after the warning lines
  bool TooLarge = false;  // "* Warn: Field too large in " + the file name
};

struct EncodedDefinition {
  std::string Chunk;  // the DEF chunk
  DefinitionNotes Notes;
};

// The DEF chunk of the definition read from fileName (n = the reader's entry count; the table
// is not looked at when n is 0) and what the run shows for it; never fails. start: what the
// file's bytes tell of a first path outside the root (see ReadDefinition), for the warning. A
// function of its arguments alone: any thread may call it.
EncodedDefinition EncodeDefinition(const std::string& fileName, const ElementTable& table,
                                   int32_t n, StripMode strip, StartFault start = StartFault::None);

// The same into result, whatever it held before: its strings keep their room for the chunk and
// the notes (a thread that encodes definition after definition allocates none of it anew).
void EncodeDefinition(const std::string& fileName, const ElementTable& table, int32_t n,
                      StripMode strip, StartFault start, EncodedDefinition& result);

}  // namespace polderix
