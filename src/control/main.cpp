// ZEM Finder: a telephone prefix directory lookup on an 80-column colour text screen.
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/line_entry.h"
#include "presenters/terminal_display.h"
#include "control/find_records.h"
#include "control/options.h"
#include "control/startup.h"
#include "directory/directory_file.h"
#include "terminal/output.h"
#include "terminal/signals.h"
#include "terminal/terminal_keyboard.h"
#include "printer_echo/printer_echo.h"
#include "termination/termination.h"
#include "text/text.h"

namespace {

// The usage or version text on standard output, as any Unix tool writes it:
// a failed write is one line on standard error and status 1. A reader that
// left early is no failure of ours: SIGPIPE ends the program as it ends any
// writer, and with SIGPIPE ignored the end is a quiet 0.
int print_text(std::string_view text) {
  using namespace zem;
  host::StandardOutput& out = host::standard_output();
  host::WriteResult result = out.append(text);
  if (result.ok()) result = out.flush();
  if (result.status != host::WriteStatus::failed) return 0;
  host::warn(message_line("standard output: " + text::error_reason(result.error)));
  return 1;
}

// Arguments that make no find request, as grep's status for them: no error
// number is 2.
constexpr int usage_error_status = 2;

// Room for the closing steps once an allocation has failed: given back
// then, so that the end can still write its report. Not touched before.
char* memory_reserve = nullptr;

// An allocation failed: the reserve goes, so that the end can report it.
// Without one (before it is taken, or once it is spent) there is no memory
// even for that, nor for the exception: the terminal given back and "Out of
// memory" at once.
void on_allocation_failure() {
  if (memory_reserve != nullptr) {
    std::free(memory_reserve);
    memory_reserve = nullptr;
    throw std::bad_alloc();
  }
  zem::host::exit_at_once(zem::err_out_of_memory);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zem;
  // Before anything opens a descriptor of its own.
  host::open_closed_standard_descriptors();

  // Every allocation may fail, the first ones too: each ends in "Out of
  // memory" with the terminal given back.
  std::set_new_handler(on_allocation_failure);
  std::optional<host::TerminalSession> terminal;

  std::unique_ptr<Display> display;
  std::unique_ptr<host::Keyboard> keyboard;
  std::unique_ptr<DirectoryFile> directory;
  std::unique_ptr<PrinterEcho> printer;
  StartupRecord startup;
  std::unique_ptr<Console> console;

  auto close_files = [&] {
    if (directory) directory->close_directory();
    if (printer) printer->close_all();
  };
  auto restore_terminal = [&] {
    if (terminal) terminal->restore();
  };
  auto finish = [&](const ProgramEnd& end) {
    // An ending signal that waited for a print job or record ends the program so,
    // whatever other end came first.
    const int waiting_signal = host::pending_ending_signal();
    if (end.kind == EndKind::signal || waiting_signal != 0) {
      // The print job is finished with what it was sent; then the end the
      // signal asked for, which gives the terminal back without waiting,
      // even when no memory was left for a failing job's reason.
      try {
        close_files();
      } catch (const std::bad_alloc&) {
      }
      host::die_by_signal(end.kind == EndKind::signal ? end.error : waiting_signal);
    }
    try {
      if (!console) {
        // Nothing was shown yet: no report to make, the terminal only, and
        // then the explanation on standard error.
        restore_terminal();
        if (!end.explanation.empty()) {
          host::warn(end.explanation);
        } else if (end.kind == EndKind::fatal && end.error == err_out_of_memory) {
          host::warn_error(err_out_of_memory);
        }
        return end.kind == EndKind::fatal ? end.error : hang_up_status;
      }
      // The explanation goes where the user reads it while the closing
      // prompt waits: below the report when standard error is the screen,
      // else on standard error, where a script can tell it apart.
      std::function<void(std::string_view)> elsewhere;
      if (!host::error_shares_screen()) elsewhere = [](std::string_view line) { host::warn(line); };
      return finish_program(end, startup, *console, *keyboard, close_files, restore_terminal, elsewhere);
    } catch (const std::bad_alloc&) {
      restore_terminal();
      return static_cast<int>(err_out_of_memory);
    }
  };

  try {
    // Decided before the terminal session, which sets the terminal's modes.
    const std::vector<std::string_view> arguments(argc > 0 ? argv + 1 : argv, argv + argc);
    switch (text_request(arguments)) {
      case TextRequest::usage: return print_text(usage_text());
      case TextRequest::version: return print_text(version_text(ZEM_VERSION));
      case TextRequest::none: break;
    }
    // A one-shot lookup: no screen, the terminal left as it is.
    if (const std::optional<FindRequest> find = find_request(arguments)) {
      if (!find->error.empty()) {
        host::warn(message_line(find->error) + "\nTry 'zem --help' for more.");
        return usage_error_status;
      }
      directory = std::make_unique<DirectoryFile>(DirectoryLocation::from_environment());
      return find_records(*find, *directory);
    }

    // The command tail: the arguments joined with single spaces.
    std::string tail;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail += ' ';
      tail += argv[i];
    }

    terminal.emplace();
    // Without room for it the program still runs, with nothing held back.
    memory_reserve = static_cast<char*>(std::malloc(256 * 1024));
    display = open_display(*terminal);
    keyboard = host::open_keyboard(*terminal);
    directory = std::make_unique<DirectoryFile>(DirectoryLocation::from_environment());
    printer = std::make_unique<PrinterEcho>();
    // A resize while the program waits for a key repaints at once.
    keyboard->set_interrupt_hook([&] {
      if (console) console->refresh();
    });
    console = std::make_unique<Console>(*display);
    startup = begin_program(*console, *terminal);
    LineEntry line_entry(*console, *keyboard);
    ProgramParts parts{*console, line_entry, *directory, *printer};
    run_program(tail, parts);
  } catch (const ProgramEnd& end) {
    return finish(end);
  } catch (const std::bad_alloc&) {
    return finish(ProgramEnd{EndKind::fatal, err_out_of_memory, Location::of(CallSite::here())});
  }
}
