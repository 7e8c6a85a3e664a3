#pragma once
// Start-up: the settings, the command-line option and the hand-over to the
// search loop or a one-shot page.
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/line_entry.h"
#include "directory/directory_file.h"
#include "printer/printer_echo.h"

namespace zem {

struct Settings {
  int screen_rows = 50;
  int scroll_bottom = 47;  // last row of the work area
  std::string printer_device = "LPT1:";
};

// The command tail as the option table compares it: the raw text up to the
// first CR or NUL, leading spaces dropped, a to z upper-cased.
std::string form_command_tail(std::string_view raw_tail);

enum class StartOption { none, help, rows25, rows43, rows50, lpt2, about, upgrade };
StartOption match_option(std::string_view raw_tail);

// Everything the running program uses, made by main().
struct ProgramParts {
  Console& console;
  LineEntry& line_entry;
  DirectoryFile& directory;
  PrinterEcho& printer;
};

// Runs start-up and the program; ends only through a ProgramEnd.
[[noreturn]] void run_program(std::string_view raw_tail, ProgramParts& parts);

}  // namespace zem
