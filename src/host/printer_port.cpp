#include "host/printer_port.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifdef ZEM_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace zem::host {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds default_byte_deadline{5000};
constexpr milliseconds longest_byte_deadline{3'600'000};
// A driver without poll support says "ready" while it still refuses bytes;
// then we look again after this pause instead of spinning.
constexpr milliseconds busy_retry{10};

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

PrinterRoute printer_route(int printer_number) {
  const std::string_view value = environment(printer_number == 2 ? "ZEM_LPT2" : "ZEM_LPT1");
  if (value.empty()) return {false, printer_number == 2 ? "/dev/lp1" : "/dev/lp0"};
  constexpr std::string_view cups_prefix = "cups:";
  if (value.substr(0, cups_prefix.size()) == cups_prefix) return {true, std::string(value.substr(cups_prefix.size()))};
  // Anything else is only ever opened as a path.
  return {false, std::string(value)};
}

milliseconds printer_byte_deadline() {
  const std::string_view value = environment("ZEM_PRINTER_TIMEOUT_MS");
  long long ms = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || error != std::errc{} || end != value.data() + value.size() || ms <= 0 ||
      ms > longest_byte_deadline.count())
    return default_byte_deadline;
  return milliseconds{ms};
}

PrinterFailure classify_open_error(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EBUSY:  // lp and usblp allow one open at a time
    case EROFS:
    case ETXTBSY:
      return PrinterFailure::protection;
    default:
      return PrinterFailure::unavailable;
  }
}

namespace {

// What the status register says is wrong, or `otherwise` when it says
// nothing (or there is none).
PrinterFailure status_failure(std::optional<int> lp_status, PrinterFailure otherwise) {
  if (!lp_status) return otherwise;
  if (*lp_status & lp_status_paper_out) return PrinterFailure::out_of_paper;
  if (!(*lp_status & lp_status_selected)) return PrinterFailure::not_ready;
  if (!(*lp_status & lp_status_no_error)) return PrinterFailure::write_fault;
  return otherwise;
}

}  // namespace

PrinterFailure classify_timeout(std::optional<int> lp_status) {
  // A printer out of paper often just stays busy (and a USB printer's
  // driver never says more without LPABORT): its status tells why.
  return status_failure(lp_status, PrinterFailure::not_ready);
}

PrinterFailure classify_write_error(int error, std::optional<int> lp_status) {
  switch (error) {
    case ENOSPC:
      return PrinterFailure::out_of_paper;
    case EIO:
      // The lp driver gives EIO for off line and for a fault alike; only the
      // status register tells them apart. Without one, EIO says nothing more.
      return status_failure(lp_status, PrinterFailure::other);
    case ETIMEDOUT:
      return classify_timeout(lp_status);
    case ENODEV:  // a USB printer unplugged
    case ENXIO:
    case ENOENT:
    case EBADF:   // the write call itself refused
    case EINVAL:
      return PrinterFailure::unavailable;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
      return PrinterFailure::protection;
    default:
      return PrinterFailure::other;
  }
}

// --- PrinterDevice ---

PrinterDevice::~PrinterDevice() { close(); }

PrinterFailure PrinterDevice::open(const std::string& path) {
  close();
  // Non-blocking, so that our own deadline decides when a printer that takes
  // nothing is not ready; the lp driver in blocking mode would wait for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return classify_open_error(errno);
  fd_ = fd;

  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode)) {
    close();
    return PrinterFailure::unavailable;
  }

  // Untranslated output: only a terminal line translates bytes (LF to CR LF,
  // tabs); its output mode is put back when the device is closed.
  termios mode{};
  if (::isatty(fd_) && ::tcgetattr(fd_, &mode) == 0 && (mode.c_oflag & OPOST)) {
    saved_output_flags_ = mode.c_oflag;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    restore_output_mode_ = ::tcsetattr(fd_, TCSANOW, &mode) == 0;
  }

  // Presence: an lp minor without a port answers its status request with
  // ENODEV; devices without a status register (ENOTTY) count as present.
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0 && (errno == ENODEV || errno == ENXIO)) {
    close();
    return PrinterFailure::unavailable;
  }
  return PrinterFailure::none;
}

PrinterFailure PrinterDevice::write_byte(unsigned char byte, milliseconds deadline) {
  const auto give_up = steady_clock::now() + deadline;
  bool said_ready = false;
  for (;;) {
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return PrinterFailure::none;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      return classify_write_error(error, lp_status());
    }
    const auto left = give_up - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return classify_timeout(lp_status());
    if (said_ready) {
      std::this_thread::sleep_for(std::min<steady_clock::duration>(left, busy_retry));
      said_ready = false;
      continue;
    }
    pollfd waiting{fd_, POLLOUT, 0};
    const auto wait_ms = std::chrono::ceil<milliseconds>(left).count();
    // Ready, an error or a hang-up: the next write tells which.
    if (::poll(&waiting, 1, static_cast<int>(wait_ms)) > 0) said_ready = true;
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
    restore_output_mode_ = false;
  }
  ::close(fd_);  // the result of the close does not matter
  fd_ = -1;
}

