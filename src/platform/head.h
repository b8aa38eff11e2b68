// How much of a file's head is read, the same on every system; each system's ReadFileHead opens
// the file and gives the read call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace polderix {

// Reads at most count bytes into data at the file's position: the number read, 0 at the end of
// the file, -1 when the read failed (interruptions already retried).
using ReadSome = std::function<int64_t(char* data, size_t count)>;

// The head of an open regular file of size bytes, as ReadFileHead promises it: up to first
// bytes, then up to more(bytes read so far) bytes in all when the file is longer. bytes holds
// what arrived; on Failed, problem says "cannot be read" or "out of memory".
HeadOutcome ReadHead(size_t size, size_t first, const std::function<size_t(std::string_view)>& more,
                     const ReadSome& read, std::string& bytes, std::string& problem);

}  // namespace polderix
