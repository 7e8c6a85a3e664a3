#include "screens/quit_sequence.h"

#include <string_view>

namespace zem {

namespace {

constexpr std::string_view farewell_lines[] = {
    "Thanks for using Morvane ZEM Finder.",
    "Origin: Dunmo BBS",
    "Version 1.01beta",
};

void print_lines(Console& console, const auto& lines) {
  for (std::string_view line : lines) console.print_line(line);
}

void band_step(Console& console, int bottom) {
  console.set_colour(0, 0);
  console.clear_view();
  console.set_view(bottom - 5, bottom);
  console.set_colour(2, 13);
  console.clear_view();
  console.busy_wait(700);
}

void farewell(Console& console, int first_row, std::string_view closing_line) {
  console.locate(first_row, 1);
  console.set_colour(11);
  print_lines(console, farewell_lines);
  console.set_colour(13);
  console.print_line("");
  console.print_line(closing_line);
}

// A mode step the display cannot show is passed over with its pause, so
// that quitting never ends in an error.
void mode_step(Console& console, int rows) {
  if (console.can_show_rows(rows)) console.select_text_mode(Console::columns, rows);
}

}  // namespace

void run_quit_sequence(Console& console, int screen_rows, int scroll_bottom) {
  for (int bottom = screen_rows; bottom >= 10; --bottom) band_step(console, bottom);
  for (int bottom = 10; bottom <= screen_rows; ++bottom) band_step(console, bottom);

  console.set_view(1, scroll_bottom);
  console.set_colour(11, 0);
  console.clear_view();
  farewell(console, 5, "Resetting Screen Defaults...");

  mode_step(console, 50);
  console.busy_wait(100'000);
  mode_step(console, 43);
  if (console.rows() == 43) farewell(console, 5, "Resetting Screen Defaults...");
  console.busy_wait(100'000);
  if (console.rows() == 25) {
    // Every mode step was passed over: blank the screen as the switch would have.
    console.set_view(1, 25);
    console.clear_view();
    console.set_view(1, 24);
  }
  console.select_text_mode(Console::columns, 25);
  farewell(console, 4, "Screen Reset...");
}

}  // namespace zem
