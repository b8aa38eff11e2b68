// Files written and removed by path, for the programs that write a folder of their own.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace polderix {

// Each step gives its result: a success, or Kind CannotWrite with the system's words for why
// not in Message ("No space left on device") and its error number in SystemError.

// Makes the directory at path (its parent must exist); a failure when it cannot be made, also
// when something of that name exists.
Result MakeDirectory(const std::string& path);

// Makes a new directory whose name is prefix and six letters or digits, chosen so that nothing
// of that name exists; made receives its path.
Result MakeUniqueDirectory(const std::string& prefix, std::string& made);

// Writes bytes as a new file at path: nothing of that name may exist (neither a file nor a
// link, which is never followed). A write that fails removes the file it made. nameFault tells
// whether the fault lies in the name alone (too long, or bytes the file system does not take),
// so that the same step under another name may succeed.
Result WriteNewFile(const std::string& path, std::string_view bytes, bool& nameFault);

// Puts the file from in the place of to, in one step: whatever to was (a file, a link) is
// replaced, never followed.
Result MoveFileOver(const std::string& from, const std::string& to);

// Removes the file (or link, never followed) at path.
Result RemoveFileAt(const std::string& path);

// Removes the directory at path, which must be empty.
Result RemoveEmptyDirectory(const std::string& path);

// Waits for, then holds, the lock on the directory at path that every program writing it takes
// (advisory: on POSIX systems flock on the directory); lock receives what UnlockDirectory
// releases. Where the system has no such lock (Windows), a success with nothing held.
Result LockDirectory(const std::string& path, int& lock);
void UnlockDirectory(int lock);

}  // namespace polderix
