#include "control/startup.h"

#include "control/search_loop.h"
#include "screens/main_frame.h"
#include "screens/pages.h"
#include "errors/program_end.h"

namespace zem {

void run_program(std::string_view raw_tail, ProgramParts& parts) {
  Console& console = parts.console;
  const StartOption option = match_option(raw_tail);
  // Only a row option may make the terminal grow, and before the first
  // clear, so that what it showed goes into its scrollback at the size it
  // keeps for the run.
  if (option == StartOption::rows43 || option == StartOption::rows50)
    console.make_room_for_rows(option == StartOption::rows43 ? 43 : 50);
  console.clear_view();

  Settings settings;
  switch (option) {
    case StartOption::help: show_help_page(console); end_program();
    case StartOption::about: show_about_page(console); end_program();
    case StartOption::upgrade: console.print_line("Not available in beta."); end_program();
    case StartOption::rows25: settings.screen_rows = 25; break;
    case StartOption::rows43: settings.screen_rows = 43; break;
    case StartOption::lpt2: settings.printer_device = "LPT2:"; [[fallthrough]];  // and the rows as without an option
    case StartOption::none:
      // The largest mode the terminal has room for; /50 insists on 50.
      settings.screen_rows = console.largest_rows();
      break;
    case StartOption::rows50: break;
  }
  settings.scroll_bottom = work_area_bottom(settings.screen_rows);

  console.select_text_mode(Console::columns, settings.screen_rows);
  draw_frame(console, settings.scroll_bottom);
  console.set_colour(11, 0);
  console.set_view(2, settings.scroll_bottom);
  run_search_loop(settings, parts);
}

}  // namespace zem
