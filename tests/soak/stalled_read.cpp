// Preloaded into the program by a signal test (LD_PRELOAD): every read of a
// file named zem.dat hangs, as a read on a file system that stopped
// answering (FUSE, a lost NFS server) does, and a signal interrupts it
// (EINTR), as it interrupts such a read. When the program first reaches it,
// the file ZEM_STALL_MARK names is made, so that the test knows.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_directory_file(int fd) {
  char link[64];
  char path[4096];
  if (std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd) <= 0) return false;
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && std::strcmp(slash + 1, "zem.dat") == 0;
}

// A read of a pipe nobody writes: it waits until a signal comes, and a
// handler installed with SA_RESTART would have the kernel wait on. Once the
// file is known, the read is all it does: a signal that came between the
// program's opening its signal window and this read would be seen only when
// the read returns, so nothing of the stand-in's own makes that moment longer.
ssize_t hang() {
  static int pipe_ends[2] = {-1, -1};
  if (pipe_ends[0] < 0) {
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    if (const char* mark = std::getenv("ZEM_STALL_MARK")) {
      const int made = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (made >= 0) ::close(made);
    }
  }
  char byte = 0;
  return ::read(pipe_ends[0], &byte, 1);
}

// The directory file's descriptor once a read of it has been seen.
int stalled_fd = -1;

bool stalls(int fd) {
  if (fd == stalled_fd) return true;
  if (!is_directory_file(fd)) return false;
  stalled_fd = fd;
  return true;
}

using Pread = ssize_t (*)(int, void*, size_t, off_t);

}  // namespace

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (stalls(fd)) return hang();
  static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
  return real(fd, data, size, offset);
}

extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  if (stalls(fd)) return hang();
  static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread64"));
  return real(fd, data, size, offset);
}
