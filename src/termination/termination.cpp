#include "termination/termination.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace zem {

namespace {

std::string hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// The program's name in the report: "ZEM" and five spaces.
constexpr std::string_view module_name = "ZEM     ";

void closing_prompt(Console& console, host::Keyboard& keyboard) {
  console.write_report("\r\nHit any key to return to system");
  // A short pause, so that a key already on its way does not end the wait.
  console.busy_wait(50'000);
  keyboard.discard_typeahead();
  console.flush();
  keyboard.read_key();
  console.write_report("\r\n");
}

void console_restore(Console& console, const StartupRecord& startup) {
  // A window made smaller during the run cannot take its start-up rows back:
  // the screen then stays in the mode it has, rather than the end failing.
  if (console.rows() != startup.display_rows && console.can_show_rows(startup.display_rows)) {
    console.select_text_mode(Console::columns, startup.display_rows);
  }
  console.reset_palette();
  console.show_cursor(CursorShape::hidden);
  console.flush();
  console.finish();
}

// Read while the closing prompt waits: what went wrong, how to start so
// that it works.
void show_explanation(std::string_view explanation, Console& console,
                      const std::function<void(std::string_view line)>& elsewhere) {
  std::string on_screen;
  while (!explanation.empty()) {
    const std::size_t end = std::min(explanation.find('\n'), explanation.size());
    if (elsewhere) {
      elsewhere(explanation.substr(0, end));
    } else {
      on_screen += explanation.substr(0, end);
      on_screen += "\r\n";
    }
    explanation.remove_prefix(std::min(end + 1, explanation.size()));
  }
  if (!on_screen.empty()) console.write_report(on_screen);
}

}  // namespace

StartupRecord begin_program(const Console& console, const host::TerminalSession& terminal) {
  return StartupRecord{console.rows(), terminal.input_is_terminal(), terminal.output_is_terminal()};
}

int finish_program(const ProgramEnd& end, const StartupRecord& startup, Console& console, host::Keyboard& keyboard,
                   const std::function<void()>& close_files, const std::function<void()>& restore_terminal,
                   const std::function<void(std::string_view line)>& explanation_elsewhere) {
  if (end.kind == EndKind::hangup) {
    // Nobody is left to read a report or press a key.
    close_files();
    restore_terminal();
    return hang_up_status;
  }
  try {
    if (end.kind == EndKind::fatal) {
      std::string report = "\r\n";
      report += error_message(end.error);
      report += " in module ";
      report += module_name;
      report += " at address ";
      report += hex4(end.location.file_hash) + ":" + hex4(end.location.line);
      report += "\r\n";
      console.write_report(report);
      if (!end.explanation.empty()) show_explanation(end.explanation, console, explanation_elsewhere);
    }
    close_files();
    if (end.kind != EndKind::normal && startup.keyboard_is_console && startup.screen_is_console)
      closing_prompt(console, keyboard);
    // Before the give-back, which needs the cursor shape the terminal tells.
    keyboard.take_owed_answers();
    console_restore(console, startup);
  } catch (const ProgramEnd&) {
    // The terminal vanished during the closing steps: finish quietly.
    restore_terminal();
    return hang_up_status;
  }
  restore_terminal();
  return end.kind == EndKind::fatal ? end.error : 0;
}

}  // namespace zem
