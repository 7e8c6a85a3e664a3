#include "host/terminal.h"

#include <csignal>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "host/output.h"

namespace zem::host {

namespace {

// What the signal handlers need, set up before they are installed. Only
// plain data: a handler may run at any point of the program.
struct termios saved_modes;
volatile std::sig_atomic_t modes_saved = 0;
volatile std::sig_atomic_t output_needs_restore = 0;
volatile std::sig_atomic_t window_resized = 0;
// Written by the SIGWINCH handler, so that a wait for a key wakes up even
// when the signal lands just before the wait begins.
int resize_pipe[2] = {-1, -1};

// CAN first: a signal may land in the middle of an escape sequence, and CAN
// makes the terminal drop it. The scrolling region is reset between a
// cursor save and restore, so the cursor stays below the last output.
constexpr char restore_bytes[] =
    "\x18"
    "\x1b" "7" "\x1b[r" "\x1b" "8"
    "\x1b[0m"
    "\x1b[0 q"
    "\x1b[?25h"
    "\x1b[?7h";

constexpr char autowrap_off[] = "\x1b[?7l";

constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_ending[ending_signal_count];
struct sigaction previous_winch;
bool handlers_installed = false;

void write_restore_bytes() { write_all(STDOUT_FILENO, std::string_view(restore_bytes, sizeof restore_bytes - 1)); }

// The emergency restore: the terminal as found, then the signal's default
// action (SA_RESETHAND has put it back; the raised signal is delivered as
// soon as the handler returns, a crash recurs at the faulting instruction).
void restore_and_reraise(int signal_number) {
  int saved_errno = errno;
  // What the program had shown goes out first, then the terminal as found.
  emergency_flush();
  if (output_needs_restore) write_restore_bytes();
  if (modes_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  ::raise(signal_number);
  errno = saved_errno;
}

void note_window_resize(int) {
  int saved_errno = errno;
  window_resized = 1;
  if (resize_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(resize_pipe[1], "", 1);  // a full pipe already wakes the wait
  }
  errno = saved_errno;
}

void install_handlers(bool output_is_terminal) {
  struct sigaction ending = {};
  ending.sa_handler = restore_and_reraise;
  ending.sa_flags = SA_RESETHAND;
  sigemptyset(&ending.sa_mask);
  for (int i = 0; i < ending_signal_count; ++i) ::sigaction(ending_signals[i], &ending, &previous_ending[i]);

  if (output_is_terminal) {
    if (::pipe2(resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) resize_pipe[0] = resize_pipe[1] = -1;
    struct sigaction resize = {};
    resize.sa_handler = note_window_resize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    ::sigaction(SIGWINCH, &resize, &previous_winch);
  }

  // A closed output must show up as a failing write, not end the program.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  handlers_installed = true;
}

void remove_handlers(bool output_is_terminal) {
  if (!handlers_installed) return;
  for (int i = 0; i < ending_signal_count; ++i) ::sigaction(ending_signals[i], &previous_ending[i], nullptr);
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

}  // namespace

TerminalSession::TerminalSession() {
  input_is_terminal_ = ::isatty(STDIN_FILENO) == 1;
  output_is_terminal_ = ::isatty(STDOUT_FILENO) == 1;

  if (input_is_terminal_ && ::tcgetattr(STDIN_FILENO, &saved_modes) == 0) modes_saved = 1;
  output_needs_restore = output_is_terminal_ ? 1 : 0;
  install_handlers(output_is_terminal_);

  if (modes_saved) {
    struct termios raw = raw_modes(saved_modes);
    // TCSADRAIN, not TCSAFLUSH: keys typed before the start stay buffered.
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  }
  if (output_is_terminal_) write_all(STDOUT_FILENO, std::string_view(autowrap_off, sizeof autowrap_off - 1));
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  standard_output().flush();
  if (output_needs_restore) write_restore_bytes();
  if (modes_saved) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes);
  remove_handlers(output_is_terminal_);
  output_needs_restore = 0;
  modes_saved = 0;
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
