#pragma once
// Where printers 1 and 2 go on this host, and the three ways of reaching
// them: a character device written a byte per call (printer_device.h), a
// file the bytes are appended to (printer_file.h), or a raw job on a CUPS
// queue (print_job.h). Failures come back sorted into the classes the
// program reports, each with its reason in a few words.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zem::host {

enum class PrinterFailure {
  none,
  unavailable,   // no such unit, cannot be opened, not a character device, absent
  not_ready,     // off line, or the byte was not taken in time
  out_of_paper,  // for a file: the disk is full
  write_fault,   // the printer reports an error
  protection,    // no access, held by another program, write protected
  other,
};

// What came of a printer operation: its class and, when it failed, why
// ("no such file", "not a character device", "no such queue", ...).
struct PrinterResult {
  PrinterFailure failure = PrinterFailure::none;
  std::string reason{};
  bool ok() const { return failure == PrinterFailure::none; }
};

enum class PrinterKind { device, file, queue };

// Printer n (1 or 2) as ZEM_LPT<n> maps it: a device path; with the value
// file:PATH a file; with cups:QUEUE (cups: alone for the default
// destination) a print queue. Unset or empty: /dev/lp0 (/dev/lp1 for
// printer 2) when it exists, else the default destination of a CUPS
// scheduler that answers, by name; else /dev/lp0 (/dev/lp1) all the same,
// to be found missing. Looks at the host each time: called when the printer
// is first used.
struct PrinterRoute {
  PrinterKind kind = PrinterKind::device;
  std::string target;    // the device or file path, or the queue name ("" = default destination)
  std::string variable;  // ZEM_LPT1 or ZEM_LPT2
  std::string value;     // as the variable says it; "" when unset or empty
};
PrinterRoute printer_route(int printer_number);

// How long a device may take to accept one byte before it counts as not
// ready: 5 s, or ZEM_PRINTER_TIMEOUT_MS milliseconds (a knob for tests).
std::chrono::milliseconds printer_byte_deadline();

// Bits of the parallel port status register (LPGETSTATUS).
inline constexpr int lp_status_paper_out = 0x20;  // set: out of paper
inline constexpr int lp_status_selected = 0x10;   // clear: off line
inline constexpr int lp_status_no_error = 0x08;   // clear: printer fault

// The class of a failed open(); of a failed write(), and of a byte the
// device did not take in time, given its status register when it has one.
PrinterFailure classify_open_error(int error);
PrinterFailure classify_write_error(int error, std::optional<int> lp_status);
PrinterFailure classify_timeout(std::optional<int> lp_status);
// What the status register says is wrong, in words; "" when it says nothing.
std::string status_reason(std::optional<int> lp_status);

// A device or a file one record is printed on: opened for the record, a
// byte per write, closed with it (a terminal line gets its modes back).
class PrinterChannel {
 public:
  virtual ~PrinterChannel() = default;
  // Writes one byte with a call of its own, waiting at most `deadline` for
  // the printer to take it.
  virtual PrinterResult write_byte(unsigned char byte, std::chrono::milliseconds deadline) = 0;
};

// Opens the device or the file `route` names (a queue is a PrintJob).
// Sends nothing.
PrinterResult open_printer(const PrinterRoute& route, std::unique_ptr<PrinterChannel>& channel);

// Why the open descriptor `fd` is one of the program's own files, which no
// printer may write: its terminal, the directory file it searches (printed
// records would be read back as new matches), the file standard input comes
// from (the printout would be read as keys), or the file standard output or
// error goes to (the printout would be mixed into it). "" when it is none.
std::string own_file(int fd);

}  // namespace zem::host
