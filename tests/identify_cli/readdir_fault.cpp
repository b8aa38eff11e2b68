// A fault for the tests, loaded with LD_PRELOAD: after POLDERIX_READDIR_FAIL_AFTER entries in
// all, every further readdir fails with EIO, as a directory read that breaks off part way.
#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static Readdir real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  static long left = [] {
    const char* after = std::getenv("POLDERIX_READDIR_FAIL_AFTER");
    return after == nullptr ? -1L : std::strtol(after, nullptr, 10);
  }();
  if (left == 0) {
    errno = EIO;
    return nullptr;
  }
  if (left > 0) --left;
  return real(dir);
}
