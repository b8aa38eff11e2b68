// Files written and removed by path, for the programs that write a folder of their own.
#pragma once

#include <string>
#include <string_view>

namespace polderix {

// Makes the directory at path (its parent must exist); false when it cannot be made, also
// when something of that name exists.
bool MakeDirectory(const std::string& path);

// Writes bytes as the whole file at path, made or emptied first; false when it cannot be
// opened or a write fails (the file is then removed).
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// Removes the file at path; false when it cannot be removed.
bool RemoveFileAt(const std::string& path);

}  // namespace polderix
