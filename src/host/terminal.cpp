#include "host/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "host/output.h"

namespace zem::host {

namespace {

// What the signal handlers need, set up before they are installed. Only
// plain data: a handler may run at any point of the program.
struct termios saved_modes;
struct termios running_modes;
volatile std::sig_atomic_t modes_saved = 0;
volatile std::sig_atomic_t output_needs_restore = 0;
volatile std::sig_atomic_t window_resized = 0;
// Written by the SIGWINCH and SIGCONT handlers, so that a wait for a key
// wakes up even when the signal lands just before the wait begins.
int resize_pipe[2] = {-1, -1};

// CAN first: a signal may land in the middle of an escape sequence, and CAN
// makes the terminal drop it. The scrolling region is reset between a
// cursor save and restore, so the cursor stays below the last output; the
// rows below the grid are erased there too, in default colours, so that the
// shell goes on on the terminal's own background.
constexpr std::string_view restore_start = "\x18" "\x1b" "7" "\x1b[r";
constexpr std::string_view restore_cursor = "\x1b" "8";
constexpr std::string_view restore_end =
    "\x1b[0m"
    "\x1b[?25h"
    "\x1b[?7h";
// Where terminfo has no way to give the shape back: the terminal's default
// (which xterm, urxvt and mlterm take as a blinking block).
constexpr std::string_view default_cursor_shape = "\x1b[0 q";

constexpr std::string_view autowrap_off = "\x1b[?7l";

// A sequence the handlers may send, rewritten by the program while they
// could run: its length is 0 while the bytes change, so no handler ever
// sends a torn one.
struct SignalSafeBytes {
  char bytes[32];
  volatile std::sig_atomic_t length = 0;

