#include "host/printer_port.h"
#include "host/clock.h"
#include "host/input_file.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "text/text.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#ifdef ZEM_HAVE_CUPS
#include <cups/cups.h>
#include <dlfcn.h>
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

std::string duration_text(milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// Defined with the print jobs below.
std::optional<std::string> cups_default_destination();

}  // namespace

PrinterRoute printer_route(int printer_number) {
  const char* variable = printer_number == 2 ? "ZEM_LPT2" : "ZEM_LPT1";
  const std::string_view value = environment(variable);
  if (value.empty()) {
    // The first printer there is, so that printing works with nothing set;
    // with none, the missing port is what the user hears of.
    const char* port = printer_number == 2 ? "/dev/lp1" : "/dev/lp0";
    if (::access(port, F_OK) != 0) {
      if (std::optional<std::string> queue = cups_default_destination())
        return {PrinterKind::queue, std::move(*queue), variable, ""};
    }
    return {PrinterKind::device, port, variable, ""};
  }
  for (const auto& [prefix, kind] : {std::pair{std::string_view{"cups:"}, PrinterKind::queue},
                                     std::pair{std::string_view{"file:"}, PrinterKind::file}}) {
    if (value.substr(0, prefix.size()) == prefix)
      return {kind, std::string(value.substr(prefix.size())), variable, std::string(value)};
  }
  // Anything else is only ever opened as a path.
  return {PrinterKind::device, std::string(value), variable, std::string(value)};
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
    case ENOSPC:  // no room for a new file
    case EDQUOT:
      return PrinterFailure::out_of_paper;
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

// The same, in words; "" when it says nothing.
std::string status_reason(std::optional<int> lp_status) {
  switch (status_failure(lp_status, PrinterFailure::none)) {
    case PrinterFailure::out_of_paper:
      return "out of paper";
    case PrinterFailure::not_ready:
      return "off line";
    case PrinterFailure::write_fault:
      return "printer fault";
    default:
      return "";
  }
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
    case EDQUOT:  // a file printer's disk is full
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

namespace {

// The terminal line `fd` is on, or nothing when it is no terminal.
// TIOCGDEV names the line itself even when the descriptor was opened as
// /dev/tty or /dev/console, whose own device numbers name no line.
std::optional<dev_t> terminal_line(int fd) {
  if (!::isatty(fd)) return std::nullopt;
  unsigned int line = 0;  // the kernel's 32-bit encoding
  if (::ioctl(fd, TIOCGDEV, &line) == 0) return makedev((line >> 8) & 0xfff, (line & 0xff) | ((line >> 12) & 0xfff00));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) return info.st_rdev;
  return std::nullopt;
}

// Whether `fd` is the program's own terminal: the terminal of its standard
// input, output or error, or its controlling terminal. Bytes sent there
// would land in the program's screen, escape sequences and all.
bool is_own_terminal(int fd) {
  const std::optional<dev_t> line = terminal_line(fd);
  if (!line) return false;
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (terminal_line(standard) == line) return true;
  }
  const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (controlling < 0) return false;  // there is none
  const bool same = terminal_line(controlling) == line;
  ::close(controlling);
  return same;
}

bool same_regular_file(const struct stat& file, int fd) {
  struct stat other {};
  return ::fstat(fd, &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

// Why `fd` is one of the program's own files, which no printer may write:
// its terminal, the directory file it searches (printed records would be
// read back as new matches, for ever), or the file standard output or error
// goes to (printed records would be mixed into it). "" when it is none.
std::string own_file(int fd) {
  if (is_own_terminal(fd)) return "the program's own terminal";
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "";
  if (is_last_input_file(fd)) return "the directory file";
  if (same_regular_file(info, STDOUT_FILENO)) return "the file standard output goes to";
  if (same_regular_file(info, STDERR_FILENO)) return "the file standard error goes to";
  return "";
}

}  // namespace

PrinterDevice::~PrinterDevice() { close(); }

PrinterResult PrinterDevice::open(const std::string& path) {
  close();
  file_ = false;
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

PrinterResult PrinterDevice::open_file(const std::string& path) {
  close();
  file_ = true;
  if (path.empty()) return {PrinterFailure::unavailable, "no file named"};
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
    if (error == ENOENT) reason = "no such folder";  // O_CREAT makes every missing file
    if (error == ENXIO) reason = "not a regular file";  // a FIFO without a reader, a socket, a device node
    if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) reason = "a symbolic link";
    return {classify_open_error(error), std::move(reason)};
  }
  fd_ = fd;
  if (std::string why = own_file(fd_); !why.empty()) return refuse(std::move(why));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return refuse("not a regular file");
  return {};
}

PrinterResult PrinterDevice::write_byte(unsigned char byte, milliseconds deadline) {
  const auto give_up = steady_clock::now() + deadline;
  bool said_ready = false;
  for (;;) {
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return {};
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      const std::optional<int> status = lp_status();
      std::string reason = status_reason(status);
      if (reason.empty()) reason = error == ENOSPC && !file_ ? "out of paper" : text::error_reason(error);
      return {classify_write_error(error, status), std::move(reason)};
    }
    const auto left = give_up - steady_clock::now();
    if (left <= steady_clock::duration::zero()) {
      const std::optional<int> status = lp_status();
      std::string reason = status_reason(status);
      if (reason.empty()) reason = "took no byte for " + duration_text(deadline);
      return {classify_timeout(status), std::move(reason)};
    }
    if (said_ready) {
      sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(std::min<steady_clock::duration>(left, busy_retry)));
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
  if (file_) return std::nullopt;
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0) return std::nullopt;
  return status;
}

