#pragma once
// One raw job on a CUPS destination, streamed as it is written. libcups is
// loaded when the first job starts; without it no queue can be reached.
#include <memory>
#include <optional>
#include <string>

#include "printers/printer_port.h"

namespace zem::host {

class PrintJob {
 public:
  PrintJob();
  ~PrintJob();  // finishes an open job
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Creates the job on `queue` ("" = the default destination) and starts its
  // one document. While it is open, an ending signal waits for it.
  PrinterResult start(const std::string& queue);
  PrinterResult write_byte(unsigned char byte);
  // Ends the document; the queue prints what was written.
  PrinterResult finish();
  bool is_open() const;

 private:
  struct Cups;
  std::unique_ptr<Cups> cups_;
};

// The name of the default destination of a CUPS scheduler that answers, as
// cups: alone chooses it; nothing when there is none.
std::optional<std::string> cups_default_destination();

}  // namespace zem::host
