#include "control/startup.h"

#include "control/search_loop.h"
#include "screens/main_frame.h"
#include "screens/pages.h"
#include "termination/program_end.h"

namespace zem {

std::string form_command_tail(std::string_view raw_tail) {
  std::string tail(raw_tail.substr(0, raw_tail.find_first_of(std::string_view("\r\0", 2))));
  tail.erase(0, tail.find_first_not_of(' ') == std::string::npos ? tail.size() : tail.find_first_not_of(' '));
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail;
}

StartOption match_option(std::string_view raw_tail) {
  struct Entry {
    std::string_view text;
    StartOption option;
  };
  // In checking order. "/LPT2" is what the help page tells users to type.
  static constexpr Entry table[] = {
      {"/?", StartOption::help},    {"/25", StartOption::rows25}, {"/43", StartOption::rows43},
      {"/50", StartOption::rows50}, {"LPT2", StartOption::lpt2},  {"/LPT2", StartOption::lpt2},
      {"/VER", StartOption::about}, {"/UPG", StartOption::upgrade},
  };
  const std::string tail = form_command_tail(raw_tail);
  for (const Entry& entry : table) {
    if (tail == entry.text) return entry.option;
  }
  return StartOption::none;
}

void run_program(std::string_view raw_tail, ProgramParts& parts) {
  Console& console = parts.console;
  console.clear_view();

  Settings settings;
  switch (match_option(raw_tail)) {
    case StartOption::help:
      show_help_page(console);
      end_program();
    case StartOption::about:
      show_about_page(console);
      end_program();
    case StartOption::upgrade:
      console.print_line("Not available in beta.");
      end_program();
    case StartOption::rows25:
      settings.screen_rows = 25;
      settings.scroll_bottom = 22;
      break;
    case StartOption::rows43:
      settings.screen_rows = 43;
      settings.scroll_bottom = 37;
      break;
    case StartOption::lpt2:
      settings.printer_device = "LPT2:";
      break;
    case StartOption::rows50:
    case StartOption::none:
      break;
  }

  console.select_text_mode(Console::columns, settings.screen_rows);
  draw_frame(console, settings.scroll_bottom);
  console.set_colour(11, 0);
  console.set_view(2, settings.scroll_bottom);
  run_search_loop(settings, parts);
}

}  // namespace zem
