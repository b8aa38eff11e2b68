#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "inspect/inspect.h"
#include "platform/parameters.h"

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  polderix::UseBinaryStandardStreams();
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
  // A write or flush of standard output that fails (a full disk, a file-size limit, a closed
  // pipe) is an error of the run, the final flush and close included: one line, exit 2.
  int outError = 0;
  auto failed = [&outError](bool bad) {
    if (bad && outError == 0) outError = errno != 0 ? errno : EIO;
  };
  errno = 0;
  failed(std::fwrite(out.data(), 1, out.size(), stdout) != out.size());
  failed(std::fflush(stdout) != 0);
  std::fwrite(err.data(), 1, err.size(), stderr);
  failed(std::fclose(stdout) != 0);
  if (outError != 0) {
    std::fprintf(stderr, "polderix-inspect: write error: %s\n", std::strerror(outError));
    return 2;
  }
  return status;
}
