#pragma once
// The stream presenter, for a standard output that is not a terminal: what
// is printed goes out byte for byte, a console line end as LF, and nothing
// else: no clears, moves, colours, palette or bell. Busy waits take no time.
//
// Line entry brackets its editing with begin_entry() and end_entry(line):
// its echo and redraws are dropped and end_entry writes the finished line
// once. The entry's closing line end belongs after end_entry().
#include <functional>
#include <string>
#include <string_view>

#include "host/display.h"

namespace zem::host {

// Where the stream goes; false when the reader is gone (closed pipe).
using ByteSink = std::function<bool(std::string_view bytes)>;

// Standard output, written with write(2).
ByteSink standard_output_sink();

class StreamDisplay final : public Display {
 public:
  explicit StreamDisplay(ByteSink sink);
  // Writes what is still buffered; a failure there is ignored.
  ~StreamDisplay() override;

  int found_rows() override { return 25; }
  bool can_show_rows(int) override { return true; }
  bool paced() override { return false; }
  bool shows_cells() override { return false; }
  // Every operation ends in show(): the bytes of the operation go out then.
  void show(const Screen&) override { flush(); }
  void bell() override {}

  void printed(std::uint8_t byte) override;
  void line_end() override;
  void begin_entry() override { in_entry_ = true; }
  void end_entry(std::string_view line) override;
  void reported(std::uint8_t byte) override { buffer_ += static_cast<char>(byte); }

 private:
  void flush();

  ByteSink sink_;
  std::string buffer_;
  bool in_entry_ = false;
  bool gone_ = false;
};

}  // namespace zem::host
