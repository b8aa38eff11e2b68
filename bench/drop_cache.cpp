// Drops the pages of every file of the current directory from the cache
// (posix_fadvise POSIX_FADV_DONTNEED), so that the next run reads them from the disk again.
// Written files are flushed first (fdatasync), so that their pages can go. Prints how many.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    std::perror("opendir");
    return 1;
  }
  unsigned long files = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_type == DT_DIR) continue;
    const int fd = open(e->d_name, O_RDONLY);
    if (fd < 0) continue;
    fdatasync(fd);
    if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) ++files;
    close(fd);
  }
  closedir(dir);
  std::printf("%lu files dropped from the cache\n", files);
  return 0;
}
