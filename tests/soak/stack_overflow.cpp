// Preloaded into the program by the kill tests (LD_PRELOAD): the first wait
// for a key (poll on standard input) overflows the stack, so that the crash
// handlers must run on a stack of their own to give the terminal back.
#include <dlfcn.h>
#include <poll.h>

namespace {

using Poll = int (*)(pollfd*, nfds_t, int);

// Deep enough to run into the stack limit, and never a tail call.
[[gnu::noinline]] int overflow(int depth) {
  if (depth < 0) return 0;  // never: it keeps the compiler from calling this endless
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  // glibc declares the array write-only; the caller has filled it in.
  const volatile pollfd* watched = fds;
  if (count >= 1 && watched[0].fd == 0) return overflow(0);
  static const auto real = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
  return real(fds, count, timeout);
}
