#include "presenters/stream_display.h"

#include <cstring>
#include <string>

#include "errors/program_end.h"
#include "text/text.h"

namespace zem {

StreamSink standard_output_sink() {
  StreamSink sink;
  sink.write = [](std::string_view bytes) { return host::standard_output().append(bytes); };
  sink.write_line = [](std::string_view line) { return host::standard_output().append_line(line); };
  sink.flush = [] { return host::standard_output().flush(); };
  sink.report_elsewhere = [](std::string_view bytes) { host::write_all(host::standard_error, bytes); };
  return sink;
}

StreamDisplay::StreamDisplay(StreamSink sink, Input input) : sink_(std::move(sink)), input_(input) {}

StreamDisplay::~StreamDisplay() {
  if (!gone_ && !failed_) sink_.flush();
}

void StreamDisplay::send(std::string_view bytes) {
  if (gone_ || failed_ || bytes.empty()) return;
  check(sink_.write(bytes));
}

void StreamDisplay::check(host::WriteResult result) {
  switch (result.status) {
    case host::WriteStatus::written: return;
    case host::WriteStatus::hung_up:
      // The reader is gone: end once, then drop whatever the end still writes.
      gone_ = true;
      end_on_hangup();
    case host::WriteStatus::failed:
      // The output is lost (a full disk, a broken device): a fault to report,
      // where the user can still read it.
      failed_ = true;
      fatal_error(err_device_fault, message_line("standard output: " + text::error_reason(result.error)));
  }
}

void StreamDisplay::flush() {
  if (gone_ || failed_) return;
  check(sink_.flush());
}

void StreamDisplay::printed(std::string_view bytes) {
  if (in_entry_) return;
  line_end_echoed_ = false;
  send(bytes);
}

void StreamDisplay::line_end() {
  if (in_entry_) return;
  if (line_end_echoed_) {
    line_end_echoed_ = false;
    return;
  }
  send("\n");
}

void StreamDisplay::printed_line(std::string_view bytes) {
  if (in_entry_) return;
  line_end_echoed_ = false;
  // A listed record: from the directory's buffer to the stream's in one copy.
  if (!gone_ && !failed_) check(sink_.write_line(bytes));
}

void StreamDisplay::end_entry(std::string_view line) {
  in_entry_ = false;
  if (input_ == Input::echoed_by_terminal) {
    line_end_echoed_ = true;
    return;
  }
  send(line);
}

void StreamDisplay::reported(std::string_view bytes) {
  line_end_echoed_ = false;
  if (failed_) {
    sink_.report_elsewhere(bytes);
    return;
  }
  send(bytes);
}

}  // namespace zem
