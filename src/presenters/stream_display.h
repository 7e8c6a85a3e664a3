#pragma once
// The stream presenter, for a standard output that is not a terminal: what
// is printed goes out byte for byte, a console line end as LF, and nothing
// else: no clears, moves, colours, palette or bell. Busy waits take no time.
// The bytes are written in blocks, before the program reads a key and at
// every end.
//
// Line entry brackets its editing with begin_entry() and end_entry(line):
// its echo and redraws are dropped and end_entry writes the finished line
// once. The entry's closing line end belongs after end_entry(). On a line
// terminal, whose own echo has shown the line and its Enter, neither is
// written again.
#include <functional>
#include <string>
#include <string_view>

#include "console/display.h"
#include "terminal/output.h"

namespace zem {

// Where the stream goes.
struct StreamSink {
  // Queues bytes (and may write them).
  std::function<host::WriteResult(std::string_view bytes)> write;
  // Queues a printed line and a line end after it, in one piece.
  std::function<host::WriteResult(std::string_view line)> write_line;
  // Writes what is queued.
  std::function<host::WriteResult()> flush = [] { return host::WriteResult{}; };
  // Takes the report of a failure of the stream itself, which the stream
  // cannot carry.
  std::function<void(std::string_view bytes)> report_elsewhere = [](std::string_view) {};
};

// Standard output, through its buffer; reports of its failure go to standard error.
StreamSink standard_output_sink();

class StreamDisplay final : public Display {
 public:
  enum class Input { apart, echoed_by_terminal };
  explicit StreamDisplay(StreamSink sink, Input input = Input::apart);
  // Writes what is still queued; a failure there is ignored.
  ~StreamDisplay() override;

  int found_rows() override { return 25; }
  bool can_show_rows(int) override { return true; }
  bool paced() override { return false; }
  bool shows_cells() const override { return false; }
  void show(const Screen&) override {}
  void flush() override;
  void bell() override {}

  void printed(std::string_view bytes) override;
  void line_end() override;
  void printed_line(std::string_view bytes) override;
  void begin_entry() override { in_entry_ = true; }
  void end_entry(std::string_view line) override;
  void reported(std::string_view bytes) override;

 private:
  void send(std::string_view bytes);
  void check(host::WriteResult result);

  StreamSink sink_;
  Input input_;
  bool in_entry_ = false;
  bool line_end_echoed_ = false;  // the next line end, right after an entry, is on screen
  bool gone_ = false;             // the reader went away: everything is dropped
  bool failed_ = false;           // writing failed: reports go elsewhere
};

}  // namespace zem
