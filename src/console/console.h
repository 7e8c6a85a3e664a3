#pragma once
// The text console: an 80-column colour text screen of 25, 43 or 50 rows with
// a cursor, a scrolling view, current colours and a 16-entry palette. Every
// operation is on the display before it returns. An argument an operation
// cannot take changes nothing and ends the program with error 5.
//
// The console also keeps the rows that leave its view (scrolled out of its
// top, or removed by a clear) so that line entry can page back through them:
// a review shows earlier rows in the view's rows while the live cells stay
// as they are, and ending it shows the live screen again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/row_history.h"
#include "console/display.h"

namespace zem {

class Console {
 public:
  static constexpr int columns = screen_columns;
  static constexpr std::array<std::uint8_t, 16> default_palette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                   56, 57, 58, 59, 60, 61, 62, 63};

  // 10,000 rows of 80 cells are 1.6 MB: 500 pages back on a 25-row screen.
  static constexpr std::size_t default_history_rows = 10'000;
  // What the review shows on the view's last row.
  static constexpr std::string_view review_mark = "-- Earlier rows: PgUp, PgDn; any other key returns --";
  // The colours of the program's own lines that must be readable whatever
  // the screen shows (the review mark, the error report, the closing
  // prompt, "*Break*"): light grey on black, about 9:1.
  static constexpr int readable_foreground = 7;
  static constexpr int readable_background = 0;
  static constexpr std::uint8_t readable_attribute = readable_background << 4 | readable_foreground;
  // The bytes the character rules act on (bell, tab, line feed and the
  // like, the cursor moves 28 to 31) rather than show.
  static constexpr bool is_control(std::uint8_t c) { return c == 7 || (c >= 9 && c <= 13) || (c >= 28 && c <= 31); }

  // Takes the display as found: its row count, view 1..rows-1, 7 on 0. Keeps
  // up to history_rows rows that left the view, none for a display that
  // shows no cells.
  explicit Console(Display& display, std::size_t history_rows = default_history_rows);

  void select_text_mode(int columns, int rows);
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void set_palette(int index, int value);
  void locate(int row, int column);
  void set_view(int top, int bottom);
  void clear_view();
  void print_text(std::string_view text);
  void print_line(std::string_view text);
  void busy_wait(long count);
  void toggle_key_labels();

  // The character rules and the line end on their own, for line entry. Each
  // call is one operation: it is on the display when it returns.
  void put_characters(std::string_view bytes);
  void line_end();
  void bell();
  // Line entry's cursor: the shape while it waits for a key, hidden otherwise.
  void show_cursor(CursorShape shape);
  // Moves the cursor for line entry, which may need column 81 or a row
  // outside the view; clamped to the screen (rows, columns 1..81).
  void move_cursor(int row, int column);
  // Paging through the rows that left the view, for line entry while it
  // waits for a key. A page is the view's height less one row, the row the
  // review mark takes; the cursor is hidden during a review. Each beeps and
  // changes nothing when there is nothing to page to: review_back at the
  // oldest row kept, review_forward at the live screen.
  void review_back();
  void review_forward();
  // Back to the live screen; nothing when it is shown already.
  void end_review();
  bool reviewing() const { return rows_back_ > 0; }

  // Shows the screen again (the review, during one): a resized terminal repaints.
  void refresh() {
    show();
    flush();
  }
  // Before any wait: everything shown so far reaches the display.
  void flush() { display_.flush(); }
  // Marks a line entry for displays that show only the finished line.
  void begin_entry();
  void end_entry(std::string_view line);

  // Plain text at the cursor outside the view's rules (error report, closing
  // prompt): CR to column 1, LF one row down, the whole screen scrolling at
  // its last row.
  void write_report(std::string_view bytes);
  // Back to the default palette, for the end of the program.
  void reset_palette();
  // The last operation of the program: the display goes on below the last
  // page, from the start of the row after the last one written.
  void finish() { display_.finish(); }

  // Whether select_text_mode could switch to that row count.
  bool can_show_rows(int rows) const;
  // The largest of 50, 43 and 25 rows the display can show.
  int largest_rows() const { return display_.largest_rows(); }
  // The user asked for that row count: a terminal that lacks the rows is
  // asked to grow. Before the first clear, so that what the terminal showed
  // goes into its scrollback at the size it keeps.
  void make_room_for_rows(int rows) const;

  // Read access for the program's end, the screens and tests.
  int rows() const { return rows_; }
  int view_top() const { return view_top_; }
  int view_bottom() const { return view_bottom_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t attribute() const { return attribute_; }
  bool key_labels_on() const { return key_labels_; }
  const std::array<std::uint8_t, 16>& palette() const { return palette_; }
  Cell cell(int row, int column) const;

 private:
  std::size_t index_of(int row, int column) const {
    return static_cast<std::size_t>(row_slots_[static_cast<std::size_t>(row - 1)]) * columns +
           static_cast<std::size_t>(column - 1);
  }
  Cell& at(int row, int column) { return cells_[index_of(row, column)]; }
  void put_text(std::string_view text);
  // The character rules for each byte, without showing.
  void put_characters_only(std::string_view bytes);
  // Printable bytes only (no control the character rules act on).
  void put_printables(std::string_view run);
  void put_control(std::uint8_t c);
  // The byte in the cell at the cursor (when cells are kept), cursor one on.
  void store_at_cursor(std::uint8_t c);
  void do_line_end();
  // The cursor to the next row after a line end, the view scrolled at its bottom.
  void cursor_to_next_row();
  void scroll_up(int top, int bottom);
  void scroll_view();
  void blank_row(int row);
  bool row_is_blank(int row) const;
  void keep_row(int row);
  void keep_view_rows();
  void compose_review();
  void show_review_page();
  void draw_key_labels();
  void switch_mode(int rows);
  // Notes a row whose cells change, for the next screen handed over.
  void changed(int row) {
    first_changed_ = std::min(first_changed_, row);
    last_changed_ = std::max(last_changed_, row);
  }
  // The screen as it stands; the changed rows start afresh after it.
  Screen hand_over();
  void show();

  Display& display_;
  // False for a display that shows only the printed text: the cells are
  // then not kept (no copy of the view per scrolled row).
  bool keeps_cells_;
  int rows_;
  std::vector<Cell> cells_;
  // Where each row's cells lie in cells_: a scroll moves the rows here.
  std::vector<std::uint8_t> row_slots_;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 7;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  int view_top_ = 1;
  int view_bottom_;
  std::array<std::uint8_t, 16> palette_ = default_palette;
  bool key_labels_ = false;
  CursorShape cursor_shape_ = CursorShape::hidden;
  int first_changed_ = 1;
  int last_changed_ = 50;

  bool keeps_history_;
  RowHistory history_;
  std::size_t rows_back_ = 0;  // rows above the live view's top where the review starts; 0: live
  std::vector<Cell> review_cells_;
};

}  // namespace zem
