#pragma once
// The echo of matching records to printer 1 or 2 ("LPT1:", "LPT2:").
#include <string_view>

namespace zem {

class PrinterEcho {
 public:
  PrinterEcho();
  ~PrinterEcho();
  PrinterEcho(const PrinterEcho&) = delete;
  PrinterEcho& operator=(const PrinterEcho&) = delete;

  // Sends one record as one printed line; a failure ends the program.
  void echo_to_printer(std::string_view device, std::string_view record);
  // A printing re-run has ended: a print queue's job is finished.
  void end_of_run();
  // The program's end: whatever is still open is closed, a job finished.
  void close_all();
};

}  // namespace zem
