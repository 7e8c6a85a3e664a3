#include "terminal/terminal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "errors/program_end.h"
#include "terminal/escape_sequences.h"
#include "terminal/output.h"
#include "terminal/signals.h"
#include "terminal/terminal_port.h"

namespace zem::host {

namespace {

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
  std::string_view view() const { return {bytes, static_cast<std::size_t>(length > 0 ? length : 0)}; }
};

// The terminal session's state, the process's own: what the give-back at a
// signal needs, set up before the handlers are installed. Only plain data:
// a handler may run at any point of the program.
struct SessionState {
  bool made = false;  // the one session has been made
  struct termios saved_modes;
  struct termios running_modes;
  volatile std::sig_atomic_t modes_saved = 0;
  volatile std::sig_atomic_t output_needs_restore = 0;
  // A terminal line in use as a printer, with its output flags as found: a
  // signal end puts them back as the printer's own close does.
  volatile std::sig_atomic_t printer_line = -1;
  tcflag_t printer_line_output_flags = 0;
  // For a signal end or stop: the cursor to the start of a fresh row below
  // the grid, and the rows from there down erased in default colours.
  SignalSafeBytes leave_below_grid;
  // What gives the user's cursor shape back: the shape the terminal
  // reported, else terminfo's Se; sent only once the program set a shape.
  SignalSafeBytes user_cursor_shape;
  volatile std::sig_atomic_t cursor_shape_changed = 0;
  bool answers_awaited = false;  // the terminal has yet to answer take_cursor_shape's question
  // The resize requests for the ends and stops, once the program has asked
  // the terminal for another size: back to the size found, and again.
  SignalSafeBytes size_back;
  SignalSafeBytes size_again;
};
SessionState session;

// The give-back's pieces in order, each handed to `put`. At a normal end
// the presenter has left the cursor below the last page already; a signal
// puts it below the grid. The rows below are erased before the size goes
// back: a terminal that shrinks first would move the grid's own last rows
// to where the erase goes. A cursor shape the program never set is left alone.
template <typename Put>
void put_restore(Put&& put, bool at_signal) {
  if (at_signal) put(session.leave_below_grid.view());
  put(session.size_back.view());
  // Every piece starts with an ESC, which also ends a sequence that a
  // signal cut short; no byte a terminal might draw as a glyph (CAN, SUB).
  put(sequence::reset_attributes);
  put(sequence::show_cursor);
  put(sequence::autowrap_on);
  if (session.cursor_shape_changed) put(session.user_cursor_shape.view());
}

// How long a give-back at a signal may wait for the terminal to take each
// of its writes: a terminal that has stopped reading is not waited for.
constexpr std::chrono::milliseconds signal_write_bound{150};

// The output flags of a terminal line in use as a printer, when there is one.
void set_printer_line_output(tcflag_t output_flags) {
  const int fd = session.printer_line;
  termios mode{};
  if (fd >= 0 && ::tcgetattr(fd, &mode) == 0) {
    mode.c_oflag = output_flags;
    ::tcsetattr(fd, TCSANOW, &mode);
  }
}

// The terminal as found, at a signal end or stop, on descriptors that do not
// wait: what the program had shown goes out first, if the terminal takes it.
// True when the output is a screen the program draws (and redraws whole
// after a continue).
bool give_terminal_back_without_waiting() {
  const bool screen = session.output_needs_restore != 0;
  if (!flush_queued_without_waiting(signal_write_bound) && screen) drop_queued();
  if (screen) {
    // Gathered on the stack: one write, one bound.
    char bytes[256];
    std::size_t length = 0;
    put_restore(
        [&](std::string_view piece) {
          if (length + piece.size() > sizeof bytes) return;
          piece.copy(bytes + length, piece.size());
          length += piece.size();
        },
        true);
    write_without_waiting(STDOUT_FILENO, std::string_view(bytes, length), signal_write_bound);
  }
  set_printer_line_output(session.printer_line_output_flags);
  if (session.modes_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &session.saved_modes);
  return screen;
}

// The run's input modes again, after a continue; the output's are the main
// loop's (take_window_resize).
void take_input_modes_again() {
  if (session.modes_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &session.running_modes);
  // A printer line in the middle of a record goes on untranslated.
  set_printer_line_output(session.printer_line_output_flags & ~static_cast<tcflag_t>(OPOST));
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

// The terminal's modes, once what was written before has drained: the
// drain waits for the terminal to read, so a signal may come in meanwhile.
void set_modes_after_output(const struct termios& modes) {
  while (with_signals_let_in([&] { return ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes); }) != 0 && errno == EINTR) {
  }
}

struct termios line_modes(struct termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  return modes;
}

// Whether two descriptors are the same terminal.
bool same_terminal(int fd, int other) {
  struct stat status {
  }, other_status{};
  return ::isatty(fd) == 1 && ::fstat(fd, &status) == 0 && ::fstat(other, &other_status) == 0 &&
         status.st_rdev == other_status.st_rdev;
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

void note_resize_request(std::string_view back, std::string_view again) {
  session.size_back.set(back);
  session.size_again.set(again);
}

void note_grid(int grid_rows, int terminal_rows) {
  if (grid_rows < 1) {
    session.leave_below_grid.set("");
    return;
  }
  // The whole screen the scrolling region, default colours; then the row
  // below the grid, or, where the grid reaches the bottom, a fresh row
  // scrolled in below it.
  std::string bytes(sequence::whole_screen_region);
  bytes += sequence::reset_attributes;
  if (terminal_rows > grid_rows) {
    bytes += sequence::row_start(grid_rows + 1);
  } else {
    bytes += sequence::row_start(terminal_rows > 0 ? terminal_rows : grid_rows) + "\r\n";
  }
  bytes += sequence::erase_below;
  session.leave_below_grid.set(bytes);
}

std::string_view take_cursor_shape() {
  session.cursor_shape_changed = 1;
  session.answers_awaited = true;
  static const std::string question =
      std::string(sequence::cursor_shape_request) + std::string(sequence::device_attributes_request);
  return question;
}

std::string_view user_cursor_shape() { return session.user_cursor_shape.view(); }

void note_cursor_shape_reported(int shape) {
  if (shape >= 0 && shape <= 6) session.user_cursor_shape.set(sequence::cursor_shape(shape));
}

void note_device_attributes_reported() { session.answers_awaited = false; }

bool terminal_answers_awaited() { return session.answers_awaited; }

TerminalSession::TerminalSession() {
  if (session.made) throw std::logic_error("a second terminal session");
  session.made = true;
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

  if (input_is_terminal_ && ::tcgetattr(STDIN_FILENO, &session.saved_modes) == 0) {
    // A line terminal keeps its own line editing and echo; only the signal
    // keys are off, so that Ctrl-C reaches line entry as the break key.
    session.running_modes = output_is_line_terminal_ ? line_modes(session.saved_modes) : raw_modes(session.saved_modes);
    // The screen on this terminal gets its bytes as sent, CR LF included.
    if (output_is_terminal_ && same_terminal(STDOUT_FILENO, STDIN_FILENO))
      session.running_modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    session.modes_saved = 1;
  }
  session.output_needs_restore = output_is_terminal_ ? 1 : 0;
  session.user_cursor_shape.set(capabilities_.cursor_shape_reset.empty() ? sequence::default_cursor
                                                                         : capabilities_.cursor_shape_reset);
  install_signal_handlers({give_terminal_back_without_waiting, take_input_modes_again}, output_is_terminal_);

  // TCSADRAIN, not TCSAFLUSH: keys typed before the start stay buffered.
  if (session.modes_saved) set_modes_after_output(session.running_modes);
  if (session.output_needs_restore) {
    StandardOutput& out = standard_output();
    if (out.append(sequence::autowrap_off).ok()) out.flush();
  }
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  // What the program had shown goes out first; a signal meanwhile (a
  // terminal that does not read) ends the program as at any wait.
  StandardOutput& out = standard_output();
  if (session.output_needs_restore) put_restore([&](std::string_view piece) { out.append(piece); }, false);
  out.flush();
  if (session.modes_saved) set_modes_after_output(session.saved_modes);
  // Once more where no continue can take them again before the handlers go.
  remove_signal_handlers([] {
    if (session.modes_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &session.saved_modes);
  });
  session.output_needs_restore = 0;
  session.modes_saved = 0;
}

void printer_line_opened(int fd, unsigned long output_flags) {
  session.printer_line_output_flags = static_cast<tcflag_t>(output_flags);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  session.printer_line = fd;
}

void printer_line_closed() { session.printer_line = -1; }

bool error_shares_screen() { return same_terminal(STDERR_FILENO, STDOUT_FILENO); }

void warn_error(int error) {
  for (std::string_view piece : {message_prefix, error_message(error), std::string_view("\n")})
    write_all(STDERR_FILENO, piece);
}

void warn(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_all(STDERR_FILENO, text);
}

bool TerminalSession::take_window_resize() {
  // After a continue the output is taken again before the repaint: autowrap
  // off, and the size the program asked for, once more.
  if (take_continue() && session.output_needs_restore) {
    StandardOutput& out = standard_output();
    out.append(sequence::autowrap_off);
    out.append(session.size_again.view());
  }
  return take_redraw();
}

}  // namespace zem::host
