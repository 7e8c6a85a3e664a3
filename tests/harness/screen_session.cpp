/*
 * Runs a program on a pseudo-terminal and plays the person at it: bytes go in through the master
 * side, and what comes back feeds an emulated screen that tests can inspect. start() opens the pty
 * and the pipes asked for, then forks and execs. No thread reads in the background: output moves
 * when a method calls pump(), and an exit is noticed when one calls reap(), which stores it in
 * status_. wait_until() and wait_for_exit() alternate the two until a condition, an exit or a
 * deadline. The session keeps its own slave descriptor, so terminal modes can still be compared
 * after the program ends.
 */
#include "harness/screen_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace zem::harness {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it belongs directly after the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there without blocking; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Running out of data (EAGAIN) is the normal way out and returns true; end of file and other
    // errors return false, on which pump() closes a pipe.
    return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
  }
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TerminalModes modes_of(int fd) {
  termios t{};
  TerminalModes modes;
  if (::tcgetattr(fd, &t) != 0) return modes;
  modes.input = t.c_iflag;
  modes.output = t.c_oflag;
  modes.control = t.c_cflag;
  modes.local = t.c_lflag;
  // Bounded by both arrays, as NCCS differs between platforms.
  for (std::size_t i = 0; i < modes.control_chars.size() && i < NCCS; ++i) modes.control_chars[i] = t.c_cc[i];
  return modes;
}

std::map<std::string, std::string> child_environment(const SessionOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  // The terminal the tests assume, whatever the one running them is.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LINES", "COLUMNS", "ZEM_LPT1", "ZEM_LPT2", "ZEM_DAT"})
    env.erase(name);
  // No directory file of the user's is found on the search path.
  env["XDG_DATA_HOME"] = std::string(no_user_data);
  env["TERM"] = "xterm-256color";
  env["COLORTERM"] = "truecolor";
  env["LANG"] = "C.UTF-8";
  // Applied last, so a test can override the settings above; an entry without a value removes the
  // variable from the child's environment.
  for (const auto& [name, value] : options.environment) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  return env;
}

}  // namespace

std::optional<std::string> zem_binary() {
  const char* path = std::getenv("ZEM_BINARY");
  if (path == nullptr || *path == '\0' || ::access(path, X_OK) != 0) return std::nullopt;
  return std::string(path);
}

std::ostream& operator<<(std::ostream& out, const TerminalModes& modes) {
  out << std::hex << "{iflag " << modes.input << ", oflag " << modes.output << ", cflag " << modes.control << ", lflag "
      << modes.local << ", cc";
  for (unsigned char c : modes.control_chars) out << ' ' << static_cast<int>(c);
  // std::hex stays set on a stream, so decimal is put back for whatever is printed next.
  return out << std::dec << '}';
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signalled) return out << "killed by signal " << status.signal;
  return out << "exit " << status.code;
}

