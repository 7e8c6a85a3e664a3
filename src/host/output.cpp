#include "host/output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <type_traits>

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

// The loop of every write: goes on through partial writes and EINTR, waits
// for room when a non-blocking descriptor is full. `done` counts the bytes
// gone and is read again before each piece, so that a signal handler that
// took over and wrote the rest (moving it on) leaves nothing to send twice.
template <typename Count>
WriteResult write_from(int fd, const char* bytes, std::size_t length, Count& done) {
  bool waited_in_vain = false;
  while (static_cast<std::size_t>(done) < length) {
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

// The queued bytes of standard output. Plain data, so that a signal handler
// can write them: written..length is what is still to go.
char queued[StandardOutput::capacity];
volatile std::sig_atomic_t queued_length = 0;
volatile std::sig_atomic_t queued_written = 0;

WriteResult write_queued() {
  return write_from(STDOUT_FILENO, queued, static_cast<std::size_t>(queued_length), queued_written);
}

}  // namespace

WriteResult write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  return write_from(fd, bytes.data(), bytes.size(), done);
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
  const WriteResult result = write_queued();
  queued_length = 0;
  queued_written = 0;
  return result;
}

StandardOutput& standard_output() {
  static StandardOutput output;
  return output;
}

void emergency_flush() {
  // What has gone stays counted: a program that goes on (after a stop) sends
  // only the rest.
  write_queued();
}

}  // namespace zem::host
