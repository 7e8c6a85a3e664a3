#include "terminal/output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <type_traits>

#include "terminal/clock.h"
#include "terminal/signals.h"

namespace zem::host {

namespace {

// A terminal that went away fails with EIO (or ENXIO, ENODEV); on a file or
// a pipe those are real faults.
bool is_character_device(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

WriteResult failure(int fd, int error) {
  if (error == EPIPE) return {WriteStatus::hung_up, error};
  if ((error == EIO || error == ENXIO || error == ENODEV) && is_character_device(fd))
    return {WriteStatus::hung_up, error};
  return {WriteStatus::failed, error};
}

// The queued bytes of standard output. Plain data, so that the give-back
// of a crash can write them: written..length is what is still to go.
char queued[StandardOutput::capacity];
volatile std::sig_atomic_t queued_length = 0;
volatile std::sig_atomic_t queued_written = 0;

// Set when the program, ending by a signal once its printout is done, gave
// up on a standard output that stopped taking bytes: the rest of the run's
// output is dropped.
bool output_abandoned = false;

// The loop of every write: goes on through partial writes and EINTR, and
// waits for room when the descriptor is full (every output is non-blocking
// for the run): after a short write, which says so, or EAGAIN. An ending
// signal that waits for a printout waits for a full output only a moment;
// after a stop, what was on its way to the screen is stale (the continue
// draws the whole screen afresh), and the give-back has already sent or
// dropped what was queued.
template <typename Count>
WriteResult write_from(int fd, const char* bytes, std::size_t length, Count& done) {
  const bool standard = fd == STDOUT_FILENO;
  bool full = false;
  bool waited_in_vain = false;
  while (static_cast<std::size_t>(done) < length) {
    if (standard && output_abandoned) {
      done = static_cast<std::remove_cv_t<Count>>(length);
      break;
    }
    if (full) {
      full = false;
      Watched room{fd, POLLOUT};
      const WaitClock::time_point deadline = pending_ending_signal() != 0 ? end_grace_deadline() : no_deadline;
      switch (wait_for(room, deadline)) {
        case Woken::ready:
          // An error or hang-up shows in the next write; one that still cannot
          // take anything after being reported ready is a fault, not a reason
          // to spin.
          waited_in_vain = (room.revents & (POLLERR | POLLNVAL)) != 0;
          break;
        case Woken::timed_out:
          if (!standard) return {WriteStatus::failed, EAGAIN};
          output_abandoned = true;
          break;
        case Woken::continued:
          if (standard) done = static_cast<std::remove_cv_t<Count>>(length);
          break;
        case Woken::signalled: break;
      }
      continue;
    }
    const std::size_t from = static_cast<std::size_t>(done);
    const ssize_t n = ::write(fd, bytes + from, length - from);
    if (n > 0) {
      done = static_cast<std::remove_cv_t<Count>>(std::min(from + static_cast<std::size_t>(n), length));
      full = static_cast<std::size_t>(n) < length - from;
      waited_in_vain = false;
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if ((error == EAGAIN || error == EWOULDBLOCK) && !waited_in_vain) {
      full = true;
      continue;
    }
    return failure(fd, error);
  }
  return {};
}

WriteResult write_queued() {
  return write_from(STDOUT_FILENO, queued, static_cast<std::size_t>(queued_length), queued_written);
}

}  // namespace

WriteResult write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  return write_from(fd, bytes.data(), bytes.size(), done);
}

std::size_t write_without_waiting(int fd, std::string_view bytes, std::chrono::milliseconds bound) {
  const WaitClock::time_point give_up = WaitClock::now() + bound;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    Watched room{fd, POLLOUT};
    if (wait_for(std::span<Watched>(&room, 1), give_up, Signals::held) == Woken::timed_out) break;
  }
  return done;
}

WriteResult StandardOutput::append(std::string_view bytes) {
  if (static_cast<std::size_t>(queued_length) + bytes.size() > capacity) {
    if (WriteResult result = flush(); !result.ok()) return result;
    if (bytes.size() > capacity) return write_all(STDOUT_FILENO, bytes);
  }
  std::memcpy(queued + queued_length, bytes.data(), bytes.size());
  // The bytes are there before a handler can see them counted.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  queued_length = static_cast<std::sig_atomic_t>(queued_length + static_cast<std::sig_atomic_t>(bytes.size()));
  return {};
}

WriteResult StandardOutput::append_line(std::string_view bytes) {
  const std::size_t length = bytes.size() + 1;
  if (static_cast<std::size_t>(queued_length) + length > capacity) {
    if (WriteResult result = flush(); !result.ok()) return result;
    if (length > capacity) {
      if (WriteResult result = write_all(STDOUT_FILENO, bytes); !result.ok()) return result;
      return append("\n");
    }
  }
  char* const at = queued + queued_length;
  std::memcpy(at, bytes.data(), bytes.size());
  at[bytes.size()] = '\n';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  queued_length = static_cast<std::sig_atomic_t>(queued_length + static_cast<std::sig_atomic_t>(length));
  return {};
}

WriteResult StandardOutput::flush() {
  const WriteResult result = write_queued();
  queued_length = 0;
  queued_written = 0;
  return result;
}

StandardOutput& standard_output() {
  static StandardOutput output;
  return output;
}

bool flush_queued_without_waiting(std::chrono::milliseconds bound) {
  const std::size_t from = static_cast<std::size_t>(queued_written);
  const std::size_t length = static_cast<std::size_t>(queued_length);
  if (from >= length) return true;
  const std::size_t sent = write_without_waiting(STDOUT_FILENO, std::string_view(queued + from, length - from), bound);
  // What has gone stays counted: a program that goes on (after a stop) sends
  // only the rest.
  queued_written = static_cast<std::sig_atomic_t>(from + sent);
  return from + sent == length;
}

void drop_queued() { queued_written = queued_length; }

}  // namespace zem::host