std::string_view keys::function(int number) {
  static constexpr std::string_view table[] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
                                               "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  // Keys count from 1, so F5 is table[4], "\x1b[15~". Other numbers give an empty view, for which
  // send() writes nothing.
  if (number < 1 || number > 12) return {};
  return table[number - 1];
}

ScreenSession::ScreenSession(SessionOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.columns) {
  try {
    start();
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    close_descriptors();
    throw;
  }
}

void ScreenSession::start() {
  screen_.feed(options_.shown_before);
  if (options_.program.empty()) {
    auto zem = zem_binary();
    if (!zem) throw std::runtime_error("ZEM_BINARY does not name a program");
    options_.program = *zem;
  }

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("posix_openpt");
  set_cloexec(master_);
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
  std::string slave_name = ::ptsname(master_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  // Held open for the session's whole life: modes_now() reads through it, and the pty keeps an
  // open slave side after the program exits. O_NOCTTY keeps it from becoming the test process's
  // own controlling terminal.
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open " + slave_name);
  // A signal key (Ctrl-C, Ctrl-Backslash, Ctrl-Z) that reaches the program after it
  // gave the terminal back would flush what it wrote just before, its restore
  // sequence, while that still waits in the pty for this side to read it.
  if (termios modes{}; ::tcgetattr(slave_, &modes) == 0) {
    modes.c_lflag |= NOFLSH;
    ::tcsetattr(slave_, TCSANOW, &modes);
  }
  // Taken after NOFLSH is set, so that this change does not show up as a difference the program
  // made.
  modes_at_start_ = modes_of(slave_);
  set_nonblocking(master_);

  // The emulator's answers to queries go back as if typed. Those starting with ESC P are dropped
  // when the options say the terminal does not answer about the cursor shape.
  screen_.on_reply = [this](std::string_view bytes) {
    if (!options_.answers_cursor_shape && bytes.starts_with("\x1bP")) return;
    send(bytes);
  };
  screen_.on_resize_request = [this](int rows, int columns) {
    if (!options_.honour_resize_requests) return;
    // With a limit of 40 rows, a request for 50 gives 40; a limit of 0 means none. Columns are
    // taken as asked.
    resize(options_.resize_limit_rows > 0 ? std::min(rows, options_.resize_limit_rows) : rows, columns);
  };

  // Everything the child needs is prepared before fork(): after it, only
  // async-signal-safe calls.
  int* input_pipe = child_pipes_[0];
  // These point into a member array, so when a later step throws, close_descriptors() still finds
  // the ends already opened.
  int* output_pipe = child_pipes_[1];
  int* error_pipe = child_pipes_[2];
  // Close-on-exec matters on both ends: a copy of a write end left in an executed program would
  // keep the reader from seeing end of file. The dup2() in the child clears the flag on the
  // standard number alone.
  if (options_.input == Stream::pipe && ::pipe2(input_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (options_.output == Stream::pipe && ::pipe2(output_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (options_.error == Stream::pipe && ::pipe2(error_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (options_.nonblocking_output && output_pipe[1] >= 0) set_nonblocking(output_pipe[1]);
  if (options_.output_reader_gone && output_pipe[0] >= 0) {
    // Gone before the child exists, so that its first write meets no reader.
    ::close(output_pipe[0]);
    output_pipe[0] = -1;
  }
  std::string input_file = options_.input_file.string();
  std::string output_file = options_.output_file.string();
  std::string error_file = options_.error_file.string();
  std::string directory = options_.directory.string();

  std::vector<std::string> argument_text{options_.program};
  argument_text.insert(argument_text.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  // The pointers refer into argument_text, which must not grow or go away before execve(); the
  // same holds for env_text below.
  for (std::string& a : argument_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : child_environment(options_)) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::setsid();
    // After setsid() the child leads a new session without a controlling terminal, which lets
    // TIOCSCTTY make this one it.
    int terminal = ::open(slave_name.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(126);
    ::ioctl(terminal, TIOCSCTTY, 0);
    // The terminal may have landed on a standard number: keep it above them.
    if (terminal <= STDERR_FILENO) {
      // Asks for a number of 3 or above. Left on 0, 1 or 2, the descriptor would be overwritten or
      // closed by attach() while later streams still need it.
      int moved = ::fcntl(terminal, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) ::_exit(126);
      ::close(terminal);
      terminal = moved;
    } else {
      ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    }
    auto attach = [&](int target, Stream stream, int pipe_end, const std::string& file, int file_flags) {
      if (stream == Stream::closed) {
        ::close(target);
        return;
      }
      int fd = terminal;
      if (stream == Stream::pipe) fd = pipe_end;
      // Close-on-exec: the program gets the file as its standard stream only.
      if (stream == Stream::file) fd = ::open(file.c_str(), file_flags | O_CLOEXEC, 0644);
      // Status 126 marks a failed setup step in the child, while 127 below marks a failed
      // execve(). _exit() skips the exit handlers and stdio buffers copied from the parent.
      if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
    };
    attach(STDIN_FILENO, options_.input, input_pipe[0], input_file, O_RDONLY);
    attach(STDOUT_FILENO, options_.output, output_pipe[1], output_file, O_WRONLY | O_CREAT | O_TRUNC);
    attach(STDERR_FILENO, options_.error, error_pipe[1], error_file, O_WRONLY | O_CREAT | O_TRUNC);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    // A blocked-signal mask survives fork() and execve(), so the test runner's own is cleared.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across execve(), whereas handlers are reset. Defaults are
    // restored first, then the signals a test wants ignored are set.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) ::signal(s, SIG_DFL);
    for (int s : options_.ignored_signals) ::signal(s, SIG_IGN);
    // Set just before execve(), so the limit covers loading the program but none of the setup
    // above. Soft and hard limits are equal, so an unprivileged program cannot raise it again.
    if (options_.address_space_limit > 0) {
      const rlimit limit{options_.address_space_limit, options_.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  if (options_.input == Stream::pipe) {
    ::close(input_pipe[0]);
    // The bytes are not written here: pump() sends them as the pipe takes them, so input larger
    // than the pipe's buffer cannot block the test.
    input_pipe_ = input_pipe[1];
    set_nonblocking(input_pipe_);
    pending_input_ = options_.input_bytes;
  }
  if (options_.output == Stream::pipe) {
    ::close(output_pipe[1]);
    output_pipe_ = output_pipe[0];
    // Already -1 when output_reader_gone closed the read end before the fork.
    if (output_pipe_ >= 0) set_nonblocking(output_pipe_);
  }
  if (options_.error == Stream::pipe) {
    ::close(error_pipe[1]);
    error_pipe_ = error_pipe[0];
    set_nonblocking(error_pipe_);
  }
  // Without this, close_descriptors() would close the same numbers twice, perhaps hitting a
  // descriptor opened elsewhere in between.
  for (int* pipe : child_pipes_) pipe[0] = pipe[1] = -1;  // now held as the members above
  pump(0ms);
}

void ScreenSession::close_descriptors() {
  // Each slot becomes -1 once closed, so a second call does nothing. The child_pipes_ entries
  // still hold descriptors here if start() threw before handing them over.
  for (int* fd :
       {&master_, &slave_, &input_pipe_, &output_pipe_, &error_pipe_, &child_pipes_[0][0], &child_pipes_[0][1],
        &child_pipes_[1][0], &child_pipes_[1][1], &child_pipes_[2][0], &child_pipes_[2][1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

ScreenSession::~ScreenSession() {
  // A child not yet reaped is killed and waited for, so no zombie outlives the session.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  close_descriptors();
}

void ScreenSession::send(std::string_view bytes) {
  // Writes may be partial, so the loop goes on with what is left. When the pty's input is full,
  // reading the program's output matters: a program blocked on writing would never get to its
  // input.
  while (!bytes.empty() && master_ >= 0) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pump(1ms);  // the program is not reading yet: keep its output flowing meanwhile
      reap(false);
      if (status_) return;  // nobody is left to read the rest
    } else {
      return;
    }
  }
}

void ScreenSession::hang_up() {
  if (master_ < 0) return;
  // Reads what the program has written so far, since nothing can be read once the master is
  // closed. The close hangs up the terminal, which sends SIGHUP to the session leader; send() and
  // resize() then do nothing.
  pump(0ms);
  ::close(master_);
  master_ = -1;
}

void ScreenSession::kill(int signal) {
  // Once reaped, the process number may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, signal);
}

void ScreenSession::resize(int rows, int columns) {
  if (master_ < 0) return;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The emulator changes size first, so whatever the program draws on SIGWINCH lands on a screen
  // of the new size.
  screen_.resize(rows, columns);
  // The kernel sends SIGWINCH to the pty's foreground process group.
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void ScreenSession::reap(bool block) {
  // A process can be waited for once, so the stored status is final and later calls return here.
  if (status_ || pid_ <= 0) return;
  int raw = 0;
  rusage usage{};
  pid_t done;
  do {
    // wait4() also reports this child's resource use. With WNOHANG it returns 0 while the child
    // runs, and status_ stays empty.
    done = ::wait4(pid_, &raw, block ? 0 : WNOHANG, &usage);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return;
  ExitStatus status;
  auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  // User and system time are added: 1 s 250000 µs and 0 s 50000 µs give 1.3 s.
  status.cpu_time = micros(usage.ru_utime) + micros(usage.ru_stime);
  if (WIFSIGNALED(raw)) {
    status.signalled = true;
    status.signal = WTERMSIG(raw);
  } else {
    status.code = WEXITSTATUS(raw);
  }
  status_ = status;
}

// One round of all the traffic: pending standard input out, a wait of at most the given time for
// something to read, then everything available in. Zero milliseconds just collects what is already
// there.
void ScreenSession::pump(std::chrono::milliseconds wait) {
  if (!pending_input_.empty() || input_pipe_ >= 0) {
    while (!pending_input_.empty()) {
      ssize_t n = ::write(input_pipe_, pending_input_.data(), pending_input_.size());
      // A full pipe ends the round here; the rest stays in pending_input_ for the next call.
      if (n <= 0) break;
      pending_input_.erase(0, static_cast<std::size_t>(n));
    }
    // Closing the write end is what gives the program end of file. With empty input bytes this
    // happens in the first pump(), at the end of start().
    if (pending_input_.empty() && input_pipe_ >= 0) {
      ::close(input_pipe_);
      input_pipe_ = -1;
    }
  }

  std::vector<pollfd> fds;
  // Closed streams are left out. With none left, poll() just sleeps for the time given.
  if (master_ >= 0) fds.push_back({master_, POLLIN, 0});
  if (output_pipe_ >= 0) fds.push_back({output_pipe_, POLLIN, 0});
  if (error_pipe_ >= 0) fds.push_back({error_pipe_, POLLIN, 0});
  ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));

  std::string chunk;
  if (master_ >= 0) drain(master_, chunk);
  if (!chunk.empty()) {
    // The same bytes are kept raw for output() and interpreted for the screen.
    output_ += chunk;
    screen_.feed(chunk);
  }
  // End of file means that no process holds the write end any more; the -1 is what wait_for_exit()
  // looks for.
  if (output_pipe_ >= 0 && !drain(output_pipe_, captured_output_)) {
    ::close(output_pipe_);
    output_pipe_ = -1;
  }
  if (error_pipe_ >= 0 && !drain(error_pipe_, captured_error_)) {
    ::close(error_pipe_);
    error_pipe_ = -1;
  }
}

// The condition is tested at least once, even with a timeout of zero. It may also look at things
// other than the screen, such as modes_now().
bool ScreenSession::wait_until(const std::function<bool(const VirtualTerminal&)>& condition,
                               std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  pump(0ms);
  while (!condition(screen_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    if (status_) {
      // Nothing more will come once the program has ended and all is read.
      pump(0ms);
      return condition(screen_);
    }
    // Slices of at most 20 ms let an exit, or a change that brings no output, be noticed without
    // waiting for the whole timeout.
    pump(std::min(left, 20ms));
    reap(false);
  }
  return true;
}

bool ScreenSession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&](const VirtualTerminal& vt) { return vt.find(text).has_value(); }, timeout);
}

bool ScreenSession::wait_for_text_at(int row, int column, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until(
      [&](const VirtualTerminal& vt) {
        // Compare cell by cell: the text is UTF-8, one glyph a cell.
        std::string_view rest = text;
        int c = column;
        while (!rest.empty()) {
          std::size_t length = 1;
          auto lead = static_cast<unsigned char>(rest[0]);
          // The lead byte gives the glyph's length: 0xC3 (as in é) means 2 bytes, 0xE2 (as in a
          // box-drawing line) means 3, and ASCII keeps 1.
          if (lead >= 0xF0)
            length = 4;
          else if (lead >= 0xE0)
            length = 3;
          else if (lead >= 0xC0)
            length = 2;
          if (vt.text(row, c, 1) != rest.substr(0, length)) return false;
          // The min() covers text that breaks off inside a glyph, as remove_prefix() must not go
          // past the end.
          rest.remove_prefix(std::min(length, rest.size()));
          ++c;
        }
        return true;
      },
      timeout);
}

// Repeats the key because the prompt it answers may not be up yet. 50 tries of 200 ms give the
// program about 10 seconds, after which an empty result means it is still running.
std::optional<ExitStatus> ScreenSession::press_until_exit(std::string_view key) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    send(key);
    if (auto status = wait_for_exit(std::chrono::milliseconds(200))) return status;
  }
  return std::nullopt;
}

// Pumps while it waits, as a program blocked on a full pty or pipe would never get to its exit. An
// empty result means the deadline passed first; the program is left running.
std::optional<ExitStatus> ScreenSession::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(false);
    if (status_) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::nullopt;
    pump(std::min(left, 20ms));
  }
  // What was written before the end is all in the pty and the pipes now.
  pump(0ms);
  // Goes on until both pipes reach end of file, so the captured text is whole when the status is
  // returned.
  while (output_pipe_ >= 0 || error_pipe_ >= 0) {
    // Pipes still held by a descendant would keep them open; stop at the deadline.
    if (Clock::now() >= deadline) break;
    pump(20ms);
  }
  return status_;
}

void ScreenSession::stall(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

// Leaves the output unread until the program has ended, to see whether it can exit while nobody
// reads. It polls with reap() and sleeps rather than pump(), which would empty the pty.
std::optional<ExitStatus> ScreenSession::wait_for_exit_without_reading(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(false);
    if (status_) break;
    if (Clock::now() >= deadline) return std::nullopt;
    stall(10ms);
  }
  // status_ is set by now, so this call just collects the remaining output. It gets at least 100
  // ms: with 30 ms left before the deadline, it is given 100.
  return wait_for_exit(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration(100ms))));
}

bool ScreenSession::running() {
  reap(false);
  return !status_;
}

// The reference is to the live screen, which later calls that pump go on changing.
const VirtualTerminal& ScreenSession::screen() {
  pump(0ms);
  return screen_;
}

const std::string& ScreenSession::output() {
  pump(0ms);
  return output_;
}

std::string ScreenSession::captured_output() {
  // A file is read afresh at each call and may be incomplete while the program still writes to it.
  if (options_.output == Stream::file) return read_whole_file(options_.output_file);
  pump(0ms);
  return captured_output_;
}

std::string ScreenSession::captured_error() {
  if (options_.error == Stream::file) return read_whole_file(options_.error_file);
  pump(0ms);
  return captured_error_;
}

// Works after the program has ended too, since it asks the session's own slave descriptor.
TerminalModes ScreenSession::modes_now() const { return modes_of(slave_); }

PipedRun run_piped(SessionOptions options, std::string input) {
  options.input = Stream::pipe;
  options.input_bytes = std::move(input);
  options.output = Stream::pipe;
  options.error = Stream::pipe;
  ScreenSession session(std::move(options));
  const std::optional<ExitStatus> status = session.wait_for_exit();
  // A timeout or a death by signal gives a default PipedRun without the captured text. A program
  // still running is killed by the session's destructor on return.
  if (!status || status->signalled) return {};
  return {status->code, session.captured_output(), session.captured_error()};
}

}  // namespace zem::harness
