#include "terminal/output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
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

// The queued bytes of standard output. Plain data, so that a signal handler
// can write them when the writer is not at work: written..length is what is
// still to go.
char queued[StandardOutput::capacity];
volatile std::sig_atomic_t queued_length = 0;
volatile std::sig_atomic_t queued_written = 0;

// Set when the program, ending by a signal once its print job is done, gave
// up on a standard output that stopped taking bytes: the rest of the run's
// output is dropped.
bool output_abandoned = false;

// The loop of every write: goes on through partial writes and EINTR, waits
// for room when a non-blocking descriptor is full. On standard output it is
// the writer of signals.h: `done` is its own, a handler that comes meanwhile
// leaves it a note, and it acts on the note between two writes.
template <typename Count>
WriteResult write_from(int fd, const char* bytes, std::size_t length, Count& done) {
  const bool standard = fd == STDOUT_FILENO;
  std::optional<OutputWriterScope> writer;
  if (standard) writer.emplace();
  bool waited_in_vain = false;
  while (static_cast<std::size_t>(done) < length) {
    if (standard && (output_abandoned || signal_noted_for_writer())) {
      // A screen given back at a stop is repainted whole after the continue:
      // the rest of this one would only garble it.
      if (output_abandoned || act_on_noted_signal()) done = static_cast<std::remove_cv_t<Count>>(length);
      continue;
    }
    const std::size_t from = static_cast<std::size_t>(done);
    const ssize_t n = ::write(fd, bytes + from, length - from);
    if (n > 0) {
      done = static_cast<std::remove_cv_t<Count>>(std::min(from + static_cast<std::size_t>(n), length));
      waited_in_vain = false;
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if ((error == EAGAIN || error == EWOULDBLOCK) && !waited_in_vain) {
      // A non-blocking descriptor that is full: wait until the reader makes room.
      short events = 0;
      if (standard) {
        const std::optional<short> room = wait_for_output_room();
        if (!room) {
          output_abandoned = true;
          continue;
        }
        events = *room;
      } else {
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, -1) < 0 && errno != EINTR) return {WriteStatus::failed, errno};
        events = room.revents;
      }
      // An error or hang-up shows in the next write; one that still cannot take
      // anything after being reported ready is a fault, not a reason to spin.
      waited_in_vain = (events & (POLLERR | POLLNVAL)) != 0;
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

std::size_t write_without_waiting(int fd, std::string_view bytes, int bound_ms) {
  const long long give_up = monotonic_milliseconds() + bound_ms;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const long long left = give_up - monotonic_milliseconds();
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) break;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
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

bool flush_queued_without_waiting(int bound_ms) {
  // Inside the writer (a crash there) its position is in doubt: nothing.
  if (output_writer_busy()) return false;
  const std::size_t from = static_cast<std::size_t>(queued_written);
  const std::size_t length = static_cast<std::size_t>(queued_length);
  if (from >= length) return true;
  const std::size_t sent =
      write_without_waiting(STDOUT_FILENO, std::string_view(queued + from, length - from), bound_ms);
  // What has gone stays counted: a program that goes on (after a stop) sends
  // only the rest.
  queued_written = static_cast<std::sig_atomic_t>(from + sent);
  return from + sent == length;
}

void drop_queued() {
  if (!output_writer_busy()) queued_written = queued_length;
}

}  // namespace zem::host
