#include "printers/printer_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "files/input_file.h"
#include "printers/print_job.h"
#include "printers/printer_device.h"
#include "printers/printer_file.h"

namespace zem::host {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds default_byte_deadline{5000};
constexpr milliseconds longest_byte_deadline{3'600'000};

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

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
    case ETXTBSY: return PrinterFailure::protection;
    case ENOSPC:  // no room for a new file
    case EDQUOT: return PrinterFailure::out_of_paper;
    default: return PrinterFailure::unavailable;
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

std::string status_reason(std::optional<int> lp_status) {
  switch (status_failure(lp_status, PrinterFailure::none)) {
    case PrinterFailure::out_of_paper: return "out of paper";
    case PrinterFailure::not_ready: return "off line";
    case PrinterFailure::write_fault: return "printer fault";
    default: return "";
  }
}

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
    case ETIMEDOUT: return classify_timeout(lp_status);
    case ENODEV:  // a USB printer unplugged
    case ENXIO:
    case ENOENT:
    case EBADF:  // the write call itself refused
    case EINVAL: return PrinterFailure::unavailable;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS: return PrinterFailure::protection;
    default: return PrinterFailure::other;
  }
}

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
  return ::fstat(fd, &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == file.st_dev &&
         other.st_ino == file.st_ino;
}

}  // namespace

std::string own_file(int fd) {
  if (is_own_terminal(fd)) return "the program's own terminal";
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "";
  if (is_last_input_file(fd)) return "the directory file";
  if (same_regular_file(info, STDIN_FILENO)) return "the file standard input comes from";
  if (same_regular_file(info, STDOUT_FILENO)) return "the file standard output goes to";
  if (same_regular_file(info, STDERR_FILENO)) return "the file standard error goes to";
  return "";
}

PrinterResult open_printer(const PrinterRoute& route, std::unique_ptr<PrinterChannel>& channel) {
  if (route.kind == PrinterKind::file) {
    auto file = std::make_unique<PrinterFile>();
    const PrinterResult opened = file->open(route.target);
    if (opened.ok()) channel = std::move(file);
    return opened;
  }
  auto device = std::make_unique<PrinterDevice>();
  const PrinterResult opened = device->open(route.target);
  if (opened.ok()) channel = std::move(device);
  return opened;
}

}  // namespace zem::host
