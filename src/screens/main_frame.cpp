/*
 * Draws the fixed bars and the changing work area of the search screen through the console's
 * cursor and current colours. The functions share no other state, so each one's last colour and
 * cursor position carry over into whatever is printed next, and the order of calls matters.
 */
#include "screens/main_frame.h"

#include <string_view>

namespace zem {

namespace {

// The labels of a record's fields, in their columns, over every listing.
constexpr std::string_view column_headings =
    "Pre  Type    Covering CO        Address                         CO City         ";

}  // namespace

void draw_frame(Console& console, int scroll_bottom) {
  console.set_colour(13, 1);
  console.locate(1, 1);
  console.print_text(" 303/719 ZEM Finder [K4R] ");
  console.set_colour(11, 1);
  console.print_text("           Data thanx to Vix   ");
  // The last part fills the row, so the line end lands on row 2 without a scroll.
  console.set_colour(5, 1);
  console.print_line("                       ");

  console.set_colour(13, 1);
  // With a scroll_bottom of 49 the bar is on row 50, just below the work area.
  console.locate(scroll_bottom + 1, 1);
  console.print_text(" ZEM Finder 1.01 Beta 12/5/94   Velkora Control:");
  console.set_colour(11, 1);
  console.print_text(" PRN PFX PWC CTY ESS ");
  console.set_colour(9, 1);
  // The three parts fill the row here too: 48 + 21 + 11 = 80 columns.
  console.print_line("COA ADD SAV");
}

void draw_search_panel(Console& console) {
  console.clear_view();
  // The input marker goes in first, at the spot where the prompt will end.
  console.locate(6, 70);
  console.set_colour(13, 5);
  console.print_line("___");
  console.locate(3, 1);
  console.set_colour(9, 0);
  console.print_line("Valid Wildcards: (Format #XX)");
  console.set_colour(3, 0);
  console.print_line("#XX ##X XX# X##  QQQ Quits.");
  console.set_colour(11, 0);
  console.print_line("");
  // Printed on row 6, after the lines on rows 3 to 5. Its 69 characters leave the cursor at column
  // 70, on the marker's first cell, so a change of wording must move the marker as well.
  console.print_text("Prefix to search on, 1st 3 letters of City, or ESS to find switches: ");
  console.set_colour(13, 5);
}

void draw_search_start(Console& console) {
  console.set_colour(11, 0);
  console.clear_view();
  console.print_line("");
  console.print_line("Searching....");
  console.clear_view();
  console.set_colour(11, 1);
  console.print_line("");
  console.print_line(column_headings);
}

void draw_matching_record(Console& console, std::string_view record_line) {
  console.set_colour(13, 0);
  console.print_line(record_line);
}

void draw_found_end(Console& console) {
  console.print_line("");
  console.set_colour(3, 0);
}

void draw_not_found(Console& console, std::string_view search_key) {
  console.set_colour(11, 0);
  console.print_text("Match not found for prefix/city/switch: ");
  // 19 is colour 3 plus 16, which makes the text blink.
  console.set_colour(19, 0);
  console.print_line(search_key);
  // Ends the blinking, which later text would otherwise inherit.
  console.set_colour(5, 0);
}

}  // namespace zem
