#include "platform/head.h"

#include <algorithm>
#include <new>

namespace polderix {

Result ReadHead(size_t size, size_t first, const std::function<size_t(std::string_view)>& more,
                const ReadSome& read, std::string& bytes) {
  // The size is where the room starts, never where the reading stops: a file may say 0 and
  // hold bytes, or grow while it is read. Past it the room grows by doubling, up to what is
  // wanted.
  constexpr size_t kStep = 65536;
  size_t want = first;
  size_t got = 0;
  bool asked = false;
  Result outcome;
  const size_t start = size < SIZE_MAX ? size + 1 : size;
  try {
    for (;;) {
      bool ended = false;
      while (got < want) {
        if (got == bytes.size()) {
          const size_t room =
              std::max(got == 0 ? std::min(start, want) : got * 2, std::min(want, kStep));
          bytes.resize(std::min(want, std::max(room, got + 1)));
        }
        const int64_t n = read(bytes.data() + got, bytes.size() - got);
        if (n < 0) {
          outcome.Fail(ErrorKind::CannotRead, "cannot be read: " + LastReadProblem());
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        got += static_cast<size_t>(n);
      }
      if (!outcome || ended || asked || !more) break;
      asked = true;
      const size_t wanted = more(std::string_view(bytes.data(), got));
      if (wanted <= got) break;
      want = wanted;
    }
  } catch (const std::bad_alloc&) {
    outcome.Kind = ErrorKind::OutOfMemory;
  }
  // Worded once the handler is left: no allocation in it.
  if (outcome.OutOfMemory()) outcome.Fail(ErrorKind::OutOfMemory, "out of memory");
  bytes.resize(std::min(got, bytes.size()));
  return outcome;
}

}  // namespace polderix
