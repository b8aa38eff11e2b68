// The only place that talks to the operating system. POSIX: platform_posix.cpp,
// Windows: platform_win32.cpp. Everything else in the tool is portable code on top of this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace polderix {

// --- Directory ---------------------------------------------------------------------------
// Names of the current directory's entries that match pattern ("*" any run, "?" one byte,
// letters without regard to case), leaving out directories and entries marked hidden or
// system, in the order the file system delivers them. A pattern without wildcards is a direct
// look-up of that one name.
std::vector<std::string> ListFiles(std::string_view pattern);

// The existence test and the read of a definition file in one: true and the file's bytes
// when name is a regular file of the current directory that ListFiles would deliver and that
// can be opened and is below 2 GiB. Never blocks on a pipe or device. A read that delivers
// fewer bytes than the size said keeps the bytes that arrived.
bool ReadRegularFile(const std::string& name, std::string& bytes);

// Replaces file name of the current directory with bytes, safely: a temporary file in the
// same directory, flushed to disk, renamed over name. On failure the earlier file is left as
// it was, no temporary file remains, and the result is false.
bool ReplaceFile(const std::string& name, std::string_view bytes);

// --- Console -----------------------------------------------------------------------------
bool StdoutIsConsole();
// Writes bytes to standard output unchanged (no line-end translation); failures ignored.
void WriteStdout(const char* data, size_t size);
// Takes one key press without echo (keys pressed earlier count); returns at once when
// standard input is not a console.
void WaitForKeyPress();

}  // namespace polderix
