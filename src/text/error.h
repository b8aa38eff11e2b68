// The one shape of an expected failure, and what running out of memory does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace polderix {

// Running out of memory. A size that comes from input never reaches an allocation unchecked:
// it is first held against what holds it (the bytes left, the file's size). Where memory runs
// out all the same, the work that needed it gives a result of kind OutOfMemory, its room handed
// back, and the caller goes on as for any failure (the program says so and exits with its
// error status; a definition that does not fit is packed as an unreadable one). Only where no
// result can be made, std::bad_alloc reaches the program's entry, which writes one fixed line
// without allocating and exits. No handler of std::bad_alloc allocates, and nothing is thrown
// out of a thread's function.

// What kind of failure a result reports.
enum class ErrorKind : uint8_t {
  None,         // no failure
  NoSuchFile,   // nothing at the path
  NotRegular,   // a directory, a named pipe, a device: never read, never waited on
  CannotOpen,   // the file is there but cannot be opened
  CannotRead,   // a read failed
  CannotWrite,  // a file could not be made, written or put in place
  OutOfMemory,  // the memory left could not hold what was needed
  Invalid,      // the bytes break the format: Offset and Message say where and why
};

// What every fallible step gives besides its value. The system's error number is kept for the
// message ("cannot be opened: Permission denied"); callers decide by Kind, never by the text.
// A result holds no flag of success beside its kind: it is a success exactly when Kind is None
// (as a default one is), tested as a bool.
struct Result {
  ErrorKind Kind = ErrorKind::None;
  int64_t Offset = 0;   // Invalid: the byte offset of the first fault
  std::string Message;  // what was expected there, or what failed; empty on success
  int SystemError = 0;  // the system's error number, 0 when none applies

  // Marks the result failed with kind and message.
  void Fail(ErrorKind kind, std::string message, int64_t offset = 0, int systemError = 0) {
    Kind = kind;
    Offset = offset;
    Message = std::move(message);
    SystemError = systemError;
  }
  explicit operator bool() const { return Kind == ErrorKind::None; }
  bool OutOfMemory() const { return Kind == ErrorKind::OutOfMemory; }
};

}  // namespace polderix