// --- PrintJob ---

#ifdef ZEM_HAVE_CUPS

namespace {

// Every libcups function the jobs use, looked up by name.
#define ZEM_CUPS_FUNCTIONS(X)                                                                                    \
  X(cupsSetPasswordCB2) X(cupsGetNamedDest) X(cupsCopyDestInfo) X(cupsCreateDestJob) X(cupsStartDestDocument) \
  X(cupsWriteRequestData) X(cupsFinishDestDocument) X(cupsCancelDestJob) X(cupsFreeDestInfo) X(cupsFreeDests) \
  X(cupsLastError) X(cupsLastErrorString) X(cupsServer) X(ippPort) X(cupsEncryption) X(httpConnect2) X(httpClose)

// libcups, loaded when the first job starts rather than linked: a run that
// prints to no queue pays nothing for the library and what it pulls in.
// The header gives the types; each pointer has its function's own.
struct CupsLibrary {
#define ZEM_CUPS_POINTER(name) decltype(&::name) name = nullptr;
  ZEM_CUPS_FUNCTIONS(ZEM_CUPS_POINTER)
#undef ZEM_CUPS_POINTER
  std::string failure;  // why it cannot be used; "" when it can
};

// Loaded once, and never unloaded: libcups keeps its state for the run.
// ZEM_CUPS_LIBRARY names another file to load instead of libcups.so.2, a
// knob for tests (which point it at one that is not there).
const CupsLibrary& cups_library() {
  static const CupsLibrary library = [] {
    CupsLibrary cups;
    const char* knob = ::secure_getenv("ZEM_CUPS_LIBRARY");
    const std::string file = knob != nullptr && *knob != '\0' ? knob : "libcups.so.2";
    void* const handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      cups.failure = "cannot load " + file;
      return cups;
    }
#define ZEM_CUPS_RESOLVE(name)                                                   \
  cups.name = reinterpret_cast<decltype(cups.name)>(::dlsym(handle, #name));     \
  if (cups.name == nullptr && cups.failure.empty()) cups.failure = file + " lacks " #name;
    ZEM_CUPS_FUNCTIONS(ZEM_CUPS_RESOLVE)
#undef ZEM_CUPS_RESOLVE
    return cups;
  }();
  return library;
}

#undef ZEM_CUPS_FUNCTIONS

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

// libcups says "not found" alike for a missing queue and a scheduler it
// cannot reach; a connection of our own tells them apart.
bool scheduler_answers(const CupsLibrary& cups) {
  constexpr int wait_ms = 2000;
  http_t* const http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                         cups.cupsEncryption(), 1, wait_ms, nullptr);
  if (http == nullptr) return false;
  cups.httpClose(http);
  return true;
}

PrinterResult cups_failure(const CupsLibrary& cups, ipp_status_t status, bool starting, const std::string& queue) {
  std::string reason;
  switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      reason = "not authorised to print";
      break;
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      if (!scheduler_answers(cups)) {
        reason = std::string("no scheduler at ") + cups.cupsServer();
      } else if (status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        reason = queue.empty() ? "no default destination" : "no such queue";
      }
      break;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      reason = "the queue does not accept jobs";
      break;
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
      reason = "the queue is deactivated";
      break;
    default:
      break;
  }
  if (reason.empty()) {
    const char* text = cups.cupsLastErrorString();
    reason = std::string("CUPS: ") + (text != nullptr && *text != '\0' ? text : "request failed");
  }
  return {classify_cups_error(status, starting), std::move(reason)};
}

// The destination `cups:` alone prints to, by its name (QUEUE or
// QUEUE/INSTANCE), when a scheduler answers and has one. Our own connection
// test comes first: libcups alone can wait long for a scheduler that is not
// there.
std::optional<std::string> cups_default_destination() {
  const CupsLibrary& cups = cups_library();
  if (!cups.failure.empty()) return std::nullopt;
  cups.cupsSetPasswordCB2(no_password, nullptr);
  if (!scheduler_answers(cups)) return std::nullopt;
  cups_dest_t* const dest = cups.cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (dest == nullptr) return std::nullopt;
  std::string name = dest->name;
  if (dest->instance != nullptr) name += std::string("/") + dest->instance;
  cups.cupsFreeDests(1, dest);
  return name;
}

}  // namespace

