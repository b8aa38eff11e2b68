#include <cstdio>
#include <new>
#include <string>

#include "learn_cli/learn_cli.h"
#include "platform/parameters.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line ends stay LF, as written (the definition's CR LF too); a list of names on standard
  // input is read byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  polderix::LearnOutput output;
  output.Out = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  output.Err = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  try {
    const int status = polderix::RunLearn(polderix::ProgramParameters(argc, argv), output);
    std::fflush(stdout);
    return status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("polderix-learn: out of memory\n", stderr);
    return 2;
  }
}
