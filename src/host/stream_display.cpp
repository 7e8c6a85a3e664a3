#include "host/stream_display.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "termination/program_end.h"

namespace zem::host {

StreamSink standard_output_sink() {
  StreamSink sink;
  sink.write = [](std::string_view bytes) { return standard_output().append(bytes); };
  sink.flush = [] { return standard_output().flush(); };
  sink.report_elsewhere = [](std::string_view bytes) { write_all(STDERR_FILENO, bytes); };
  return sink;
}

StreamDisplay::StreamDisplay(StreamSink sink) : sink_(std::move(sink)) {}

StreamDisplay::~StreamDisplay() {
  if (!gone_ && !failed_) sink_.flush();
}

void StreamDisplay::send(std::string_view bytes) {
  if (gone_ || failed_ || bytes.empty()) return;
  check(sink_.write(bytes));
}

void StreamDisplay::check(WriteResult result) {
  switch (result.status) {
    case WriteStatus::written:
      return;
    case WriteStatus::hung_up:
      // The reader is gone: end once, then drop whatever the end still writes.
      gone_ = true;
      end_on_hangup();
    case WriteStatus::failed:
      // The output is lost (a full disk, a broken device): a fault to report,
      // where the user can still read it.
      failed_ = true;
      fatal_error(err_device_fault, std::string("zem: standard output: ") + std::strerror(result.error));
  }
}

void StreamDisplay::flush() {
  if (gone_ || failed_) return;
  check(sink_.flush());
}

void StreamDisplay::printed(std::string_view bytes) {
  if (!in_entry_) send(bytes);
}

void StreamDisplay::line_end() {
  if (!in_entry_) send("\n");
}

void StreamDisplay::end_entry(std::string_view line) {
  in_entry_ = false;
  send(line);
}

void StreamDisplay::reported(std::string_view bytes) {
  if (failed_) {
    sink_.report_elsewhere(bytes);
    return;
  }
  send(bytes);
}

}  // namespace zem::host
