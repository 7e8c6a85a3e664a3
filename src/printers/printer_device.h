#pragma once
// A character device as a printer: a parallel port, a USB printer, a
// terminal line; opened for one record and written a byte per call.
#include <chrono>
#include <optional>
#include <string>

#include "printers/printer_port.h"

namespace zem::host {

class PrinterDevice final : public PrinterChannel {
 public:
  PrinterDevice() = default;
  ~PrinterDevice() override;  // gives a terminal line its output mode back and closes
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // Opens `path`, checks that it is a character device that is present and
  // not one of the program's own, and switches a terminal line to
  // untranslated output. Sends nothing.
  PrinterResult open(const std::string& path);
  PrinterResult write_byte(unsigned char byte, std::chrono::milliseconds deadline) override;

 private:
  void close();
  // Closes what was opened: it is no printer, for `reason`.
  PrinterResult refuse(std::string reason);
  std::optional<int> lp_status() const;

  int fd_ = -1;
  bool restore_output_mode_ = false;
  unsigned long saved_output_flags_ = 0;
};

}  // namespace zem::host
