#include "platform/head.h"

#include <algorithm>
#include <new>

namespace polderix {

HeadOutcome ReadHead(size_t size, size_t first, const std::function<size_t(std::string_view)>& more,
                     const ReadSome& read, std::string& bytes, std::string& problem) {
  size_t want = std::min(first, size);
  size_t got = 0;
  bool asked = false;
  HeadOutcome outcome = HeadOutcome::Read;
  try {
    for (;;) {
      if (bytes.size() < want) bytes.resize(want);
      while (got < want) {
        const int64_t n = read(bytes.data() + got, want - got);
        if (n < 0) {
          outcome = HeadOutcome::Failed;
          problem = "cannot be read";
          break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (outcome != HeadOutcome::Read || got < want || asked || !more || got == size) break;
      asked = true;
      const size_t wanted = std::min(more(std::string_view(bytes.data(), got)), size);
      if (wanted <= got) break;
      want = wanted;
    }
  } catch (const std::bad_alloc&) {
    outcome = HeadOutcome::Failed;
    problem = "out of memory";
  }
  bytes.resize(std::min(got, bytes.size()));
  return outcome;
}

}  // namespace polderix
