// The flat XML reader: one definition file into an ElementTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/element_table.h"
#include "text/error.h"

namespace polderix {

// Number of bytes of text equal to c.
int32_t CountChar(std::string_view text, char c);

// Every entry holds the whole path of the elements around it, so text at every level of a deep
// nesting makes the paths grow with the square of the file's size. The paths of one file may
// take this many bytes in all: far beyond any real definition, and still within memory.
size_t ElementPathBudget(size_t fileSize);

// Reads the bytes of a definition file (balance test, CR LF and tab normalisation, the token
// scan) into table. Returns the entry count, or 0 on failure; the table is left unchanged when
// the balance test fails, and is emptied when no text token is found or when the paths would
// exceed ElementPathBudget.
int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table);

// The same, and when entryLines is not null it receives one number for each entry of the
// table: the 1-based line of the original bytes (lines counted by LF bytes, so a line that
// ends in CR LF counts once) on which the entry's value begins, that is the line of the
// value's first byte after trimming. entryLines follows the table: unchanged when the table
// is, emptied when it is emptied. With a null entryLines this costs nothing extra.
int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table,
                        std::vector<int32_t>* entryLines);

// What a lint needs of a definition's markup beyond its table; the packer never asks for it.
struct DefinitionMarkup {
  // For each entry of the table: the 1-based line of the original bytes (lines counted by LF
  // bytes, so a line that ends in CR LF counts once) on which the entry's value begins, that
  // is the line of the value's first byte after trimming.
  std::vector<int32_t> Lines;
  // For each entry: the element that holds the entry's element (a pattern's Pattern element),
  // numbered from 0 in the order of the start tags; -1 for an entry less than two deep.
  std::vector<int64_t> Holders;
  // For each entry: the bytes of the file its value is read from, [first, second) (after
  // trimming; CR LF pairs within them are deleted and tabs made spaces in the value).
  std::vector<std::pair<size_t, size_t>> Spans;
  // The line on which a comment still open at the end of the file begins (the rest of the
  // file is then ignored); 0 when every comment is closed.
  int32_t OpenCommentLine = 0;
  // The table was emptied because the element paths outgrew ElementPathBudget.
  bool PathsTooLarge = false;
};

// The same, with markup when it is not null. markup follows the table: unchanged when the
// balance test leaves the table unchanged, otherwise describing the table read (empty when
// the table is emptied). With a null markup this costs nothing extra.
int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table, DefinitionMarkup* markup);

// How the reader classifies the bytes and scans the tokens: Best by the processor's vectors
// where the build and the processor have them (16 bytes at a time, 32 for a text of 256 bytes
// or more) and, without markup, by a tuned token scan for a text of 256 bytes up to 1 MiB;
// Plain one byte at a time and by the plain scan, the reference that the tests compare the
// others with. The results are the same.
enum class ReaderPath { Best, Plain };
int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table, DefinitionMarkup* markup,
                        ReaderPath path);

// Reads the named file of folder ("." the current directory; see ListFiles) and parses it.
// Returns 0, leaving the table unchanged, when the name is not a readable regular file of the
// folder's listing.
int32_t ReadDefinition(const std::string& folder, const std::string& fileName, ElementTable& table);

// What a definition's bytes tell of a first entry outside the root element. The reader
// deletes only CR LF pairs, so with bare LF line ends the LF behind "<?xml ...?>" is text
// before the root; and a byte-order mark is text before "<?xml".
enum class StartFault : uint8_t {
  None,
  BareLineFeed,   // the bytes hold an LF that no CR precedes
  ByteOrderMark,  // no such LF, and the bytes begin with EF BB BF
};
StartFault FileStartFault(std::string_view fileBytes);

// ReadDefinition with its result beside the count: the read's (ReadRegularFile: NoSuchFile,
// NotRegular, CannotOpen, CannotRead; count 0), or OutOfMemory where memory ran out for the
// file's bytes, the reader's room or the table (count 0); and when the table read has a first
// path that does not begin with root, fault = FileStartFault of the file's bytes (otherwise
// None).
Result ReadDefinition(const std::string& folder, const std::string& fileName, ElementTable& table,
                      int32_t& count, std::string_view root, StartFault& fault);

// Hands back the room the reader keeps between calls for the calls to come (calls under way
// keep theirs).
void ReleaseReaderRoom();

}  // namespace polderix
