// Preloaded into the program by the kill tests (LD_PRELOAD): the first wait
// for a key (ppoll on standard input) overflows the stack, so that the crash
// handlers must run on a stack of their own to give the terminal back.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

namespace {

using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

// Deep enough to run into the stack limit, and never a tail call.
[[gnu::noinline]] int overflow(int depth) {
  if (depth < 0) return 0;  // never: it keeps the compiler from calling this endless
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

}  // namespace

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  // glibc declares the array write-only; the caller has filled it in.
  const volatile pollfd* watched = fds;
  if (count >= 1 && watched[0].fd == 0) return overflow(0);
  static const auto real = reinterpret_cast<Ppoll>(::dlsym(RTLD_NEXT, "ppoll"));
  return real(fds, count, timeout, mask);
}
