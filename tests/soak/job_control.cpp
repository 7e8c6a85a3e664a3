// Runs a program as a job-control shell would: in a process group of its
// own, in the foreground of the terminal, with this runner (the session's
// leader) as its parent, so that a SIGTSTP really stops it. Waits for it
// through its stops and ends as it did: the same exit status, or killed by
// the same signal.
//
//   zem_job_control PROGRAM [ARGUMENTS...]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zem_job_control PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  // A shell ignores these while it hands the terminal around.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTSTP, SIG_IGN);
  pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(s, SIG_DFL);
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::tcsetpgrp(STDIN_FILENO, child);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WUNTRACED);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return 126;
    if (WIFSTOPPED(status)) continue;  // stopped: whoever stopped it continues it
    break;
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
