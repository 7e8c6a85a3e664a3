#include "control/search_loop.h"

#include <optional>
#include <string>

#include "directory/record_match.h"
#include "screens/main_frame.h"
#include "screens/quit_sequence.h"
#include "errors/program_end.h"
#include "text/text.h"

namespace zem {

void run_search_loop(const Settings& settings, ProgramParts& parts) {
  Console& console = parts.console;
  LineEntry& line_entry = parts.line_entry;
  DirectoryFile& directory = parts.directory;
  PrinterEcho& printer = parts.printer;

  RecordMatcher matcher;
  const AskSwitchType ask_switch_type = [&](std::string& key) {
    line_entry.input_line("Switch type to search for:", key);
  };

  std::string search_key;
  bool found = false;
  bool switch_asked = false;
  bool printing = false;
  // Whether the listing just shown was a switch search: its printing re-run
  // repeats the switch test with the stored answer instead of asking again.
  bool listed_switch_search = false;

  for (;;) {
    // A new key: the file closed, a print job finished, the panel drawn.
    directory.close_directory();
    printer.end_of_run();
    found = false;
    switch_asked = false;
    printing = false;
    draw_search_panel(console);
    line_entry.input_line("", search_key);

    for (;;) {
      // The key's listing, or its printing re-run: the file from its start.
      directory.close_directory();
      directory.open_directory();
      found = false;
      switch_asked = printing && listed_switch_search;
      if (search_key == "QQQ") {
        run_quit_sequence(console, settings.screen_rows, settings.scroll_bottom);
        end_program();
      }
      draw_search_start(console);

      // The records the key rejects by a few bytes of their head (or, for a
      // city, of their end) need not be read one by one. The test is the
      // matcher's once it has judged the first record (a switch search has
      // its answer then), and holds for the rest of the pass.
      std::optional<PlaceTest> place_test;
      bool place_test_known = false;
      while (!directory.at_end()) {
        const std::string_view record_line = directory.read_record();
        if (matcher.match_record(record_line, search_key, switch_asked, ask_switch_type)) {
          draw_matching_record(console, record_line);
          if (printing) printer.echo_to_printer(settings.printer_device, record_line);
          found = true;
        }
        if (!place_test_known) {
          place_test = matcher.place_test();
          place_test_known = true;
        }
        if (place_test) directory.skip_records_failing(*place_test);
      }
      listed_switch_search = switch_asked;

      if (!found) {
        // Nothing matched: the key with the not-found message.
        draw_not_found(console, search_key);
        float acknowledgement = 0;
        line_entry.input_number("Press ENTER.", acknowledgement);
        directory.close_directory();
        break;
      }

      // Something matched: offered for printing, unless this was the printing.
      draw_found_end(console);
      if (printing) break;
      std::string print_answer;
      line_entry.input_line("Print? Y/N", print_answer);
      print_answer = text::upper_cased(print_answer);
      if (print_answer == "Y") {
        printing = true;
        continue;
      }
      if (print_answer != "N") directory.close_directory();
      break;
    }
  }
}

}  // namespace zem
