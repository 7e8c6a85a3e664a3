#pragma once
// The signals the program handles, and the rules its handlers keep: they
// never wait (what they write goes out within a short bound, or not at
// all), they run with the other handled signals blocked, and they never
// move standard output's write position while the program itself writes
// there: then they only note what came, and the writer acts on it between
// two writes.
#include <optional>
#include <string_view>

namespace zem::host {

// What a signal end, a stop and a continue do to the terminal, supplied by
// the terminal session. Both async-signal-safe; neither waits long.
struct SignalHooks {
  // The terminal as found; true when the output is a screen the program
  // draws, which it repaints whole after a continue.
  bool (*give_back)() = nullptr;
  // The run's input modes again after a continue.
  void (*take_again)() = nullptr;
};

// Installs the handlers: every signal whose default action ends the process
// (all but SIGKILL and SIGSTOP, the real-time ones too) gives the terminal
// back and ends the program by that signal (those ignored at start stay
// ignored: nohup); crashes do so at once, on a stack of their own so that a
// stack overflow still gives the terminal back; SIGTSTP from outside gives
// the terminal back and stops; SIGCONT takes it again; SIGWINCH (with
// `watch_resizes`) asks for a repaint. SIGPIPE is ignored for the rest of the
// run: a closed output shows up as a failing write.
void install_signal_handlers(SignalHooks hooks, bool watch_resizes);
// The dispositions found at start again, and the outputs' flags. `last`
// (the terminal's modes given back) runs first with the handled signals
// held back, so that no handler (a continue taking the terminal again) comes
// between it and the removal; a signal that came meanwhile meets the old
// disposition.
void remove_signal_handlers(void (*last)() = nullptr);

// Readable after a resize or a continue (drain it): a wait for a key polls it.
int signal_wakeup_fd();
// Whether the screen must be drawn afresh since the last call: the window
// changed size, or the program was continued.
bool take_redraw();
// Whether the program was continued since the last call: the terminal's
// output modes are the main loop's to set again.
bool take_continue();

// Standard output's writer, for as long as it lives: the handlers leave the
// output to it.
class OutputWriterScope {
 public:
  OutputWriterScope();
  ~OutputWriterScope();
  OutputWriterScope(const OutputWriterScope&) = delete;
  OutputWriterScope& operator=(const OutputWriterScope&) = delete;
};
// Async-signal-safe: whether the writer is at work (the queue is its own).
bool output_writer_busy();
// Whether a handler noted an end or a stop for the writer.
bool signal_noted_for_writer();
// For the writer, between two writes: ends the program by the noted signal,
// or stops it and returns once it is continued. True when the terminal was
// given back meanwhile, so that the rest of what the writer held is stale
// (the continue repaints the whole screen).
bool act_on_noted_signal();
// The writer waits for room on standard output until there is room (the
// poll's events) or a handler has noted something for it (no events).
// Nothing when the writer is to give up: the program ends once its print
// job is done, and the output took nothing for a while.
std::optional<short> wait_for_output_room();

// While a print job is open, or a record goes to a device or a file, an
// ending signal (any but a crash) does not end the program at once: the
// printer finishes the job or the record with what it was sent when it sees
// the signal pending, and then ends the program by it. A program that does
// not come to that within a few seconds is ended as by any signal, with a
// line on standard error that the printout was lost.
void defer_ending_signals(bool defer);
// The deferred signal, 0 when none came.
int pending_ending_signal();
// How long a write the program still finishes before such an end may wait
// for its output to take more: a terminal or printer that takes nothing for
// that long has stopped, and is given up.
inline constexpr int end_grace_ms = 250;
// Ends the process by the signal's default action, the terminal given back
// first without waiting for a terminal that has stopped reading.
[[noreturn]] void die_by_signal(int signal_number);

// For an end with no memory left to do more: the terminal given back as at
// a signal end, `line` on standard error, and the exit with `status`.
[[noreturn]] void exit_at_once(std::string_view line, int status);

}  // namespace zem::host
