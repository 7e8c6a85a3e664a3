#pragma once
// The echo of matching records to printer 1 or 2.
#include <memory>
#include <string_view>

namespace zem {

// The device names of the two printers; any other names none.
inline constexpr std::string_view printer_1 = "LPT1:";
inline constexpr std::string_view printer_2 = "LPT2:";

class PrinterEcho {
 public:
  // Takes the time a device may take per byte (ZEM_PRINTER_TIMEOUT_MS, for
  // tests); each printer's host mapping (ZEM_LPT1, ZEM_LPT2) is read when
  // it is first used.
  PrinterEcho();
  ~PrinterEcho();
  PrinterEcho(const PrinterEcho&) = delete;
  PrinterEcho& operator=(const PrinterEcho&) = delete;

  // Sends one record as one printed line, to the printer its variable names
  // (or, unset, the one found at its first use). A failure ends the program,
  // explained by a line that names the printer variable, its value and the
  // reason.
  void echo_to_printer(std::string_view device, std::string_view record);
  // A printing re-run has ended: a print queue's job is finished.
  void end_of_run();
  // The program's end: whatever is still open is closed, a job finished.
  // Never fails.
  void close_all();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zem
