#include "control/startup.h"

#include "control/search_loop.h"
#include "screens/main_frame.h"
#include "screens/pages.h"
#include "errors/program_end.h"

namespace zem {

void run_program(std::string_view raw_tail, ProgramParts& parts) {
  Console& console = parts.console;
  const StartOption option = match_option(raw_tail);
  const int asked_rows = rows_asked_by(option);
  // Only a row option may make the terminal grow, and before the first
  // clear, so that what it showed goes into its scrollback at the size it
  // keeps for the run.
  if (asked_rows != 0) console.make_room_for_rows(asked_rows);
  console.clear_view();

  Settings settings;
  switch (option) {
    case StartOption::help: show_help_page(console); end_program();
    case StartOption::about: show_about_page(console); end_program();
    case StartOption::upgrade: console.print_line("Not available in beta."); end_program();
    case StartOption::rows25:
    case StartOption::rows43:
    case StartOption::rows50: settings.screen_rows = asked_rows; break;
    case StartOption::lpt2: settings.printer_device = printer_2; [[fallthrough]];  // and the rows as without an option
    case StartOption::none:
      // The largest mode the terminal has room for; /50 insists on 50.
      settings.screen_rows = console.largest_rows();
      break;
  }
  settings.scroll_bottom = work_area_bottom(settings.screen_rows);

  console.select_text_mode(Console::columns, settings.screen_rows);
  draw_frame(console, settings.scroll_bottom);
  console.set_colour(11, 0);
  console.set_view(2, settings.scroll_bottom);
  run_search_loop(settings, parts);
}

}  // namespace zem
