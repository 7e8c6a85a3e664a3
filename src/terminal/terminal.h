#pragma once
// The terminal the program runs on: standard input and output, their modes
// and the restore that every end, signal and crash performs.
#include <string_view>

#include "characters/charset.h"
#include "terminal/terminfo.h"

namespace zem::host {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no descriptor the program opens later takes a standard one's place.
// The first thing the program does.
void open_closed_standard_descriptors();

// The process has one terminal, and so one session, made once (a second is
// a std::logic_error). Its state is the process's own: the give-back at a
// signal end, a stop or a crash reads it (host/signals.h).
class TerminalSession {
 public:
  // Notes whether standard input and output are terminals and the input's
  // modes; puts a terminal input in raw mode (no echo, no line buffering, no
  // signals from keys, no flow control); switches the output terminal's
  // autowrap off; installs the signal handlers (host/signals.h), whose ends
  // and crashes give the terminal back first, leaving ignored the ending
  // signals that were ignored at start (nohup). A stop from outside (SIGTSTP) gives the
  // terminal back first; after it (SIGCONT) the modes are set again and the
  // screen repainted. Where the output is the same terminal as the input,
  // its output processing (OPOST) is off with the other modes: everything
  // the program writes says CR LF itself where it means it, and the kernel
  // copies its bytes rather than looking at each one.
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool input_is_terminal() const { return input_is_terminal_; }
  // A terminal the program draws on: it can address its cursor.
  bool output_is_terminal() const { return output_is_terminal_; }
  // A terminal that cannot (TERM=dumb): it gets plain text, and its input
  // keeps the terminal's own line editing.
  bool output_is_line_terminal() const { return output_is_line_terminal_; }
  // What terminfo says of an output terminal (TERM), looked up once.
  const TerminalCapabilities& capabilities() const { return capabilities_; }
  // The character set of a terminal input or output, decided once.
  const TerminalCharset& charset() const { return charset_; }

  // Gives the terminal back as it was found: input modes, a visible cursor
  // with the user's shape, default colours, autowrap on. Safe to call twice.
  // A signal end or stop gives it back the same way, without waiting for a
  // terminal that has stopped reading (host/signals.h).
  void restore();

  // Whether the screen must be drawn afresh since the last call: the window
  // changed size (SIGWINCH), or the program was stopped and continued.
  // After a continue, the output's modes of the run are queued again first.
  bool take_window_resize();

 private:
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  bool output_is_line_terminal_ = false;
  TerminalCapabilities capabilities_;
  TerminalCharset charset_;
  bool restored_ = false;
};

// The program asks the terminal for another size: from now on every end,
// and every stop, sends `back` (the request for the size found), and a
// continue `again` (the asked one) once more. Both empty: the size found is
// the terminal's again, and nothing is asked.
void note_resize_request(std::string_view back, std::string_view again);

// A terminal line in use as a printer, with its output flags as found, and
// closed again: every end, by a signal too, puts its flags back.
void printer_line_opened(int fd, unsigned long output_flags);
void printer_line_closed();

// The presenter's grid covers that many rows at the top of a terminal of
// terminal_rows: every end, and every stop, erases the rows below it in
// default colours.
void note_grid(int grid_rows, int terminal_rows);
// The cursor's shape is about to be set for the first time: the bytes to
// send first, which ask the terminal for the user's shape (DECRQSS, then
// DA1, which every terminal answers, so that no timeout is waited for).
// From now on every end and stop gives the user's shape back.
std::string_view take_cursor_shape();
// What gives the user's cursor shape back: the shape the terminal
// reported, else terminfo's Se, else the terminal's default (DECSCUSR 0).
std::string_view user_cursor_shape();
// The terminal's answers to that question, as the keyboard decodes them: a
// cursor shape (DECSCUSR's number), and its device attributes (DA1), the
// last answer.
void note_cursor_shape_reported(int shape);
void note_device_attributes_reported();
// Whether the terminal still owes answers to the question.
bool terminal_answers_awaited();

// Whether standard error shows on the terminal the program draws on.
bool error_shares_screen();

// One line for the user on standard error (a line end is added).
void warn(std::string_view line);
// The line of an error number on standard error ("zem: Out of memory"),
// written without allocating: also when memory has run out.
void warn_error(int error);

}  // namespace zem::host
