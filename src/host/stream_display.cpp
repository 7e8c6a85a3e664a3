#include "host/stream_display.h"

#include <cerrno>

#include <unistd.h>

#include "termination/program_end.h"

namespace zem::host {

ByteSink standard_output_sink() {
  return [](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  };
}

StreamDisplay::StreamDisplay(ByteSink sink) : sink_(std::move(sink)) {}

StreamDisplay::~StreamDisplay() {
  if (!gone_ && !buffer_.empty()) sink_(buffer_);
}

void StreamDisplay::printed(std::uint8_t byte) {
  if (!in_entry_) buffer_ += static_cast<char>(byte);
}

void StreamDisplay::line_end() {
  if (!in_entry_) buffer_ += '\n';
}

void StreamDisplay::end_entry(std::string_view line) {
  in_entry_ = false;
  buffer_ += line;
  flush();
}

void StreamDisplay::flush() {
  if (gone_ || buffer_.empty()) {
    buffer_.clear();
    return;
  }
  bool written = sink_(buffer_);
  buffer_.clear();
  if (!written) {
    // The reader is gone: end once, then drop whatever the end still writes.
    gone_ = true;
    end_on_hangup();
  }
}

}  // namespace zem::host
