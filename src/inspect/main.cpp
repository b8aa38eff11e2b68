#include <cstdio>
#include <new>
#include <string>

#include "inspect/inspect.h"
#include "platform/parameters.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line ends stay LF, as written.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string out;
  std::string err;
  int status = 2;
  try {
    status = polderix::RunInspect(polderix::ProgramParameters(argc, argv), out, err);
  } catch (const std::bad_alloc&) {
    // Where the program could not make a result of it: nothing but the one line.
    std::string().swap(out);
    std::string().swap(err);
    std::fputs("polderix-inspect: out of memory\n", stderr);
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stdout);
  return status;
}
