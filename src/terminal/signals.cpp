#include "terminal/signals.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "errors/program_end.h"
#include "terminal/clock.h"
#include "terminal/output.h"

namespace zem::host {

namespace {

// What the program does with each signal it handles. Not here: KILL and
// STOP, which no handler can take; PIPE, ignored for the run (a closed
// output shows up as a failing write); and those whose default is to do
// nothing (CHLD, URG) or to stop (TTIN, TTOU).
enum class Role {
  end,     // ends the program, after a printout; left ignored when ignored at start (nohup)
  crash,   // ends it at once, from the handler, on the alternate stack: the program's state is in doubt
  stop,    // SIGTSTP: gives the terminal back, then stops
  resume,  // SIGCONT: takes the terminal again
  resize,  // SIGWINCH, when the screen is drawn: a repaint
};
struct HandledSignal {
  int number;
  Role role;
};
// Every signal whose default action ends the process, with the real-time
// ones (SIGRTMIN to SIGRTMAX, whose numbers are known only at run time, so
// not in the table): each gives the terminal and a terminal printer back
// first.
constexpr HandledSignal handled[] = {
    {SIGTERM, Role::end},    {SIGHUP, Role::end},      {SIGQUIT, Role::end},  {SIGINT, Role::end},
    {SIGUSR1, Role::end},    {SIGUSR2, Role::end},     {SIGPROF, Role::end},  {SIGVTALRM, Role::end},
    {SIGXCPU, Role::end},    {SIGXFSZ, Role::end},     {SIGIO, Role::end},    {SIGALRM, Role::end},
#ifdef SIGPWR
    {SIGPWR, Role::end},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Role::end},
#endif
    {SIGSEGV, Role::crash},  {SIGBUS, Role::crash},    {SIGFPE, Role::crash}, {SIGILL, Role::crash},
    {SIGABRT, Role::crash},  {SIGTRAP, Role::crash},   {SIGSYS, Role::crash}, {SIGTSTP, Role::stop},
    {SIGCONT, Role::resume}, {SIGWINCH, Role::resize},
};
// The dispositions found at start, by signal number.
struct sigaction previous[NSIG];
bool installed[NSIG] = {};

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char alternate_stack[64 * 1024];

// What the handlers record, and all they do: each is read and cleared by
// the program with the signals blocked (take_arrived), so no handler runs
// meanwhile.
volatile std::sig_atomic_t arrived_end = 0;  // the first ending signal's number
volatile std::sig_atomic_t arrived_stop = 0;
volatile std::sig_atomic_t arrived_continue = 0;
volatile std::sig_atomic_t arrived_resize = 0;

// The rest is the program's own, looked at only with the signals blocked.
SignalHooks hooks;
bool running = false;  // the handlers are installed, their signals blocked
sigset_t blocked;      // the signals the handlers take, blocked outside the wait
sigset_t wait_mask;    // the mask inside the wait: the one found at start
sigset_t takeable;     // those of them that the wait lets in
// Standard output's and error's file status flags at start. The
// descriptions are shared with the shell, so every give-back puts the flags
// back.
int output_flags_at_start = -1;
int error_flags_at_start = -1;
bool redraw_wanted = false;
bool continued = false;
// An ending signal taken while a printout is open, which ends the program
// once it is done; a printout that is not done by the deadline is given up.
int ending_signal = 0;
int printouts_open = 0;
WaitClock::time_point printout_deadline = no_deadline;
bool printout_given_up = false;
constexpr std::chrono::seconds printout_grace{5};
constexpr std::string_view printout_lost = "ended by a signal while printing: the print job was not finished\n";

void make_nonblocking(int fd, int flags_at_start) {
  if (flags_at_start >= 0) ::fcntl(fd, F_SETFL, flags_at_start | O_NONBLOCK);
}

void make_outputs_nonblocking() {
  make_nonblocking(STDOUT_FILENO, output_flags_at_start);
  make_nonblocking(STDERR_FILENO, error_flags_at_start);
}

void restore_output_flags() {
  if (error_flags_at_start >= 0) ::fcntl(STDERR_FILENO, F_SETFL, error_flags_at_start);
  if (output_flags_at_start >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, output_flags_at_start);
}

// The terminal as found, the outputs non-blocking while it is given back
// (the run has them so), the shell's flags last. Async-signal-safe.
bool restore_terminal_now() {
  const bool screen = hooks.restore_terminal != nullptr && hooks.restore_terminal();
  restore_output_flags();
  return screen;
}

// The signal's default action, now, whatever blocks it; returns only when
// that action does not end the process (a stop, once continued).
void deliver_by_default_action(int signal_number) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t deliver;
  sigemptyset(&deliver);
  sigaddset(&deliver, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &deliver, nullptr);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_BLOCK, &deliver, nullptr);
}

