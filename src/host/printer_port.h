#pragma once
// Where printers 1 and 2 go on this host, and the three ways of reaching
// them: a character device written a byte per call, a file the bytes are
// appended to, or a raw job on a CUPS queue. Failures come back sorted into
// the classes the program reports, each with its reason in a few words.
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

// A character device or a file opened for writing, for the bytes of one
// record. Neither may be the program's own terminal.
class PrinterDevice {
 public:
  PrinterDevice() = default;
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // Opens `path`, checks that it is a character device that is present, and
  // switches a terminal line to untranslated output. Sends nothing.
  PrinterResult open(const std::string& path);
  // Opens the regular file `path` for appending, creating it with mode 0644
  // (less the umask) when it is missing. `path` itself must not be a
  // symbolic link: the bytes go to the file named, never to one a link
  // points at. Sends nothing.
  PrinterResult open_file(const std::string& path);
  // Writes one byte with a call of its own, waiting at most `deadline` for
  // the device to take it.
  PrinterResult write_byte(unsigned char byte, std::chrono::milliseconds deadline);
  // Gives a terminal line its output mode back and closes; never fails.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  // Closes what was opened: it is no printer, for `reason`.
  PrinterResult refuse(std::string reason);
  std::optional<int> lp_status() const;

  int fd_ = -1;
  bool file_ = false;
  bool restore_output_mode_ = false;
  unsigned long saved_output_flags_ = 0;
};

// One raw job on a CUPS destination, streamed as it is written. libcups is
// loaded when the first job starts; without it no queue can be reached.
class PrintJob {
 public:
  PrintJob();
  ~PrintJob();  // finishes an open job
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Creates the job on `queue` ("" = the default destination) and starts its
  // one document.
  PrinterResult start(const std::string& queue);
  PrinterResult write_byte(unsigned char byte);
  // Ends the document; the queue prints what was written.
  PrinterResult finish();
  bool is_open() const;

 private:
  struct Cups;
  std::unique_ptr<Cups> cups_;
};

}  // namespace zem::host
