// The least any reader of a file has to do: read() it whole, 256 KiB at a
// time, into a buffer aligned to a page, and look at nothing. The peer of a
// search that matches nothing. (A buffer off a cache line's boundary, as a
// plain allocation gives, makes the kernel's copy several times slower on
// some processors.)
//
//   build-bench/bench/bare_read FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_read FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr std::size_t size = std::size_t{1} << 18;
  const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(4096, size)),
                                                           &std::free);
  if (!buffer) {
    std::perror("aligned_alloc");
    return 1;
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), size);
    if (n == 0) return 0;
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
  }
}
