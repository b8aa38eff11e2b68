// on_console COMMAND [ARG...]: runs the command with its standard output on a terminal of its
// own (a pseudo-terminal that passes every byte through unchanged) and writes what the command
// wrote there to this program's standard output; standard input and standard error stay as
// they are. Ends with the command's exit status (128 + the signal that ended it).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

int Fail(const char* what) {
  std::perror(what);
  return 125;
}

// Copies what the terminal holds to standard output; false at its end for now.
bool Drain(int master) {
  char buffer[65536];
  const ssize_t got = read(master, buffer, sizeof buffer);
  if (got <= 0) return false;
  for (ssize_t done = 0; done < got;) {
    const ssize_t put = write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: on_console COMMAND [ARG...]\n");
    return 125;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Fail("posix_openpt");
  const char* name = ptsname(master);
  if (name == nullptr) return Fail("ptsname");
  // Held open here as well, so that nothing written is lost when the command ends.
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return Fail(name);
  struct termios settings;
  if (tcgetattr(slave, &settings) != 0) return Fail("tcgetattr");
  cfmakeraw(&settings);
  if (tcsetattr(slave, TCSANOW, &settings) != 0) return Fail("tcsetattr");

  const pid_t child = fork();
  if (child < 0) return Fail("fork");
  if (child == 0) {
    close(master);
    if (dup2(slave, STDOUT_FILENO) < 0) _exit(125);
    close(slave);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }

  int status = 0;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) Drain(master);
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return Fail("waitpid");
  }
  // Everything the command wrote is in the terminal now.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  while (Drain(master)) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
