#include "printer_echo/printer_echo.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "printers/print_job.h"
#include "printers/printer_port.h"
#include "terminal/signals.h"
#include "errors/program_end.h"
#include "text/text.h"

namespace zem {

namespace {

using text::cr;
using text::lf;
constexpr unsigned char backspace = 8;

// One per printer, for the whole run; opening and closing leave it alone.
struct LineState {
  std::uint8_t width = 80;  // printable bytes per printed line
  std::uint8_t column = 0;  // printable bytes sent since the last CR
  bool last_byte_cr = false;
};

int error_number(host::PrinterFailure failure) {
  switch (failure) {
    case host::PrinterFailure::none: break;
    case host::PrinterFailure::unavailable: return err_device_unavailable;
    case host::PrinterFailure::not_ready: return err_device_timeout;
    case host::PrinterFailure::out_of_paper: return err_out_of_paper;
    case host::PrinterFailure::write_fault: return err_device_fault;
    case host::PrinterFailure::protection: return err_permission_denied;
    case host::PrinterFailure::other: break;
  }
  return err_device_io_error;
}

// The line after a fatal printer end: the variable, its value (or the
// default that was tried) and the reason, e.g.
//   zem: ZEM_LPT1 unset, /dev/lp0: no such file; use cups:QUEUE or file:PATH
std::string explanation(const host::PrinterRoute& route, const host::PrinterResult& result, bool opening) {
  std::string line = message_line(route.variable);
  if (!route.value.empty()) {
    line += "=" + text::with_controls_masked(route.value);
  } else {
    line += " unset, " + std::string(route.kind == host::PrinterKind::queue ? "cups:" : "") +
            text::with_controls_masked(route.target);
  }
  line += ": " + text::with_controls_masked(result.reason);
  // A device that is not there: say what else the variable can name.
  if (opening && route.kind == host::PrinterKind::device && result.failure == host::PrinterFailure::unavailable)
    line += "; use cups:QUEUE or file:PATH";
  return line;
}

[[noreturn]] void fail(const host::PrinterRoute& route, const host::PrinterResult& result, bool opening,
                       CallSite where = CallSite::here()) {
  fatal_error(error_number(result.failure), explanation(route, result, opening), where);
}

// Ending signals wait while it lives.
class EndsWaitForTheRecord {
 public:
  EndsWaitForTheRecord() { host::defer_ending_signals(true); }
  ~EndsWaitForTheRecord() { host::defer_ending_signals(false); }
  EndsWaitForTheRecord(const EndsWaitForTheRecord&) = delete;
  EndsWaitForTheRecord& operator=(const EndsWaitForTheRecord&) = delete;
};

// The number of the printer a device name names; 0 for none.
int printer_number(std::string_view device) {
  if (device == printer_1) return 1;
  if (device == printer_2) return 2;
  return 0;
}

// One byte through the printer's line rules; `write` sends a byte on.
template <typename Write>
void send_byte(LineState& line, unsigned char byte, bool line_end, Write& write) {
  if (byte >= 32) {
    ++line.column;
  } else if (byte == cr) {
    line.column = 0;
  } else if (byte == backspace && line.column > 0) {
    --line.column;
  }
  if (!(line_end && byte == lf && line.last_byte_cr)) write(byte);
  line.last_byte_cr = byte == cr;
  if (byte == cr) write(lf);
  if (byte >= 32 && line.column >= line.width) send_byte(line, cr, false, write);
}

// The record, then the line end CR LF (whose LF the CR's own LF replaces).
template <typename Write>
void send_record(LineState& line, std::string_view record, Write& write) {
  for (const char c : record) send_byte(line, static_cast<unsigned char>(c), false, write);
  send_byte(line, cr, true, write);
  send_byte(line, lf, true, write);
}

}  // namespace

struct PrinterEcho::State {
  // Found when the printer is first used: an unset variable looks for a
  // printer, which a run that prints nothing never waits for.
  std::array<std::optional<host::PrinterRoute>, 2> routes;
  std::chrono::milliseconds byte_deadline = host::printer_byte_deadline();
  std::array<LineState, 2> lines{};
  // The printer channel's file slot: open only during one echo, or after a
  // failed send until the program's end.
  std::unique_ptr<host::PrinterChannel> channel;
  // A queue's job for the current printing re-run, per printer.
  std::array<std::unique_ptr<host::PrintJob>, 2> jobs;
};

PrinterEcho::PrinterEcho() : state_(std::make_unique<State>()) {}

PrinterEcho::~PrinterEcho() { close_all(); }

void PrinterEcho::echo_to_printer(std::string_view device, std::string_view record) {
  const int printer = printer_number(device);
  if (printer == 0) fatal_error(err_device_unavailable);
  std::optional<host::PrinterRoute>& found = state_->routes[printer - 1];
  if (!found) found = host::printer_route(printer);
  const host::PrinterRoute& route = *found;
  LineState& line = state_->lines[printer - 1];

  if (route.kind == host::PrinterKind::queue) {
    // A queue gets one job per re-run, begun at its first record.
    std::unique_ptr<host::PrintJob>& job = state_->jobs[printer - 1];
    if (!job) {
      job = std::make_unique<host::PrintJob>();
      if (const host::PrinterResult started = job->start(route.target); !started.ok()) {
        job.reset();
        fail(route, started, true);
      }
    }
    auto write = [&](unsigned char byte) {
      if (const host::PrinterResult written = job->write_byte(byte); !written.ok()) fail(route, written, false);
    };
    send_record(line, record, write);
    // An ending signal waits for whole records: the job keeps what it was sent.
    if (const int signal_number = host::pending_ending_signal()) end_by_signal(signal_number);
    return;
  }

  if (state_->channel) fatal_error(err_file_already_open);
  {
    // An ending signal waits for the record's end (or its failure), so that
    // the printer gets whole records only.
    const EndsWaitForTheRecord whole_record;

    // Open: a device, or a file that is appended to.
    if (const host::PrinterResult opened = host::open_printer(route, state_->channel); !opened.ok())
      fail(route, opened, true);

    // Send. A failure leaves the channel open for the program's end to close.
    host::PrinterChannel& channel = *state_->channel;
    const std::chrono::milliseconds deadline = state_->byte_deadline;
    auto write = [&](unsigned char byte) {
      if (const host::PrinterResult written = channel.write_byte(byte, deadline); !written.ok())
        fail(route, written, false);
    };
    send_record(line, record, write);

    // Close.
    state_->channel.reset();
  }
  if (const int signal_number = host::pending_ending_signal()) end_by_signal(signal_number);
}

void PrinterEcho::end_of_run() {
  for (std::size_t i = 0; i < state_->jobs.size(); ++i) {
    std::unique_ptr<host::PrintJob>& job = state_->jobs[i];
    if (!job) continue;
    const host::PrinterResult finished = job->finish();
    job.reset();
    if (!finished.ok()) fail(*state_->routes[i], finished, false);
  }
  if (const int signal_number = host::pending_ending_signal()) end_by_signal(signal_number);
}

void PrinterEcho::close_all() {
  state_->channel.reset();
  // A job ends with what it has been sent; at the end nobody hears of a failure.
  for (std::unique_ptr<host::PrintJob>& job : state_->jobs) {
    if (job) job->finish();
    job.reset();
  }
}

}  // namespace zem
