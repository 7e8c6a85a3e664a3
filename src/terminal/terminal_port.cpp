/*
 * Lets a presenter draw on standard output: bytes go through the shared output buffer, and the
 * size comes from the kernel. Resize requests, the grid's place and the cursor shape are handed to
 * free functions, not kept in the port, so the ends can use them without it.
 */
#include "terminal/terminal_port.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal/clock.h"
#include "terminal/escape_sequences.h"
#include "terminal/terminal.h"

namespace zem::host {

namespace {

// Standard output as the terminal, through its buffer.
class StandardPort final : public TerminalPort {
 public:
  explicit StandardPort(TerminalSession& terminal) : terminal_(terminal) {}

  WriteResult write(std::string_view bytes) override { return standard_output().append(bytes); }
  WriteResult flush() override { return standard_output().flush(); }

  std::optional<TerminalSize> size() override {
    winsize ws{};
    // Asked afresh on each call, so a resize shows at once. A terminal reporting 0 rows or columns
    // counts as unknown, like a failed call.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
    return TerminalSize{ws.ws_row, ws.ws_col};
  }

  bool take_resize() override { return terminal_.take_window_resize(); }

  void pause(std::chrono::milliseconds duration) override { sleep_for(duration); }

  void resize_requested(TerminalSize found, TerminalSize asked) override {
    // Found 24 by 80 and asked 25 by 80 become CSI 8;24;80t and CSI 8;25;80t, in that order.
    note_resize_request(resize_request(found), resize_request(asked));
  }
  void size_given_back() override { note_resize_request("", ""); }

  void grid_placed(int grid_rows, int terminal_rows) override { note_grid(grid_rows, terminal_rows); }

  std::string_view cursor_shape_taken() override { return take_cursor_shape(); }
  // Without host:: the name would find this member and call itself without end.
  std::string_view user_cursor_shape() override { return host::user_cursor_shape(); }

 private:
  // Not owned: the session must outlive the port.
  TerminalSession& terminal_;
};

}  // namespace

std::string resize_request(TerminalSize size) { return sequence::window_size(size.rows, size.columns); }

std::unique_ptr<TerminalPort> open_standard_port(TerminalSession& terminal) {
  return std::make_unique<StandardPort>(terminal);
}

}  // namespace zem::host
