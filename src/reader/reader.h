// The flat XML reader: one definition file into an ElementTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/element_table.h"

namespace polderix {

// Number of bytes of text equal to c.
int32_t CountChar(std::string_view text, char c);

// Reads the bytes of a definition file (balance test, CR LF and tab normalisation, the token
// scan) into table. Returns the entry count, or 0 on failure; the table is left unchanged when
// the balance test fails and is emptied when no text token is found.
int32_t ParseDefinition(std::string_view fileBytes, ElementTable& table);

// Reads the named file of the current directory and parses it. Returns 0, leaving the table
// unchanged, when the name is not a readable regular file of the directory listing.
int32_t ReadDefinition(const std::string& fileName, ElementTable& table);

}  // namespace polderix
