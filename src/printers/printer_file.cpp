#include "printers/printer_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/input_file.h"
#include "terminal/signals.h"
#include "text/text.h"

namespace zem::host {

PrinterFile::~PrinterFile() {
  if (fd_ >= 0) ::close(fd_);  // the result of the close does not matter
}

PrinterResult PrinterFile::open(const std::string& path) {
  if (path.empty()) return {PrinterFailure::unavailable, "no file named"};
  // A new file by the directory file's name would be searched in its place.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0 && errno == ENOENT && names_last_input(path))
    return {PrinterFailure::unavailable, "the directory file's name"};
  // O_NOFOLLOW: a link at `path` is refused rather than followed, so that
  // one planted there cannot send the bytes into another file. Non-blocking,
  // so that a FIFO without a reader or a line waiting for its carrier does
  // not hang the open; neither is a file anyway.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    std::string reason = text::error_reason(error);
    if (error == ENOENT) reason = "no such folder";     // O_CREAT makes every missing file
    if (error == ENXIO) reason = "not a regular file";  // a FIFO without a reader, a socket, a device node
    if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) reason = "a symbolic link";
    return {classify_open_error(error), std::move(reason)};
  }
  std::string refusal = own_file(fd);
  struct stat info {};
  if (refusal.empty() && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) refusal = "not a regular file";
  if (!refusal.empty()) {
    ::close(fd);
    return {PrinterFailure::unavailable, std::move(refusal)};
  }
  fd_ = fd;
  return {};
}

PrinterResult PrinterFile::write_byte(unsigned char byte, std::chrono::milliseconds deadline) {
  // A regular file takes a byte at once or fails; the wait is for a file
  // system that says otherwise.
  WaitClock::time_point give_up = no_deadline;
  for (;;) {
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return {};
    const int error = written < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (give_up == no_deadline) give_up = WaitClock::now() + deadline;
      if (pending_ending_signal() != 0) give_up = std::min(give_up, end_grace_deadline());
      Watched room{fd_, POLLOUT};
      if (WaitClock::now() < give_up) {
        wait_for(room, give_up);
        continue;
      }
    }
    return {classify_write_error(error, std::nullopt), text::error_reason(error)};
  }
}

}  // namespace zem::host
