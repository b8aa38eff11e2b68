// Makes the learner's table of what ordinary files hold from a list of words (at build time):
//   polderix-make-background WORDS TABLE
#include <cstdio>
#include <string>

#include "learn/learn.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: polderix-make-background WORDS TABLE\n", stderr);
    return 2;
  }
  std::string words;
  if (!polderix::ReadFileHead(argv[1], SIZE_MAX, nullptr, words)) {
    std::fprintf(stderr, "polderix-make-background: %s: cannot be read\n", argv[1]);
    return 2;
  }
  if (!polderix::ReplaceFile(argv[2], polderix::BuildBackground(words))) {
    std::fprintf(stderr, "polderix-make-background: %s: cannot be written\n", argv[2]);
    return 2;
  }
  return 0;
}
