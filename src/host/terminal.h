#pragma once
// The terminal the program runs on: standard input and output, their modes
// and the restore that every end, signal and crash performs.
#include <string_view>

namespace zem::host {

class TerminalSession {
 public:
  // Notes whether standard input and output are terminals and the input's
  // modes; puts a terminal input in raw mode (no echo, no line buffering, no
  // signals from keys, no flow control); switches the output terminal's
  // autowrap off; installs the emergency restore for SIGTERM, SIGHUP,
  // SIGQUIT, SIGINT and crashes. Output processing (OPOST) is left as found:
  // everything the program writes says CR LF itself where it means it.
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool input_is_terminal() const { return input_is_terminal_; }
  bool output_is_terminal() const { return output_is_terminal_; }

  // Gives the terminal back as it was found: input modes, a visible cursor
  // with the user's shape, default colours, autowrap on. Safe to call twice.
  void restore();

  // Whether the terminal window changed size (SIGWINCH) since the last call.
  static bool take_window_resize();
  // Readable after every SIGWINCH (drain it): a wait for a key polls it too.
  static int resize_wakeup_fd();

 private:
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  bool restored_ = false;
};

// One line for the user on standard error (a line end is added).
void warn(std::string_view line);

}  // namespace zem::host
