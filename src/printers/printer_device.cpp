#include "printers/printer_device.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "terminal/clock.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"
#include "text/text.h"

namespace zem::host {

namespace {

using std::chrono::milliseconds;

// A driver without poll support says "ready" while it still refuses bytes;
// then we look again after this pause instead of spinning.
constexpr milliseconds busy_retry{10};

std::string duration_text(milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

}  // namespace

PrinterDevice::~PrinterDevice() { close(); }

PrinterResult PrinterDevice::open(const std::string& path) {
  close();
  // Non-blocking, so that our own deadline decides when a printer that takes
  // nothing is not ready; the lp driver in blocking mode would wait for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return {classify_open_error(error), text::error_reason(error)};
  }
  fd_ = fd;
  // Checked before anything changes the line's mode.
  if (std::string why = own_file(fd_); !why.empty()) return refuse(std::move(why));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode)) return refuse("not a character device");

  // Untranslated output: only a terminal line translates bytes (LF to CR LF,
  // tabs); its output mode is put back when the device is closed.
  termios mode{};
  if (::isatty(fd_) && ::tcgetattr(fd_, &mode) == 0 && (mode.c_oflag & OPOST)) {
    saved_output_flags_ = mode.c_oflag;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    printer_line_opened(fd_, saved_output_flags_);
    restore_output_mode_ = ::tcsetattr(fd_, TCSANOW, &mode) == 0;
    if (!restore_output_mode_) printer_line_closed();
  }

  // Presence: an lp minor without a port answers its status request with
  // ENODEV; devices without a status register (ENOTTY) count as present.
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0 && (errno == ENODEV || errno == ENXIO))
    return refuse("no printer port behind it");
  return {};
}

PrinterResult PrinterDevice::write_byte(unsigned char byte, milliseconds deadline) {
  WaitClock::time_point give_up = WaitClock::now() + deadline;
  bool said_ready = false;
  bool end_waits = false;
  for (;;) {
    // An end that waits for the record waits only while the printer takes
    // its bytes.
    if (!end_waits && pending_ending_signal() != 0) {
      end_waits = true;
      give_up = std::min(give_up, end_grace_deadline());
    }
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return {};
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      const std::optional<int> status = lp_status();
      std::string reason = status_reason(status);
      if (reason.empty()) reason = error == ENOSPC ? "out of paper" : text::error_reason(error);
      return {classify_write_error(error, status), std::move(reason)};
    }
    if (WaitClock::now() >= give_up) {
      const std::optional<int> status = lp_status();
      std::string reason = status_reason(status);
      if (reason.empty()) reason = "took no byte for " + duration_text(deadline);
      return {classify_timeout(status), std::move(reason)};
    }
    if (said_ready) {
      wait_for({}, std::min(give_up, WaitClock::now() + busy_retry));
      said_ready = false;
      continue;
    }
    // Ready, an error or a hang-up: the next write tells which.
    Watched room{fd_, POLLOUT};
    if (wait_for(room, give_up) == Woken::ready) said_ready = true;
  }
}

void PrinterDevice::close() {
  if (fd_ < 0) return;
  if (restore_output_mode_) {
    termios mode{};
    if (::tcgetattr(fd_, &mode) == 0) {
      mode.c_oflag = static_cast<tcflag_t>(saved_output_flags_);
      ::tcsetattr(fd_, TCSANOW, &mode);
    }
    printer_line_closed();
    restore_output_mode_ = false;
  }
  ::close(fd_);  // the result of the close does not matter
  fd_ = -1;
}

PrinterResult PrinterDevice::refuse(std::string reason) {
  close();
  return {PrinterFailure::unavailable, std::move(reason)};
}

std::optional<int> PrinterDevice::lp_status() const {
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0) return std::nullopt;
  return status;
}

}  // namespace zem::host
