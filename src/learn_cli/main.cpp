#include <cstdio>
#include <new>
#include <string>

#include "learn_cli/learn_cli.h"
#include "platform/parameters.h"

int main(int argc, char** argv) {
  polderix::PrepareProcess();
  polderix::UseBinaryStandardStreams();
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
