#pragma once
// The start-up record and the closing steps shared by every end.
#include <functional>
#include <string_view>

#include "console/console.h"
#include "keys/keyboard.h"
#include "terminal/terminal.h"
#include "errors/program_end.h"

namespace zem {

struct StartupRecord {
  int display_rows = 25;
  bool keyboard_is_console = false;
  bool screen_is_console = false;
};

// Notes the start-up state before the first console operation. Break
// checking (the terminal's raw mode) was switched off by the session.
StartupRecord begin_program(const Console& console, const host::TerminalSession& terminal);

// Runs the closing steps of an end, in order: the error report and its
// explanation, closing the open files, the closing prompt, the console
// restore and the terminal's modes (restore_terminal). The explanation's
// lines go to explanation_elsewhere when one is given (standard error, when
// it is not the screen), else onto the screen below the report. Returns the
// exit status: 0 for a normal end and a break, the error number after a
// failure.
int finish_program(const ProgramEnd& end, const StartupRecord& startup, Console& console, host::Keyboard& keyboard,
                   const std::function<void()>& close_files, const std::function<void()>& restore_terminal,
                   const std::function<void(std::string_view line)>& explanation_elsewhere = {});

}  // namespace zem
