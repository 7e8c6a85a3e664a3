// ZEM Finder: a telephone prefix directory lookup on an 80-column colour text screen.
#include <memory>
#include <string>

#include "console/console.h"
#include "console/line_entry.h"
#include "control/startup.h"
#include "directory/directory_file.h"
#include "host/host.h"
#include "printer/printer_echo.h"
#include "termination/termination.h"

int main(int argc, char** argv) {
  using namespace zem;

  // The command tail: the arguments joined with single spaces.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }

  host::TerminalSession terminal;
  std::unique_ptr<host::Display> display = host::open_display(terminal);
  std::unique_ptr<host::Keyboard> keyboard = host::open_keyboard(terminal);
  DirectoryFile directory;
  PrinterEcho printer;
  auto close_files = [&] {
    directory.close_directory();
    printer.close_all();
  };

  StartupRecord startup;
  std::unique_ptr<Console> console;
  // A resize while the program waits for a key repaints at once.
  keyboard->set_interrupt_hook([&] {
    if (console) console->refresh();
  });
  try {
    console = std::make_unique<Console>(*display);
    startup = begin_program(*console, terminal);
    LineEntry line_entry(*console, *keyboard);
    ProgramParts parts{*console, line_entry, directory, printer};
    run_program(tail, parts);
  } catch (const ProgramEnd& end) {
    if (!console) {
      terminal.restore();
      return 129;
    }
    int status = finish_program(end, startup, *console, *keyboard, close_files, [&] { terminal.restore(); });
    // Last, on a terminal given back: what the report could not say.
    if (!end.explanation.empty()) host::warn(end.explanation);
    return status;
  }
}
