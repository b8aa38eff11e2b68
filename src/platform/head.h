// How much of a file's head is read, the same on every system; each system's ReadFileHead opens
// the file and gives the read call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "text/error.h"

namespace polderix {

// The head of an open regular file that says it has size bytes, as ReadFileHead promises it: up
// to first bytes, then up to more(bytes read so far) bytes in all when the file has not ended
// there. The size only decides the first room: reading goes on to the end of the file or to
// what is wanted, whatever it says. bytes holds what arrived; not Ok when a read failed
// (CannotRead, "cannot be read: REASON") or memory ran out (OutOfMemory, "out of memory").
Result ReadHead(size_t size, size_t first, const std::function<size_t(std::string_view)>& more,
                const ReadSome& read, std::string& bytes);

}  // namespace polderix