  // A sequence longer than the room is none: a cut one would be another.
  void set(std::string_view text) {
    length = 0;
    if (text.size() > sizeof bytes) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    text.copy(bytes, text.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    length = static_cast<std::sig_atomic_t>(text.size());
  }
  void write_to(int fd) const {
    if (length > 0) write_all(fd, std::string_view(bytes, static_cast<std::size_t>(length)));
  }
};

// Erases the rows below the grid (empty when the grid fills the terminal).
SignalSafeBytes erase_below_grid;
// terminfo's Se, set once before the handlers are installed.
SignalSafeBytes cursor_shape_reset;
volatile std::sig_atomic_t cursor_shape_changed = 0;

// The resize requests for the ends and stops, once the program has asked
// the terminal for another size: back to the size found, and again.
SignalSafeBytes size_back;
SignalSafeBytes size_again;

// Signals that end the program, and those of them a user may have chosen to
// ignore before starting it (nohup): those stay ignored.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
bool may_be_ignored(int signal_number) {
  return signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGQUIT || signal_number == SIGINT;
}

struct sigaction previous_ending[ending_signal_count];
bool ending_installed[ending_signal_count] = {};
struct sigaction previous_winch;
struct sigaction previous_stop;
struct sigaction previous_continue;
bool stop_installed = false;
bool handlers_installed = false;

// SIGTERM and SIGHUP while a print job is open: noted, then acted on by the
// program once the job is finished; the alarm ends a program that never gets there.
volatile std::sig_atomic_t deferring_ending = 0;
volatile std::sig_atomic_t deferred_signal = 0;
constexpr unsigned deferred_grace_seconds = 5;
constexpr std::string_view printout_lost = "zem: ended by a signal while printing: the print job was not finished\n";
struct sigaction previous_alarm;
bool alarm_installed = false;

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char alternate_stack[64 * 1024];

// The terminal as found: what the program had shown goes out first. `when`
// is TCSANOW in a signal handler, which must not wait for the output.
void give_terminal_back(int when) {
  emergency_flush();
  if (output_needs_restore) {
    write_all(STDOUT_FILENO, restore_start);
    erase_below_grid.write_to(STDOUT_FILENO);
    write_all(STDOUT_FILENO, restore_cursor);
    // After the erase: a terminal that shrinks back first would move the
    // grid's own last rows to where the erase goes.
    size_back.write_to(STDOUT_FILENO);
    write_all(STDOUT_FILENO, restore_end);
    // A shape the program never set is left alone.
    if (cursor_shape_changed) {
      if (cursor_shape_reset.length > 0) {
        cursor_shape_reset.write_to(STDOUT_FILENO);
      } else {
        write_all(STDOUT_FILENO, default_cursor_shape);
      }
    }
  }
  if (modes_saved) ::tcsetattr(STDIN_FILENO, when, &saved_modes);
}

// The terminal as the run has it: its modes, autowrap off, and the size the
// program asked for, if it asked.
void take_terminal(int when) {
  if (modes_saved) ::tcsetattr(STDIN_FILENO, when, &running_modes);
  if (output_needs_restore) {
    write_all(STDOUT_FILENO, autowrap_off);
    size_again.write_to(STDOUT_FILENO);
  }
}

void wake_the_wait() {
  if (resize_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(resize_pipe[1], "", 1);  // a full pipe already wakes the wait
  }
}

// The emergency restore, then the signal's default action (SA_RESETHAND has
// put it back; the raised signal is delivered as soon as the handler
// returns, a crash recurs at the faulting instruction).
void restore_and_reraise(int signal_number);

// A handler with its flags and nothing blocked while it runs.
struct sigaction action(void (*handler)(int), int flags = 0) {
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_flags = flags;
  sigemptyset(&act.sa_mask);
  return act;
}

struct sigaction ending_action() { return action(restore_and_reraise, SA_RESETHAND | SA_ONSTACK); }

void restore_and_reraise(int signal_number) {
  int saved_errno = errno;
  if (deferring_ending && (signal_number == SIGTERM || signal_number == SIGHUP)) {
    if (deferred_signal == 0) {
      deferred_signal = signal_number;
      ::alarm(deferred_grace_seconds);
    }
    // Still ours for a second signal; the program acts on the first.
    struct sigaction again = ending_action();
    ::sigaction(signal_number, &again, nullptr);
    wake_the_wait();
    errno = saved_errno;
    return;
  }
  give_terminal_back(TCSANOW);
  ::raise(signal_number);
  errno = saved_errno;
}

// Async-signal-safe: the signal's default action, now, whatever blocks it.
void raise_with_default_action(int signal_number) {
  struct sigaction fallback = action(SIG_DFL);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t deliver;
  sigemptyset(&deliver);
  sigaddset(&deliver, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &deliver, nullptr);
  ::raise(signal_number);
}

// The program did not come to finish its job in time: end as any signal would.
void end_deferred_signal(int) {
  write_all(STDERR_FILENO, printout_lost);
  give_terminal_back(TCSANOW);
  raise_with_default_action(deferred_signal);
}

void note_window_resize(int) {
  int saved_errno = errno;
  window_resized = 1;
  wake_the_wait();
  errno = saved_errno;
}

// SIGCONT, after any stop (also one the program could not see coming, such
// as SIGSTOP): the modes of the run again, and the whole screen repainted at
// the next operation, or at once while a key is awaited.
void resume_after_stop(int) {
  int saved_errno = errno;
  take_terminal(TCSANOW);
  window_resized = 1;
  wake_the_wait();
  errno = saved_errno;
}

// SIGTSTP from outside (kill -TSTP, a shell's suspend): the terminal as at
// an end, then the stop itself, by the signal's default action.
void stop_for_job_control(int) {
  int saved_errno = errno;
  give_terminal_back(TCSANOW);
  struct sigaction ours;
  ::sigaction(SIGTSTP, nullptr, &ours);
  raise_with_default_action(SIGTSTP);  // the process stops here
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Continued: the SIGCONT waits, blocked, and resumes the run as this
  // handler returns. Never stopped (the kernel does not stop a process group
  // that no shell could continue, an orphaned one): resumed here.
  sigset_t pending;
  if (::sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) resume_after_stop(SIGCONT);
  errno = saved_errno;
}

bool ignored_at_start(int signal_number) {
  struct sigaction current = {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install_handlers(bool output_is_terminal) {
  stack_t stack = {};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction ending = ending_action();
  for (int i = 0; i < ending_signal_count; ++i) {
    const int signal_number = ending_signals[i];
    if (may_be_ignored(signal_number) && ignored_at_start(signal_number)) continue;
    ending_installed[i] = ::sigaction(signal_number, &ending, &previous_ending[i]) == 0;
  }

  if (output_is_terminal) {
    if (::pipe2(resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) resize_pipe[0] = resize_pipe[1] = -1;
    struct sigaction resize = action(note_window_resize, SA_RESTART);
    ::sigaction(SIGWINCH, &resize, &previous_winch);
  }

  if (!ignored_at_start(SIGTSTP)) {
    struct sigaction stop = action(stop_for_job_control, SA_RESTART);
    sigaddset(&stop.sa_mask, SIGCONT);  // continued only once the stop is over
    struct sigaction resume = action(resume_after_stop, SA_RESTART);
    ::sigaction(SIGTSTP, &stop, &previous_stop);
    ::sigaction(SIGCONT, &resume, &previous_continue);
    stop_installed = true;
  }

  // A closed output must show up as a failing write, not end the program.
  struct sigaction ignore = action(SIG_IGN);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  handlers_installed = true;
}

void remove_handlers(bool output_is_terminal) {
  if (!handlers_installed) return;
  for (int i = 0; i < ending_signal_count; ++i) {
    if (ending_installed[i]) ::sigaction(ending_signals[i], &previous_ending[i], nullptr);
    ending_installed[i] = false;
  }
  if (alarm_installed) {
    ::sigaction(SIGALRM, &previous_alarm, nullptr);
    alarm_installed = false;
  }
  if (stop_installed) {
    ::sigaction(SIGTSTP, &previous_stop, nullptr);
    ::sigaction(SIGCONT, &previous_continue, nullptr);
    stop_installed = false;
  }
  if (output_is_terminal) {
    ::sigaction(SIGWINCH, &previous_winch, nullptr);
    for (int& fd : resize_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  handlers_installed = false;
}

struct termios raw_modes(struct termios modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// What the terminal shows goes up into its scrollback before the program
// clears it: a line feed on the bottom row for each row of the screen, with
// the whole screen the scrolling region.
void push_screen_into_scrollback() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return;
  std::string bytes = "\x1b[r\x1b[" + std::to_string(size.ws_row) + "H";
  bytes.append(size.ws_row, '\n');
  write_all(STDOUT_FILENO, bytes);
}

struct termios line_modes(struct termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  return modes;
}

}  // namespace

void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void note_resize_request(int found_rows, int found_columns, int asked_rows, int asked_columns) {
  auto request = [](int rows, int columns) {
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
  };
  if (found_rows < 1 || found_columns < 1) return;
  // The first size found is the one to give back, however often the program asks.
  if (size_back.length == 0) size_back.set(request(found_rows, found_columns));
  size_again.set(request(asked_rows, asked_columns));
}

void note_grid(int grid_rows, int terminal_rows) {
  if (grid_rows < 1 || terminal_rows <= grid_rows) {
    erase_below_grid.set("");
    return;
  }
  erase_below_grid.set("\x1b[" + std::to_string(grid_rows + 1) + "H\x1b[0m\x1b[J");
}

void note_cursor_shape_changed() { cursor_shape_changed = 1; }

TerminalSession::TerminalSession() {
  input_is_terminal_ = ::isatty(STDIN_FILENO) == 1;
  const bool output_is_a_terminal = ::isatty(STDOUT_FILENO) == 1;
  // A terminal that cannot put its cursor anywhere (TERM=dumb, an editor's
  // shell buffer) gets the program's text as a redirected output would.
  if (output_is_a_terminal) {
    const char* term = std::getenv("TERM");
    capabilities_ = terminal_capabilities(term != nullptr ? term : "");
    output_is_line_terminal_ = !capabilities_.addresses_cursor;
  }
  output_is_terminal_ = output_is_a_terminal && !output_is_line_terminal_;
  if (input_is_terminal_ || output_is_terminal_) charset_ = terminal_charset();

  if (input_is_terminal_ && ::tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
    // A line terminal keeps its own line editing and echo; only the signal
    // keys are off, so that Ctrl-C reaches line entry as the break key.
    running_modes = output_is_line_terminal_ ? line_modes(saved_modes) : raw_modes(saved_modes);
    modes_saved = 1;
  }
  output_needs_restore = output_is_terminal_ ? 1 : 0;
  cursor_shape_reset.set(capabilities_.cursor_shape_reset);
  install_handlers(output_is_terminal_);

  // TCSADRAIN, not TCSAFLUSH: keys typed before the start stay buffered.
  take_terminal(TCSADRAIN);
  if (output_is_terminal_) push_screen_into_scrollback();
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  give_terminal_back(TCSADRAIN);
  remove_handlers(output_is_terminal_);
  output_needs_restore = 0;
  modes_saved = 0;
}

void defer_ending_signals(bool defer) {
  if (defer && !alarm_installed) {
    struct sigaction grace = action(end_deferred_signal, SA_ONSTACK);
    alarm_installed = ::sigaction(SIGALRM, &grace, &previous_alarm) == 0;
  }
  deferring_ending = defer ? 1 : 0;
  if (!defer && deferred_signal == 0) ::alarm(0);
}

int pending_ending_signal() { return deferred_signal; }

void die_by_signal(int signal_number) {
  ::alarm(0);
  raise_with_default_action(signal_number);
  // Not reached: the signal's default action ends the process.
  ::_exit(128 + signal_number);
}

bool error_shares_screen() {
  struct stat output {}, error {};
  return ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
         output.st_rdev == error.st_rdev;
}

void warn(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_all(STDERR_FILENO, text);
}

int TerminalSession::resize_wakeup_fd() { return resize_pipe[0]; }

bool TerminalSession::take_window_resize() {
  if (!window_resized) return false;
  window_resized = 0;
  return true;
}

}  // namespace zem::host
