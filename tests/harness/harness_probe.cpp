// A small program for the harness's own tests and for tests of the terminal
// layer that do not need the whole ZEM Finder. The first argument picks
// what it does:
//   plain        writes a greeting, its environment and stream kinds, reads
//                a line in the terminal's own (cooked) mode, exits with 7
//   streams      shows on its controlling terminal whether each standard
//                descriptor is closed (c), non-blocking (n) or blocking (b),
//                then writes a line to standard output
//   ask-size R C asks the terminal for R x C, prints the size it then has
//   upg          the console shows "Not available in beta." like zem /UPG
//   wait         the console shows "waiting" and the insert cursor (a block),
//                then reads its input until it ends
//   rows [N]     prints the found row count, then asks for N rows and tries
//                to switch to them
//   crash        the console shows "crashing", then the program crashes
//   winch        the console shows "top" and "bottom" (row 40), then shows
//                the same screen every 20 ms until a key arrives
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/console.h"
#include "presenters/terminal_display.h"
#include "terminal/terminal_keyboard.h"
#include "errors/program_end.h"
#include "terminal/signals.h"

namespace {

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

int plain() {
  say("hello from the probe\r\n");
  char cwd[4096];
  say("TERM=" + env("TERM") + " COLORTERM=" + env("COLORTERM") + " LANG=" + env("LANG") + " LC_ALL=" + env("LC_ALL") +
      " EXTRA=" + env("EXTRA") + "\r\n");
  say(std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\r\n");
  say(std::string("tty in=") + (::isatty(0) ? "1" : "0") + " out=" + (::isatty(1) ? "1" : "0") + "\r\n");
  std::fputs("to stderr\n", stderr);
  say("\x1b[38;2;1;2;3;48;5;196;5mcoloured\x1b[0m\a\r\n");
  char line[256];
  if (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    say(std::string("got:") + line + "\r\n");
  } else {
    say("got end of input\r\n");
  }
  return 7;
}

// On the controlling terminal, which stays when a standard stream is closed.
int streams() {
  std::string kinds = "fds";
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    kinds += flags < 0 ? " c" : (flags & O_NONBLOCK) != 0 ? " n" : " b";
  }
  kinds += "\r\n";
  const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
  if (tty >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(tty, kinds.data(), kinds.size());
    ::close(tty);
  }
  say("after the kinds\n");
  return 0;
}

volatile std::sig_atomic_t resized = 0;

int ask_size(const char* rows, const char* columns) {
  std::signal(SIGWINCH, [](int) { resized = 1; });
  say(std::string("\x1b[8;") + rows + ";" + columns + "t");
  for (int i = 0; i < 200 && !resized; ++i) ::poll(nullptr, 0, 10);
  winsize ws{};
  ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
  say("size " + std::to_string(ws.ws_row) + "x" + std::to_string(ws.ws_col) + (resized ? " after SIGWINCH" : "") +
      "\r\n");
  return 0;
}

int with_console(int argc, char** argv) {
  using namespace zem;
  std::string mode = argv[1];
  host::TerminalSession terminal;
  auto display = open_display(terminal);
  int status = 0;
  std::string explanation;
  try {
    Console console(*display);
    console.clear_view();
    if (mode == "upg") {
      console.print_line("Not available in beta.");
    } else if (mode == "wait") {
      console.set_colour(14, 1);
      console.print_text("waiting");
      console.show_cursor(CursorShape::block);
      console.flush();
      // Bytes read as they come, in the program's own wait, where its
      // signals come in.
      host::Watched input{STDIN_FILENO, POLLIN};
      for (;;) {
        if (host::wait_for(input) != host::Woken::ready) continue;
        char byte = 0;
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    } else if (mode == "rows") {
      console.print_line("rows " + std::to_string(console.rows()));
      if (argc > 2) {
        console.make_room_for_rows(std::atoi(argv[2]));
        console.select_text_mode(80, std::atoi(argv[2]));
        console.print_line("switched to " + std::to_string(console.rows()));
      }
    } else if (mode == "winch") {
      console.print_text("top");
      console.locate(40, 1);
      console.print_text("bottom");
      // In the program's own wait, where a resize comes in.
      host::Watched input{STDIN_FILENO, POLLIN};
      while (host::wait_for(input, host::WaitClock::now() + std::chrono::milliseconds(20)) != host::Woken::ready) {
        console.locate(40, 7);
        console.flush();
      }
    } else if (mode == "crash") {
      console.print_text("crashing");
      std::raise(SIGSEGV);
    }
  } catch (const ProgramEnd& end) {
    status = end.kind == EndKind::fatal ? end.error : 129;
    explanation = end.explanation;
  }
  terminal.restore();
  // The explanation, where the program would put it with no screen to keep.
  if (!explanation.empty()) host::warn(explanation);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "plain";
  if (mode == "plain") return plain();
  if (mode == "streams") return streams();
  if (mode == "ask-size" && argc > 3) return ask_size(argv[2], argv[3]);
  return with_console(argc, argv);
}
