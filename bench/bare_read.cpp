// The least any reader of a file has to do: read() it whole, 256 KiB at a
// time, and look at nothing. The peer of a search that matches nothing.
//
//   build-bench/bench/bare_read FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), size);
    if (n == 0) return 0;
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
  }
}
