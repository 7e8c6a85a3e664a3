#pragma once
// The signals the program handles, and the one wait where it takes them.
//
// A handler only records that its signal came. The handled signals are
// blocked for the whole run except inside wait_for, whose ppoll lets them
// in; every blocking point of the program waits there, and the program acts
// on what came as the wait returns, in its own context: an ending signal
// gives the terminal back and ends the program by that signal; a stop gives
// the terminal back, stops, and takes the terminal again once continued; a
// resize or a continue has the screen drawn afresh. So no handler ever
// comes between two steps of the program. A crash is the exception: its
// handler gives the terminal back itself, on a stack of its own, and ends
// the program at once.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace zem::host {

// What the give-back at an end, a stop or a crash and the continue do to
// the terminal, supplied by the terminal session. Both async-signal-safe;
// neither waits long.
struct SignalHooks {
  // The terminal as found; true when the output is a screen the program
  // draws, which it repaints whole after a continue.
  bool (*restore_terminal)() = nullptr;
  // The run's input modes again after a continue.
  void (*resume_terminal)() = nullptr;
};

// Installs the handlers and blocks the signals they handle: every signal
// whose default action ends the process (all but SIGKILL and SIGSTOP, the
// real-time ones too) ends the program by that signal, the terminal and a
// terminal printer given back first (those ignored at start stay ignored:
// nohup); crashes do so from their handler, on a stack of their own so that
// a stack overflow still gives the terminal back; SIGTSTP from outside gives
// the terminal back and stops; SIGCONT takes it again; SIGWINCH (with
// `watch_resizes`) asks for a repaint. SIGPIPE is ignored for the rest of
// the run: a closed output shows up as a failing write. Standard output and
// error are non-blocking for the run, so that no write waits anywhere but
// in wait_for; every end and stop gives the shell their flags back.
void install_signal_handlers(SignalHooks hooks, bool watch_resizes);
// The dispositions, the signal mask and the outputs' flags found at start
// again. `last` (the terminal's modes given back) runs first, before a
// signal can come in; one that is still to come then meets the old
// disposition.
void remove_signal_handlers(void (*last)() = nullptr);

using WaitClock = std::chrono::steady_clock;
inline constexpr WaitClock::time_point no_deadline = WaitClock::time_point::max();

// A descriptor to wait for, with poll's events (POLLIN, POLLOUT) and what
// came of them.
struct Watched {
  int fd = -1;
  short events = 0;
  short revents = 0;
};

enum class Woken {
  ready,      // a watched descriptor is ready: see its revents
  timed_out,  // the deadline passed
  signalled,  // a signal was taken: a resize, or an ending signal that waits for a printout
  continued,  // the program was continued after a stop: the terminal was taken again, its
              // screen is drawn afresh, and what was on its way to it is stale
};

enum class Signals {
  taken,  // the handled signals come in and are acted on
  held,   // they stay blocked: for the give-back itself (async-signal-safe)
};

// The program's one wait: until one of `watched` is ready, the deadline
// passes, or a handled signal comes. What came is acted on before it
// returns (an ending signal that nothing waits for ends the program here),
// and so is an ending signal taken before once the printout it waited for is
// done. Every blocking point of the program waits here: the wait for a key
// (terminal and redirected keyboards), every write to standard output or
// error and to a printer device or file (each non-blocking, waited on for
// room), the screen's pauses, the printers' retries.
//
// What cannot wait here: a read of the directory file (a regular file
// cannot be polled, and one on a file system such as FUSE can hang) and the
// terminal's drain before its modes change (tcsetattr TCSADRAIN) run with
// the signals let in (with_signals_let_in), so that a signal interrupts them;
// libcups waits in a poll of its own, a tenth of a second at a time, and
// calls back in between (may_go_on_waiting), which takes the signals as
// this wait does; only its connect to the scheduler is bounded by its own
// wait, 2 s. The give-back's own writes wait with the signals held, at most
// a moment each.
Woken wait_for(std::span<Watched> watched, WaitClock::time_point deadline = no_deadline,
               Signals signals = Signals::taken);
inline Woken wait_for(Watched& watched, WaitClock::time_point deadline = no_deadline) {
  return wait_for(std::span<Watched>(&watched, 1), deadline);
}

// For a library that waits in a poll of its own and calls back while it
// waits (libcups): takes what came, as wait_for does. False once an ending
// signal has waited its grace for the printout: the library is to give up,
// and the end says that the print job was not finished.
bool may_go_on_waiting();

// The two halves of with_signals_let_in: false when a signal came as the
// window opened.
bool open_signal_window();
void close_signal_window();
// Runs `call`, one system call that may block but cannot be polled, with the
// handled signals let in, so that a signal interrupts it (EINTR, or a short
// count); what came is then taken as wait_for takes it. A signal that comes
// as the window opens skips the call: -1 with EINTR; one that comes in the
// instant between that look and the call's start is taken when the call
// returns (no system call opens the mask and reads at once, as ppoll does
// for a poll). errno is the call's.
template <typename Call>
auto with_signals_let_in(Call call) -> decltype(call()) {
  if (!open_signal_window()) {
    close_signal_window();
    errno = EINTR;
    return -1;
  }
  const auto result = call();
  const int error = errno;
  close_signal_window();
  errno = error;
  return result;
}

// While a print job is open, or a record goes to a device or a file, an
// ending signal (any but a crash) does not end the program at its wait:
// the printer finishes the job or the record with what it was sent, within
// its bound, and then ends the program by it (pending_ending_signal); a wait
// for a key ends it at once, as does the next read of the directory file.
// No wait for an output lasts past the printout's grace, a few seconds; a
// print job that libcups has not finished by then is given up, and the end
// says so on standard error. Nests.
void defer_ending_signals(bool defer);
// The ending signal that waits for a printout, 0 when none came.
int pending_ending_signal();
// How long a wait the program still finishes before such an end may last
// for its output to take more: a terminal or printer that takes nothing for
// that long has stopped, and is given up; never past the printout's grace.
inline constexpr std::chrono::milliseconds end_grace{250};
WaitClock::time_point end_grace_deadline();
// Ends the process by the signal's default action, the terminal given back
// first without waiting for a terminal that has stopped reading.
[[noreturn]] void die_by_signal(int signal_number);

// For an end with no memory left to do more: the terminal given back as at
// a signal end, the error's line on standard error, and the exit with the
// error number.
[[noreturn]] void exit_at_once(int error);

// Whether the screen must be drawn afresh since the last call: the window
// changed size, or the program was continued.
bool take_redraw();
// Whether the program was continued since the last call: the terminal's
// output modes are the main loop's to set again.
bool take_continue();

}  // namespace zem::host
