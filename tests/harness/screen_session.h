#pragma once
// Screen tests: the real program in a pseudo-terminal, its screen read back
// through a terminal emulator (VirtualTerminal, libvterm).
//
//   harness::ScreenSession session({.arguments = {"/UPG"}, .rows = 50});
//   ASSERT_TRUE(session.wait_for_text_at(1, 1, "Not available in beta."));
//   auto status = session.wait_for_exit();
//   EXPECT_EQ(status->code, 0);
//   EXPECT_EQ(session.modes_at_start(), session.modes_now());
//
// Nothing runs in the background: output is read whenever the test calls
// wait_*() or screen(). Waits poll for a condition up to a timeout; tests
// never need to sleep. Defaults: 80 x 50, TERM=xterm-256color,
// COLORTERM=truecolor, LANG=C.UTF-8 (LC_ALL and LC_CTYPE removed), ZEM_DAT
// removed and XDG_DATA_HOME=no_user_data, the test's working directory,
// standard input, output and error on the pty. The screen tests of the
// real program share their set-up in support/screen_fixture.h.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/virtual_terminal.h"

namespace zem::harness {

using namespace std::chrono_literals;

// XDG_DATA_HOME of every session unless a test sets it: a folder that does
// not exist, so that no directory file of the user's is found.
inline constexpr std::string_view no_user_data = "/nonexistent";

// The program under test, from ZEM_BINARY; nothing when it is not built.
std::optional<std::string> zem_binary();

// Where a standard stream of the program goes or comes from.
enum class Stream {
  terminal,  // the pty
  pipe,      // input: SessionOptions::input_bytes, then end of file; output: captured
  file,      // SessionOptions::input_file / output_file / error_file
  closed,    // the descriptor is closed when the program starts
};

struct SessionOptions {
  std::string program{};  // path of the executable; empty: zem_binary()
  std::vector<std::string> arguments{};
  int rows = 50;
  int columns = 80;
  // Set after the defaults; a value of nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
  std::filesystem::path directory{};  // empty: the test's own
  Stream input = Stream::terminal;
  std::string input_bytes{};
  std::filesystem::path input_file{};
  Stream output = Stream::terminal;
  std::filesystem::path output_file{};
  Stream error = Stream::terminal;
  std::filesystem::path error_file{};
  // Follow the program's CSI 8;rows;columns t by resizing the pty (and
  // sending SIGWINCH), as xterm does; off, like most terminals.
  bool honour_resize_requests = false;
  // The most rows such a resize gives (a window on a display too small for
  // more); 0: as many as asked.
  int resize_limit_rows = 0;
  // What the terminal shows before the program starts (a shell's lines), as bytes.
  std::string shown_before{};
  // The terminal answers a request for its cursor shape (DECRQSS), as xterm
  // does; off, it answers only the device attributes (DA1), as tmux does.
  bool answers_cursor_shape = true;
  // Signals the program starts with ignored, as under nohup.
  std::vector<int> ignored_signals{};
  // The output pipe does not block: a full pipe fails writes with EAGAIN.
  bool nonblocking_output = false;
  // The output pipe's reader has gone before the program writes (EPIPE).
  bool output_reader_gone = false;
  // The program's address space limit (RLIMIT_AS) in bytes, from before its
  // exec on; 0: none.
  std::size_t address_space_limit = 0;
};

// The pty's termios, comparable and printable.
struct TerminalModes {
  unsigned input = 0, output = 0, control = 0, local = 0;
  std::array<unsigned char, 32> control_chars{};
  friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};
std::ostream& operator<<(std::ostream& out, const TerminalModes& modes);

struct ExitStatus {
  bool signalled = false;
  int code = 0;                          // exit status when !signalled
  int signal = 0;                        // the signal that ended it otherwise
  std::chrono::microseconds cpu_time{};  // user and system time of the whole run
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Bytes of common keys as an xterm sends them.
namespace keys {
inline constexpr std::string_view enter = "\r";
inline constexpr std::string_view escape = "\x1b";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view tab = "\t";
inline constexpr std::string_view ctrl_c = "\x03";
inline constexpr std::string_view up = "\x1b[A";
inline constexpr std::string_view down = "\x1b[B";
inline constexpr std::string_view right = "\x1b[C";
inline constexpr std::string_view left = "\x1b[D";
inline constexpr std::string_view home = "\x1b[H";
inline constexpr std::string_view end = "\x1b[F";
inline constexpr std::string_view insert = "\x1b[2~";
inline constexpr std::string_view del = "\x1b[3~";
inline constexpr std::string_view page_up = "\x1b[5~";
inline constexpr std::string_view page_down = "\x1b[6~";
inline constexpr std::string_view ctrl_left = "\x1b[1;5D";
inline constexpr std::string_view ctrl_right = "\x1b[1;5C";
inline constexpr std::string_view ctrl_home = "\x1b[1;5H";
inline constexpr std::string_view ctrl_end = "\x1b[1;5F";
inline constexpr std::string_view ctrl_page_down = "\x1b[6;5~";
inline constexpr std::string_view shift_tab = "\x1b[Z";
// F1..F12.
std::string_view function(int number);
}  // namespace keys

class ScreenSession {
 public:
  static constexpr std::chrono::milliseconds default_timeout = 10s;

