#pragma once
// Start-up: the settings, the command-line option and the hand-over to the
// search loop or a one-shot page.
#include <string_view>

#include "console/console.h"
#include "console/line_entry.h"
#include "control/options.h"
#include "directory/directory_file.h"
#include "printer_echo/printer_echo.h"

namespace zem {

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
