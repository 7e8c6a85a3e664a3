#pragma once
// A regular file as a printer: the record's bytes appended, exactly as a
// device would get them.
#include <chrono>
#include <string>

#include "printers/printer_port.h"

namespace zem::host {

class PrinterFile final : public PrinterChannel {
 public:
  PrinterFile() = default;
  ~PrinterFile() override;
  PrinterFile(const PrinterFile&) = delete;
  PrinterFile& operator=(const PrinterFile&) = delete;

  // Opens the regular file `path` for appending, creating it with mode 0644
  // (less the umask) when it is missing. `path` itself must not be a
  // symbolic link: the bytes go to the file named, never to one a link
  // points at; nor may it be one of the program's own files. Sends nothing.
  PrinterResult open(const std::string& path);
  // A file takes a byte at once or fails: the deadline is for a file system
  // that has it wait.
  PrinterResult write_byte(unsigned char byte, std::chrono::milliseconds deadline) override;

 private:
  int fd_ = -1;
};

}  // namespace zem::host