  // Starts the program; throws std::runtime_error when it cannot.
  explicit ScreenSession(SessionOptions options);
  // Kills the program if it still runs.
  ~ScreenSession();
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  // Keys: bytes to the pty (the program's terminal input). Once the program
  // has ended, whatever it did not take is dropped.
  void send(std::string_view bytes);
  void kill(int signal);
  // Resizes the pty (the program gets SIGWINCH) and the emulator.
  void resize(int rows, int columns);
  // Closes the pty's master side under the program, as a closing terminal
  // window does. Nothing is sent or read afterwards, and the pty's modes can
  // no longer be read.
  void hang_up();

  // Reads output until the condition holds; false at the timeout.
  bool wait_until(const std::function<bool(const VirtualTerminal&)>& condition,
                  std::chrono::milliseconds timeout = default_timeout);
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = default_timeout);
  bool wait_for_text_at(int row, int column, std::string_view text,
                        std::chrono::milliseconds timeout = default_timeout);
  // Waits for the end and reads everything the program wrote; nothing at the timeout.
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout = default_timeout);
  // A terminal that has stopped reading: nothing the program writes is read
  // for the time (its writes block once the pty is full).
  void stall(std::chrono::milliseconds time);
  // The same until the program ends; then everything it wrote is read.
  std::optional<ExitStatus> wait_for_exit_without_reading(std::chrono::milliseconds timeout = default_timeout);
  // Answers the closing prompt: presses `key` until the program ends (keys
  // typed during the prompt's pause are discarded); nothing after 10 s.
  std::optional<ExitStatus> press_until_exit(std::string_view key = " ");
  bool running();

  // The screen with everything written so far.
  const VirtualTerminal& screen();
  // Every byte the program wrote to the pty.
  const std::string& output();
  // Standard output or error captured through Stream::pipe or Stream::file.
  std::string captured_output();
  std::string captured_error();

  TerminalModes modes_at_start() const { return modes_at_start_; }
  TerminalModes modes_now() const;
  int pid() const { return pid_; }

 private:
  void start();
  void close_descriptors();
  void pump(std::chrono::milliseconds wait);
  void reap(bool block);

  SessionOptions options_;
  VirtualTerminal screen_;
  int master_ = -1;
  int slave_ = -1;  // held open: the pty's modes stay readable after the end
  int input_pipe_ = -1;
  int output_pipe_ = -1;
  int error_pipe_ = -1;
  // The pipes being set up for the child, both ends, until they are handed over.
  int child_pipes_[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  std::string pending_input_;
  std::string output_;
  std::string captured_output_;
  std::string captured_error_;
  int pid_ = -1;
  std::optional<ExitStatus> status_;
  TerminalModes modes_at_start_;
};

// A run without a terminal, as a script makes one: standard input the
// bytes given, standard output and error captured, to the program's end.
struct PipedRun {
  int status = -1;  // the exit status; -1 when a signal ended it or it did not end in time
  std::string output, error;
};
PipedRun run_piped(SessionOptions options, std::string input = {});

}  // namespace zem::harness