struct PrintJob::Cups {
  const CupsLibrary* library = nullptr;  // from the job's start on
  std::string queue;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int job_id = 0;
  bool document_open = false;

  PrinterResult failure(ipp_status_t status, bool starting) const {
    return cups_failure(*library, status, starting, queue);
  }
  void release() {
    if (document_open) defer_ending_signals(false);
    if (info != nullptr) library->cupsFreeDestInfo(info);
    if (dest != nullptr) library->cupsFreeDests(1, dest);
    info = nullptr;
    dest = nullptr;
    job_id = 0;
    document_open = false;
  }
};

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}

PrintJob::~PrintJob() {
  if (is_open()) finish();
  cups_->release();
}

bool PrintJob::is_open() const { return cups_->document_open; }

PrinterResult PrintJob::start(const std::string& queue) {
  if (is_open()) finish();
  cups_->release();
  const CupsLibrary& cups = cups_library();
  if (!cups.failure.empty()) return {PrinterFailure::unavailable, cups.failure};
  cups_->library = &cups;
  cups_->queue = queue;
  cups.cupsSetPasswordCB2(no_password, nullptr);

  // A queue may name an instance as QUEUE/INSTANCE; a queue name holds no '/'.
  std::string name = queue;
  std::string instance;
  if (const auto slash = name.find('/'); slash != std::string::npos) {
    instance = name.substr(slash + 1);
    name.resize(slash);
  }
  cups_->dest = cups.cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.empty() ? nullptr : name.c_str(),
                                      instance.empty() ? nullptr : instance.c_str());
  if (cups_->dest == nullptr) return cups_->failure(cups.cupsLastError(), true);
  cups_->info = cups.cupsCopyDestInfo(CUPS_HTTP_DEFAULT, cups_->dest);
  if (cups_->info == nullptr) {
    const ipp_status_t status = cups.cupsLastError();
    cups_->release();
    return cups_->failure(status, true);
  }

  int job_id = 0;
  const ipp_status_t created =
      cups.cupsCreateDestJob(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info, &job_id, "ZEM Finder", 0, nullptr);
  if (created > IPP_STATUS_OK_EVENTS_COMPLETE || job_id <= 0) {
    const ipp_status_t status = created > IPP_STATUS_OK_EVENTS_COMPLETE ? created : IPP_STATUS_ERROR_INTERNAL;
    cups_->release();
    return cups_->failure(status, true);
  }
  cups_->job_id = job_id;

  if (cups.cupsStartDestDocument(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info, job_id, "records", CUPS_FORMAT_RAW, 0,
                                 nullptr, 1) != HTTP_STATUS_CONTINUE) {
    const ipp_status_t status = cups.cupsLastError();
    cups.cupsCancelDestJob(CUPS_HTTP_DEFAULT, cups_->dest, job_id);  // an empty job is no use to anyone
    cups_->release();
    return cups_->failure(status, true);
  }
  cups_->document_open = true;
  // A SIGTERM or SIGHUP now waits until the job is finished with what it has.
  defer_ending_signals(true);
  return {};
}

PrinterResult PrintJob::write_byte(unsigned char byte) {
  if (!is_open()) return {PrinterFailure::unavailable, "no job open"};
  // libcups buffers the request body, so a call per byte costs little.
  const char data = static_cast<char>(byte);
  if (cups_->library->cupsWriteRequestData(CUPS_HTTP_DEFAULT, &data, 1) != HTTP_STATUS_CONTINUE)
    return cups_->failure(cups_->library->cupsLastError(), false);
  return {};
}

PrinterResult PrintJob::finish() {
  if (!is_open()) return {};
  const ipp_status_t finished = cups_->library->cupsFinishDestDocument(CUPS_HTTP_DEFAULT, cups_->dest, cups_->info);
  cups_->release();
  if (finished > IPP_STATUS_OK_EVENTS_COMPLETE) return cups_->failure(finished, false);
  return {};
}

#else  // built without CUPS: no queue can be reached

namespace {
std::optional<std::string> cups_default_destination() { return std::nullopt; }
}  // namespace

struct PrintJob::Cups {};

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}
PrintJob::~PrintJob() = default;
bool PrintJob::is_open() const { return false; }
PrinterResult PrintJob::start(const std::string& /*queue*/) {
  return {PrinterFailure::unavailable, "this zem was built without CUPS"};
}
PrinterResult PrintJob::write_byte(unsigned char /*byte*/) {
  return {PrinterFailure::unavailable, "this zem was built without CUPS"};
}
PrinterResult PrintJob::finish() { return {}; }

#endif

}  // namespace zem::host
