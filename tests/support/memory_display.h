/*
 * Records the calls a console makes, so that a test can read them back from public fields. Each
 * show() replaces the copy of the screen, while scrolls, printed bytes, bells and events pile up
 * over the whole test. A test sets max_rows, palette_settable and cells_shown beforehand to choose
 * what the display claims it can do.
 */
#pragma once
// A display that keeps what the console shows, for in-process tests.
#include <string>
#include <vector>

#include "console/display.h"

namespace zem::testing {

class MemoryDisplay : public Display {
 public:
  explicit MemoryDisplay(int found = 50) : found_rows_(found) {}

  int found_rows() override { return found_rows_; }
  bool can_show_rows(int wanted) override { return wanted <= max_rows; }
  bool can_set_palette() override { return palette_settable; }
  bool paced() override { return false; }
  bool shows_cells() const override { return cells_shown; }
  void scrolling(const Screen&, int top, int bottom, Cell) override { scrolls.push_back({top, bottom}); }
  void pausing(long count) override { events.push_back("wait " + std::to_string(count)); }
  void show(const Screen& screen) override {
    for (std::size_t i = 0; i < palette.size(); ++i) {
      // The old palette is still in place here, so the comparison has to come before the copy
      // below. The first show has nothing to be compared with and logs no change; later, entry 1
      // going from 0 to 42 gives "palette 1=42".
      if (shows > 0 && screen.palette[i] != palette[i])
        events.push_back("palette " + std::to_string(i) + "=" + std::to_string(screen.palette[i]));
    }
    if (shows > 0 && screen.rows != rows) events.push_back("mode " + std::to_string(screen.rows));
    rows = screen.rows;
    cells = cells_of(screen);
    palette = screen.palette;
    cursor_row = screen.cursor_row;
    cursor_column = screen.cursor_column;
    cursor = screen.cursor;
    ++shows;
  }
  void bell() override { ++bells; }
  void printed(std::string_view bytes) override { stream += bytes; }
  void line_end() override { stream += '\n'; }

  // The screen's cells row by row.
  static std::vector<Cell> cells_of(const Screen& screen) {
    std::vector<Cell> all;
    for (int row = 1; row <= screen.rows; ++row) all.insert(all.end(), screen.row(row).begin(), screen.row(row).end());
    return all;
  }
  // The text of a row (1-based), 80 characters.
  std::string row_text(int row) const {
    std::string text;
    for (int column = 1; column <= screen_columns; ++column) text += static_cast<char>(cell(row, column).character);
    return text;
  }
  Cell cell(int row, int column) const {
    // Cells lie row after row, both coordinates counted from 1: at 80 columns, row 2, column 3 is
    // index 82. Nothing checks the range, and cells is empty until the first show().
    return cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
  }

  int found_rows_;
  int max_rows = 50;
  bool palette_settable = true;
  bool cells_shown = true;
  int rows = 0;
  std::vector<Cell> cells;
  std::array<std::uint8_t, 16> palette{};
  int cursor_row = 0;
  int cursor_column = 0;
  CursorShape cursor = CursorShape::hidden;
  int shows = 0;
  int bells = 0;
  std::vector<std::pair<int, int>> scrolls;
  std::string stream;
  // Pauses, palette changes and mode switches, in order.
  std::vector<std::string> events;
};

}  // namespace zem::testing
