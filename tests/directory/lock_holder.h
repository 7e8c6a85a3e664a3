#pragma once
// A child process that holds a lock on a file until the test lets go.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace zem::testing {

class LockHolder {
 public:
  LockHolder(const std::string& path, const std::function<bool(int fd)>& lock) {
    int ready[2];
    // Close-on-exec: a program the test starts must not keep the child waiting.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) std::abort();
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      const char answer = fd >= 0 && lock(fd) ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char c;
      while (::read(release_[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char answer = 'n';
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

inline bool record_lock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, command, &lock) == 0;
}

}  // namespace zem::testing
