#include "host/output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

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
  if ((error == EIO || error == ENXIO || error == ENODEV) && is_character_device(fd)) return {WriteStatus::hung_up, error};
  return {WriteStatus::failed, error};
}

// The queued bytes of standard output. Plain data, so that a signal handler
// can write them: written..length is what is still to go.
char queued[StandardOutput::capacity];
volatile std::sig_atomic_t queued_length = 0;
volatile std::sig_atomic_t queued_written = 0;

}  // namespace

WriteResult write_all(int fd, std::string_view bytes) {
  bool waited_in_vain = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      waited_in_vain = false;
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if ((error == EAGAIN || error == EWOULDBLOCK) && !waited_in_vain) {
      // A non-blocking descriptor that is full: wait until the reader makes room.
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return {WriteStatus::failed, errno};
      // An error or hang-up shows in the next write; one that still cannot take
      // anything after being reported ready is a fault, not a reason to spin.
      waited_in_vain = (room.revents & (POLLERR | POLLNVAL)) != 0;
      continue;
    }
    return failure(fd, error);
  }
  return {};
}

WriteResult StandardOutput::append(std::string_view bytes) {
  if (static_cast<std::size_t>(queued_length) + bytes.size() > capacity) {
    if (WriteResult result = flush(); !result.ok()) return result;
    if (bytes.size() > capacity) return write_all(STDOUT_FILENO, bytes);
  }
  std::memcpy(queued + queued_length, bytes.data(), bytes.size());
  queued_length = static_cast<std::sig_atomic_t>(queued_length + static_cast<std::sig_atomic_t>(bytes.size()));
  return {};
}

WriteResult StandardOutput::flush() {
  WriteResult result;
  while (queued_written < queued_length) {
    // A piece at a time, so that a signal handler taking over writes only
    // what has not gone yet.
    const std::size_t from = static_cast<std::size_t>(queued_written);
    const std::size_t to = static_cast<std::size_t>(queued_length);
    const ssize_t n = ::write(STDOUT_FILENO, queued + from, to - from);
    if (n > 0) {
      queued_written = static_cast<std::sig_atomic_t>(std::min(from + static_cast<std::size_t>(n), to));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Anything else goes the one way every write goes (waits for room, sorts failures).
    result = write_all(STDOUT_FILENO, std::string_view(queued + from, to - from));
    break;
  }
  queued_length = 0;
  queued_written = 0;
  return result;
}

std::size_t StandardOutput::pending() const { return static_cast<std::size_t>(queued_length - queued_written); }

void StandardOutput::discard() {
  queued_length = 0;
  queued_written = 0;
}

StandardOutput& standard_output() {
  static StandardOutput output;
  return output;
}

void emergency_flush() {
  const std::sig_atomic_t from = queued_written;
  const std::sig_atomic_t to = queued_length;
  if (from < to) write_all(STDOUT_FILENO, std::string_view(queued + from, static_cast<std::size_t>(to - from)));
  // Written once: a program that goes on (after a stop) must not send them again.
  queued_written = to;
}

}  // namespace zem::host