std::optional<int> PrinterDevice::lp_status() const {
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0) return std::nullopt;
  return status;
}

// --- PrintJob ---

#ifdef ZEM_HAVE_CUPS

struct PrintJob::Cups {
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int job_id = 0;
  bool document_open = false;

  void release() {
    if (info != nullptr) cupsFreeDestInfo(info);
    if (dest != nullptr) cupsFreeDests(1, dest);
    info = nullptr;
    dest = nullptr;
    job_id = 0;
    document_open = false;
  }
};

namespace {

// The program has no way to ask for a password on its full screen: a
// scheduler that wants one gets none, and the request is refused.
const char* no_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/, const char* /*resource*/,
                        void* /*data*/) {
  return nullptr;
}

PrinterFailure classify_cups_error(ipp_status_t status, bool starting) {
  switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return PrinterFailure::protection;
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
      return starting ? PrinterFailure::unavailable : PrinterFailure::other;
    default:
      return PrinterFailure::other;
  }
}

}  // namespace

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}

PrintJob::~PrintJob() {
  if (is_open()) finish();
  cups_->release();
}

bool PrintJob::is_open() const { return cups_->document_open; }

PrinterFailure PrintJob::start(const std::string& queue) {
  if (is_open()) finish();
  cups_->release();
  cupsSetPasswordCB2(no_password, nullptr);

  // A queue may name an instance as QUEUE/INSTANCE; a queue name holds no '/'.
  std::string name = queue;
  std::string instance;
  if (const auto slash = name.find('/'); slash != std::string::npos) {
    instance = name.substr(slash + 1);
    name.resize(slash);
  }
  cups_->dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.empty() ? nullptr : name.c_str(),
                                 instance.empty() ? nullptr : instance.c_str());
  if (cups_->dest == nullptr) return classify_cups_error(cupsLastError(), true);
  cups_->info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, cups_->dest);
  if (cups_->info == nullptr) {
    const ipp_status_t status = cupsLastError();
    cups_->release();
    return classify_cups_error(status, true);
  }

  int job_id = 0;
  const ipp_status_t created =
      cupsCreateDestJob(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info, &job_id, "ZEM Finder", 0, nullptr);
  if (created > IPP_STATUS_OK_EVENTS_COMPLETE || job_id <= 0) {
    const ipp_status_t status = created > IPP_STATUS_OK_EVENTS_COMPLETE ? created : IPP_STATUS_ERROR_INTERNAL;
    cups_->release();
    return classify_cups_error(status, true);
  }
  cups_->job_id = job_id;

  if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info, job_id, "records", CUPS_FORMAT_RAW, 0,
                            nullptr, 1) != HTTP_STATUS_CONTINUE) {
    const ipp_status_t status = cupsLastError();
    cupsCancelDestJob(CUPS_HTTP_DEFAULT, cups_->dest, job_id);  // an empty job is no use to anyone
    cups_->release();
    return classify_cups_error(status, true);
  }
  cups_->document_open = true;
  return PrinterFailure::none;
}

PrinterFailure PrintJob::write_byte(unsigned char byte) {
  if (!is_open()) return PrinterFailure::unavailable;
  // libcups buffers the request body, so a call per byte costs little.
  const char data = static_cast<char>(byte);
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, &data, 1) != HTTP_STATUS_CONTINUE)
    return classify_cups_error(cupsLastError(), false);
  return PrinterFailure::none;
}

PrinterFailure PrintJob::finish() {
  if (!is_open()) return PrinterFailure::none;
  const ipp_status_t finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info);
  cups_->release();
  if (finished > IPP_STATUS_OK_EVENTS_COMPLETE) return classify_cups_error(finished, false);
  return PrinterFailure::none;
}

#else  // built without libcups: no queue can be reached

struct PrintJob::Cups {};

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}
PrintJob::~PrintJob() = default;
bool PrintJob::is_open() const { return false; }
PrinterFailure PrintJob::start(const std::string& /*queue*/) { return PrinterFailure::unavailable; }
PrinterFailure PrintJob::write_byte(unsigned char /*byte*/) { return PrinterFailure::unavailable; }
PrinterFailure PrintJob::finish() { return PrinterFailure::none; }

#endif

}  // namespace zem::host