// The end of an ending signal: the terminal given back, the printout lost
// when one was given up (said after the give-back: on the screen the line
// then ends as the terminal's own modes end it), the signal's own end.
[[noreturn]] void end_now(int signal_number) {
  restore_terminal_now();
  if (printout_given_up) {
    make_outputs_nonblocking();
    write_without_waiting(STDERR_FILENO, message_prefix, end_grace);
    write_without_waiting(STDERR_FILENO, printout_lost, end_grace);
    restore_output_flags();
  }
  deliver_by_default_action(signal_number);
  // A signal whose default is to be ignored: the end is still an end.
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + signal_number);
}

void resume_after_stop() {
  if (hooks.resume_terminal != nullptr) hooks.resume_terminal();
  make_outputs_nonblocking();
  continued = true;
  redraw_wanted = true;
}

// A stop from outside: the terminal as at an end, then the stop itself, by
// the signal's default action. Continued, or never stopped (the kernel does
// not stop a process group that no shell could continue, an orphaned one):
// the terminal is taken again, once; the stop's SIGCONT is that continue.
void stop_now() {
  restore_terminal_now();
  struct sigaction ours;
  ::sigaction(SIGTSTP, nullptr, &ours);
  deliver_by_default_action(SIGTSTP);  // the process stops here
  ::sigaction(SIGTSTP, &ours, nullptr);
  sigset_t resume;
  sigemptyset(&resume);
  sigaddset(&resume, SIGCONT);
  const timespec now{};
  while (::sigtimedwait(&resume, nullptr, &now) == SIGCONT) {
  }
  arrived_continue = 0;
  resume_after_stop();
}

// What the handlers recorded, acted on; with the signals blocked. An ending
// signal ends the program here unless a printout is open (then it waits
// for the printout, and ends the program at the first wait after it). What
// the waiting caller must know: nothing came, a signal was taken, or the
// program was continued.
std::optional<Woken> take_arrived() {
  if (!running) return std::nullopt;
  bool taken = false;
  bool resumed = false;
  if (arrived_end != 0) {
    if (ending_signal == 0) {
      ending_signal = arrived_end;
      printout_deadline = WaitClock::now() + printout_grace;
    }
    arrived_end = 0;
    taken = true;
  }
  if (ending_signal != 0 && printouts_open == 0) end_now(ending_signal);
  if (arrived_stop != 0) {
    arrived_stop = 0;
    stop_now();
    resumed = true;
  }
  if (arrived_continue != 0) {
    // After a stop the program could not see coming (SIGSTOP).
    arrived_continue = 0;
    resume_after_stop();
    resumed = true;
  }
  if (arrived_resize != 0) {
    arrived_resize = 0;
    redraw_wanted = true;
    taken = true;
  }
  if (resumed) return Woken::continued;
  if (taken) return Woken::signalled;
  return std::nullopt;
}

void on_end(int signal_number) {
  if (arrived_end == 0) arrived_end = signal_number;
}
void on_stop(int) { arrived_stop = 1; }
void on_continue(int) { arrived_continue = 1; }
void on_resize(int) { arrived_resize = 1; }

// The one handler that does more than record: after a crash the program
// cannot be trusted to reach its wait. Ends the program through a function
// that is not noreturn on purpose: before a call that does not return, a
// sanitizer runtime does bookkeeping of its own (it unpoisons the stack,
// reading /proc and allocating), which in a handler may wait for a lock that
// the interrupted code holds, for ever.
void on_crash(int signal_number) {
  restore_terminal_now();
  deliver_by_default_action(signal_number);
}

bool ignored_at_start(int signal_number) {
  struct sigaction current = {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Every handler runs with the handled signals blocked. No SA_RESTART: a
// call made with the signals let in (with_signals_let_in) is to come back
// when one comes.
void install(int signal_number, void (*handler)(int), int flags = 0) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_flags = flags;
  sigfillset(&act.sa_mask);
  installed[signal_number] = ::sigaction(signal_number, &act, &previous[signal_number]) == 0;
}

// Every signal of the table but the crashes (which come from the program's
// own steps, and cannot wait), and the real-time ones.
sigset_t waiting_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& signal : handled) {
    if (signal.role != Role::crash) sigaddset(&set, signal.number);
  }
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
  return set;
}

// Whether a signal the wait lets in is pending.
bool signal_waiting() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  sigandset(&pending, &pending, &takeable);
  return sigisemptyset(&pending) == 0;
}

