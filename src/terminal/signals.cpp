#include "terminal/signals.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "terminal/clock.h"
#include "terminal/output.h"

namespace zem::host {

namespace {

// Only plain data: a handler may run at any point of the program.
SignalHooks hooks;
volatile std::sig_atomic_t redraw_wanted = 0;
volatile std::sig_atomic_t continued = 0;
// Written by the SIGWINCH and SIGCONT handlers, so that a wait for a key
// wakes up even when the signal lands just before the wait begins.
int wakeup_pipe[2] = {-1, -1};

// Standard output's writer is at work: its write position is its own.
volatile std::sig_atomic_t writer_busy = 0;
// What a handler left for the writer: an ending signal, or a stop.
volatile std::sig_atomic_t noted_end = 0;
volatile std::sig_atomic_t noted_stop = 0;

// Standard output's and error's file status flags at start: a handler makes
// them non-blocking so that no write of its own, and none of the writer's
// that a signal interrupts, waits for a terminal that has stopped reading.
// The descriptions are shared with the shell, so every give-back puts the
// flags back.
int output_flags_at_start = -1;
int error_flags_at_start = -1;

// An ending signal while a print job or a printed record is open: noted,
// then acted on by the program once the job or record is finished; the
// alarm ends a program that never gets there.
volatile std::sig_atomic_t deferring_ending = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t job_abandoned = 0;
constexpr unsigned deferred_grace_seconds = 5;
constexpr std::string_view printout_lost = "zem: ended by a signal while printing: the print job was not finished\n";

// What the program does with each signal it handles. Not here: KILL and
// STOP, which no handler can take; PIPE, ignored for the run (a closed
// output shows up as a failing write); and those whose default is to do
// nothing (CHLD, URG) or to stop (TTIN, TTOU).
enum class Role {
  end,     // ends the program, after a print job's record; left ignored when ignored at start (nohup)
  crash,   // ends it at once, on the alternate stack: the program's state is in doubt
  stop,    // SIGTSTP: gives the terminal back, then stops
  resume,  // SIGCONT: takes the terminal again
  resize,  // SIGWINCH, when the screen is drawn: a repaint
  grace,   // SIGALRM: the end of the wait for a print job, or an end like any other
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
    {SIGTERM, Role::end},    {SIGHUP, Role::end},      {SIGQUIT, Role::end},   {SIGINT, Role::end},
    {SIGUSR1, Role::end},    {SIGUSR2, Role::end},     {SIGPROF, Role::end},   {SIGVTALRM, Role::end},
    {SIGXCPU, Role::end},    {SIGXFSZ, Role::end},     {SIGIO, Role::end},
#ifdef SIGPWR
    {SIGPWR, Role::end},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Role::end},
#endif
    {SIGSEGV, Role::crash},  {SIGBUS, Role::crash},    {SIGFPE, Role::crash},  {SIGILL, Role::crash},
    {SIGABRT, Role::crash},  {SIGTRAP, Role::crash},   {SIGSYS, Role::crash},  {SIGTSTP, Role::stop},
    {SIGCONT, Role::resume}, {SIGWINCH, Role::resize}, {SIGALRM, Role::grace},
};
// The dispositions found at start, by signal number.
struct sigaction previous[NSIG];
bool installed[NSIG] = {};

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char alternate_stack[64 * 1024];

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

void wake_the_wait() {
  if (wakeup_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(wakeup_pipe[1], "", 1);  // a full pipe already wakes the wait
  }
}

// A line for the user on standard error, if it takes it soon.
void say_on_error(std::string_view line) { write_without_waiting(STDERR_FILENO, line, end_grace_ms); }

// The terminal as found, on descriptors that do not wait; their own flags
// back last.
bool give_back() {
  make_outputs_nonblocking();
  const bool screen = hooks.give_back != nullptr && hooks.give_back();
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

// Handlers end the program through the two functions below, and neither is
// noreturn on purpose: before a call that does not return, a sanitizer
// runtime does bookkeeping of its own (it unpoisons the stack, reading
// /proc and allocating), which in a handler may wait for a lock that the
// interrupted code holds, for ever.
void raise_with_default_action(int signal_number) {
  deliver_by_default_action(signal_number);
  // A signal whose default is to be ignored: the end is still an end.
  ::kill(::getpid(), SIGKILL);
}

// The end of an ending signal: the terminal given back, the printout lost
// when a job was left (said after the give-back: on the screen the line
// then ends as the terminal's own modes end it), the signal's own end.
void end_now(int signal_number) {
  give_back();
  if (job_abandoned) {
    make_outputs_nonblocking();
    say_on_error(printout_lost);
    restore_output_flags();
  }
  raise_with_default_action(signal_number);
}

void take_again_after_stop() {
  if (hooks.take_again != nullptr) hooks.take_again();
  continued = 1;
  redraw_wanted = 1;
  wake_the_wait();
}

// A stop from outside: the terminal as at an end, then the stop itself, by
// the signal's default action; the handled signals are blocked meanwhile.
// True when a screen was given back.
bool stop_now() {
  const bool screen = give_back();
  struct sigaction ours;
  ::sigaction(SIGTSTP, nullptr, &ours);
  deliver_by_default_action(SIGTSTP);  // the process stops here
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Continued: the SIGCONT waits, blocked, and its handler takes the
  // terminal as the mask is lifted. Never stopped (the kernel does not stop
  // a process group that no shell could continue, an orphaned one): taken
  // here.
  sigset_t pending;
  if (::sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) take_again_after_stop();
  // A deferred end still waits for the print job: its writer must not wait.
  if (deferred_signal != 0) make_outputs_nonblocking();
  return screen;
}

// A handler may find standard output's writer at work: then it leaves the
// signal to the writer, whose next write does not wait.
bool leave_to_writer(volatile std::sig_atomic_t& note, int value) {
  if (!writer_busy) return false;
  note = value;
  make_outputs_nonblocking();
  return true;
}

void on_requested_end(int signal_number) {
  const int saved_errno = errno;
  if (deferring_ending) {
    if (deferred_signal == 0) {
      deferred_signal = signal_number;
      ::alarm(deferred_grace_seconds);
    }
    // The writer gives up on a terminal that has stopped reading, so that
    // the program gets to finish the job.
    make_outputs_nonblocking();
    errno = saved_errno;
    return;
  }
  if (!leave_to_writer(noted_end, signal_number)) end_now(signal_number);
  errno = saved_errno;
}

// The program did not come to finish its job in time: end as any signal would.
void on_grace_over(int signal_number) {
  // An alarm from outside, with no end waiting, is an end like any other.
  if (deferred_signal == 0) {
    on_requested_end(signal_number);
    return;
  }
  const int saved_errno = errno;
  job_abandoned = 1;
  if (!leave_to_writer(noted_end, deferred_signal)) end_now(deferred_signal);
  errno = saved_errno;
}

// A crash cannot wait for the writer: what it had queued stays unsent if
// the crash came inside it.
void on_crash(int signal_number) {
  give_back();
  raise_with_default_action(signal_number);
}

void on_stop(int) {
  const int saved_errno = errno;
  if (!leave_to_writer(noted_stop, 1)) stop_now();
  errno = saved_errno;
}

// SIGCONT, after any stop (also one the program could not see coming, such
// as SIGSTOP): the input modes of the run at once; the output's are set and
// the whole screen repainted by the main loop at its next operation, or at
// once while a key is awaited.
void on_continue(int) {
  const int saved_errno = errno;
  take_again_after_stop();
  errno = saved_errno;
}

void on_resize(int) {
  const int saved_errno = errno;
  redraw_wanted = 1;
  wake_the_wait();
  errno = saved_errno;
}

bool ignored_at_start(int signal_number) {
  struct sigaction current = {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Every handler runs with the handled signals blocked. SA_RESTART: a write
// the handler left to the writer is made non-blocking, so a restarted one
// returns at once.
void install(int signal_number, void (*handler)(int), int flags) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_flags = flags;
  sigfillset(&act.sa_mask);
  installed[signal_number] = ::sigaction(signal_number, &act, &previous[signal_number]) == 0;
}

// Every signal of the table, and the real-time ones.
sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& signal : handled) sigaddset(&set, signal.number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
  return set;
}

// The handled signals blocked for as long as it lives, as they are in a
// handler; those that came meanwhile arrive as it ends.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = handled_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  // The mask from before, for a wait that lets the signals in.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

}  // namespace

void install_signal_handlers(SignalHooks given, bool watch_resizes) {
  hooks = given;
  output_flags_at_start = ::fcntl(STDOUT_FILENO, F_GETFL);
  error_flags_at_start = ::fcntl(STDERR_FILENO, F_GETFL);

  stack_t stack = {};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  const auto install_end = [](int signal_number) {
    if (!ignored_at_start(signal_number)) install(signal_number, on_requested_end, SA_RESTART | SA_ONSTACK);
  };
  const bool stops = !ignored_at_start(SIGTSTP);
  if (watch_resizes && ::pipe2(wakeup_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wakeup_pipe[0] = wakeup_pipe[1] = -1;
  for (const auto [signal_number, role] : handled) {
    switch (role) {
      case Role::end: install_end(signal_number); break;
      case Role::crash: install(signal_number, on_crash, SA_ONSTACK); break;
      case Role::grace: install(signal_number, on_grace_over, SA_RESTART | SA_ONSTACK); break;
      case Role::resize:
        if (watch_resizes) install(signal_number, on_resize, SA_RESTART);
        break;
      case Role::stop:
        if (stops) install(signal_number, on_stop, SA_RESTART);
        break;
      case Role::resume:
        if (stops) install(signal_number, on_continue, SA_RESTART);
        break;
    }
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) install_end(signal_number);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void remove_signal_handlers(void (*last)()) {
  const HeldSignals held;
  if (last != nullptr) last();
  ::alarm(0);
  // The shell's terminal blocking again, whatever a handler left.
  restore_output_flags();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (installed[signal_number]) ::sigaction(signal_number, &previous[signal_number], nullptr);
    installed[signal_number] = false;
  }
  for (int& fd : wakeup_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  hooks = {};
}

int signal_wakeup_fd() { return wakeup_pipe[0]; }

bool take_redraw() {
  if (!redraw_wanted) return false;
  redraw_wanted = 0;
  return true;
}

bool take_continue() {
  if (!continued) return false;
  continued = 0;
  return true;
}

bool output_writer_busy() { return writer_busy != 0; }

OutputWriterScope::OutputWriterScope() { writer_busy = 1; }

OutputWriterScope::~OutputWriterScope() {
  writer_busy = 0;
  // A note left during the last write, which went out whole all the same; a
  // signal from now on is the handler's own.
  if (signal_noted_for_writer()) act_on_noted_signal();
}

bool signal_noted_for_writer() { return noted_end != 0 || noted_stop != 0; }

bool act_on_noted_signal() {
  // As in a handler: the other handled signals wait until this is done, and
  // the give-back may send what is queued, since the writer is between writes.
  const HeldSignals held;
  const std::sig_atomic_t busy = writer_busy;
  writer_busy = 0;
  if (noted_end != 0) end_now(noted_end);
  bool given_back = false;
  if (noted_stop != 0) {
    noted_stop = 0;
    given_back = stop_now();
  }
  writer_busy = busy;
  return given_back;
}

std::optional<short> wait_for_output_room() {
  pollfd room{STDOUT_FILENO, POLLOUT, 0};
  if (deferred_signal != 0) {
    // The program is to end once its print job is done: an output that does
    // not take the bytes soon is not waited for.
    const long long give_up = monotonic_milliseconds() + end_grace_ms;
    for (;;) {
      const long long left = give_up - monotonic_milliseconds();
      if (left <= 0) return std::nullopt;
      const int ready = ::poll(&room, 1, static_cast<int>(left));
      if (ready > 0) return room.revents;
      // A signal (a resize, say) is no sign of a terminal that stopped reading.
      if (ready == 0 || errno != EINTR || signal_noted_for_writer()) return std::nullopt;
    }
  }
  // The handled signals arrive only inside the wait, so none can land
  // between the look at the notes and the wait, unseen until room comes.
  const HeldSignals held;
  if (!signal_noted_for_writer() && deferred_signal == 0 && ::ppoll(&room, 1, nullptr, &held.before()) <= 0) {
    room.revents = 0;
  }
  return room.revents;
}

// The grace alarm is set only with a deferred signal, which stays until the
// end: with none there is no alarm to take back (a call per printed record).
void defer_ending_signals(bool defer) { deferring_ending = defer ? 1 : 0; }

int pending_ending_signal() { return deferred_signal; }

void exit_at_once(std::string_view line, int status) {
  const HeldSignals held;
  give_back();
  make_outputs_nonblocking();
  say_on_error(line);
  restore_output_flags();
  ::_exit(status);
}

void die_by_signal(int signal_number) {
  ::alarm(0);
  const HeldSignals held;
  end_now(signal_number);
  ::_exit(128 + signal_number);  // not reached: the signal ends the process
}

}  // namespace zem::host
