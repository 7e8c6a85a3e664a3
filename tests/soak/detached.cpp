// Runs a program in a session of its own, so that a hang-up of the terminal
// it was started on reaches it only as failing reads and writes, never as
// SIGHUP. Waits for it and ends as it did: the same exit status, or killed
// by the same signal.
//
//   zem_detached PROGRAM [ARGUMENTS...]
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zem_detached PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::setsid();
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  // This process stays the terminal's session leader: the hang-up's SIGHUP
  // lands here and must not end the wait.
  std::signal(SIGHUP, SIG_IGN);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