timespec time_left(WaitClock::time_point deadline) {
  const auto left = std::max(deadline - WaitClock::now(), WaitClock::duration::zero());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

void install_signal_handlers(SignalHooks given, bool watch_resizes) {
  hooks = given;
  output_flags_at_start = ::fcntl(STDOUT_FILENO, F_GETFL);
  error_flags_at_start = ::fcntl(STDERR_FILENO, F_GETFL);

  stack_t stack = {};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  // Blocked before any handler is there: from now on they come in only at the wait.
  blocked = waiting_signals();
  sigemptyset(&takeable);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &wait_mask);
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&blocked, number) == 1 && sigismember(&wait_mask, number) != 1) sigaddset(&takeable, number);
  }

  const auto install_end = [](int signal_number) {
    if (!ignored_at_start(signal_number)) install(signal_number, on_end);
  };
  const bool stops = !ignored_at_start(SIGTSTP);
  for (const auto [signal_number, role] : handled) {
    switch (role) {
      case Role::end: install_end(signal_number); break;
      case Role::crash: install(signal_number, on_crash, SA_ONSTACK); break;
      case Role::resize:
        if (watch_resizes) install(signal_number, on_resize);
        break;
      case Role::stop:
        if (stops) install(signal_number, on_stop);
        break;
      case Role::resume:
        if (stops) install(signal_number, on_continue);
        break;
    }
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) install_end(signal_number);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  make_outputs_nonblocking();
  running = true;
}

void remove_signal_handlers(void (*last)()) {
  if (!running) return;
  if (last != nullptr) last();
  // The shell's terminal blocking again.
  restore_output_flags();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (installed[signal_number]) ::sigaction(signal_number, &previous[signal_number], nullptr);
    installed[signal_number] = false;
  }
  running = false;
  hooks = {};
  ::pthread_sigmask(SIG_SETMASK, &wait_mask, nullptr);
}

Woken wait_for(std::span<Watched> watched, WaitClock::time_point deadline, Signals signals) {
  constexpr std::size_t most = 4;
  pollfd fds[most] = {};
  const std::size_t count = std::min(watched.size(), most);
  for (std::size_t i = 0; i < count; ++i) {
    fds[i] = pollfd{watched[i].fd, watched[i].events, 0};
    watched[i].revents = 0;
  }
  const bool take = signals == Signals::taken && running;
  for (;;) {
    if (take) {
      if (const std::optional<Woken> woken = take_arrived()) return *woken;
    }
    timespec left{};
    if (deadline != no_deadline) left = time_left(deadline);
    const int ready = ::ppoll(fds, count, deadline == no_deadline ? nullptr : &left, take ? &wait_mask : nullptr);
    if (ready > 0) {
      for (std::size_t i = 0; i < count; ++i) watched[i].revents = fds[i].revents;
      // A poll that finds a descriptor ready lets no signal in: one that
      // came meanwhile is let in now, so that a descriptor that is always
      // ready (a hung-up terminal, a stream of keys) cannot keep it out.
      if (take && signal_waiting()) {
        const timespec now{};
        ::ppoll(nullptr, 0, &now, &wait_mask);
        if (take_arrived() == Woken::continued) return Woken::continued;
      }
      return Woken::ready;
    }
    if (ready == 0) return Woken::timed_out;
    if (errno == EINTR) {
      // A handler of ours recorded what came: taken at the top. Another
      // one's (the program's own are not installed) is news for the caller.
      if (take || signals == Signals::held) continue;
      return Woken::signalled;
    }
    // No room for the poll: shown as an error on each descriptor, so that
    // no caller waits on.
    for (std::size_t i = 0; i < count; ++i) watched[i].revents = POLLERR;
    return Woken::ready;
  }
}

bool may_go_on_waiting() {
  wait_for({}, WaitClock::now());
  if (ending_signal != 0 && WaitClock::now() >= printout_deadline) {
    printout_given_up = true;
    return false;
  }
  return true;
}

bool open_signal_window() {
  if (!running) return true;
  ::pthread_sigmask(SIG_SETMASK, &wait_mask, nullptr);
  return arrived_end == 0 && arrived_stop == 0 && arrived_continue == 0 && arrived_resize == 0;
}

void close_signal_window() {
  if (!running) return;
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  take_arrived();
}

void defer_ending_signals(bool defer) { printouts_open = std::max(0, printouts_open + (defer ? 1 : -1)); }

int pending_ending_signal() { return ending_signal; }

WaitClock::time_point end_grace_deadline() { return std::min(WaitClock::now() + end_grace, printout_deadline); }

void die_by_signal(int signal_number) { end_now(signal_number); }

void exit_at_once(int error) {
  restore_terminal_now();
  make_outputs_nonblocking();
  // Piece by piece: there may be no memory to join them.
  for (std::string_view piece : {message_prefix, error_message(error), std::string_view("\n")})
    write_without_waiting(STDERR_FILENO, piece, end_grace);
  restore_output_flags();
  ::_exit(error);
}

bool take_redraw() { return std::exchange(redraw_wanted, false); }

bool take_continue() { return std::exchange(continued, false); }

}  // namespace zem::host
