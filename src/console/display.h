#pragma once
// The display as the console model sees it: the console's own interface and
// cell types. The model owns the cells; a Display turns the model's state
// into output after every console operation. Implementations: the terminal
// presenter, the stream presenter for a redirected standard output (both in
// this folder, on top of the host layer's terminal port and output), and
// memory displays in tests.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace zem {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
  // One compare of both bytes: rows are compared cell by cell as they are drawn.
  friend bool operator==(Cell a, Cell b) { return std::bit_cast<std::uint16_t>(a) == std::bit_cast<std::uint16_t>(b); }
};

enum class CursorShape { hidden, underline, block };

constexpr int screen_columns = 80;
// The row counts of the text modes, largest first.
inline constexpr std::array<int, 3> text_mode_rows = {50, 43, 25};
constexpr bool is_text_mode_rows(int rows) {
  for (const int mode : text_mode_rows) {
    if (rows == mode) return true;
  }
  return false;
}

// Copies a row of cells: one copy of a fixed size, which the compiler
// writes out inline (a row is copied for each line a listing scrolls).
inline void copy_row(std::span<const Cell, screen_columns> from, std::span<Cell, screen_columns> to) {
  std::memcpy(static_cast<void*>(to.data()), from.data(), from.size_bytes());
}

// Fills `cells` with `cell`, four cells to a store.
inline void fill_cells(std::span<Cell> cells, Cell cell) {
  const std::array<Cell, 4> four{cell, cell, cell, cell};
  Cell* at = cells.data();
  Cell* const end = at + cells.size();
  for (; end - at >= 4; at += 4) std::memcpy(static_cast<void*>(at), four.data(), sizeof four);
  for (; at != end; ++at) *at = cell;
}

// The model's state at the end of an operation. cells holds rows * 80 cells,
// a row's 80 together; palette entries are EGA colour values 0..63.
struct Screen {
  int rows = 25;
  std::span<const Cell> cells;
  // Where each row lies in cells, top row first (a scroll moves rows here,
  // not their cells); none: row by row.
  std::span<const std::uint8_t> row_slots{};
  std::array<std::uint8_t, 16> palette{};
  int cursor_row = 1;     // 1-based
  int cursor_column = 1;  // 1..81; 81 is drawn at 80
  CursorShape cursor = CursorShape::hidden;
  // The rows whose cells changed since a screen was last handed to the
  // display (first > last when none did); every row unless told otherwise.
  int first_changed_row = 1;
  int last_changed_row = std::numeric_limits<int>::max();

  // The cells of row `number` (1-based).
  std::span<const Cell, screen_columns> row(int number) const {
    const auto index = static_cast<std::size_t>(number - 1);
    const std::size_t slot = row_slots.empty() ? index : row_slots[index];
    return std::span<const Cell, screen_columns>(cells.data() + slot * screen_columns, screen_columns);
  }
};

class Display {
 public:
  virtual ~Display() = default;

  // The row count (25, 43 or 50) the display is found in at start.
  virtual int found_rows() = 0;
  // Whether the display can show 80 x rows as it is now: 25 rows always.
  virtual bool can_show_rows(int rows) = 0;
  // The largest of 50, 43 and 25 rows the display can show as it is now.
  int largest_rows() {
    for (const int rows : text_mode_rows) {
      if (can_show_rows(rows)) return rows;
    }
    return text_mode_rows.back();
  }
  // The user asked for that many rows: a display that lacks them may ask
  // the terminal to grow (the only time the program asks for a size).
  virtual void make_room_for_rows(int /*rows*/) {}
  // A switch to that row count failed and ends the program: what the user
  // needs to know, in lines of at most 80 columns (empty: nothing).
  virtual std::string refusal_hint(int /*rows*/) { return {}; }
  virtual bool can_set_palette() { return true; }
  // Whether busy waits should take time (no display to pace otherwise).
  virtual bool paced() { return true; }
  // A busy wait of that many counts is about to run.
  virtual void pausing(long /*count*/) {}

  // Whether the display shows the cells; one that shows only the printed
  // text (a redirected output) spares the model its cell work and its
  // history of rows.
  virtual bool shows_cells() const { return true; }
  // The model's rows top..bottom are about to scroll up by one row; before is
  // the screen as it stands, blank the cell the new bottom row is filled
  // with. A terminal draws what changed and scrolls itself, instead of
  // drawing every row again afterwards.
  virtual void scrolling(const Screen& /*before*/, int /*top*/, int /*bottom*/, Cell /*blank*/) {}
  // Shows the screen; called at the end of every console operation.
  virtual void show(const Screen& screen) = 0;
  // The program is about to wait (for a key, in a pause, at its end): what
  // the operations so far have shown must be on the display now.
  virtual void flush() {}
  // The program ends with what is shown as its last page: a terminal goes
  // on below it, from the start of the row after the last one written.
  virtual void finish() {}
  virtual void bell() = 0;

  // The text stream, for displays that show what is printed rather than cells.
  virtual void printed(std::string_view /*bytes*/) {}
  virtual void line_end() {}
  // Both at once: a printed line that fits its row, as a listed record does.
  virtual void printed_line(std::string_view bytes) {
    printed(bytes);
    line_end();
  }
  // A line entry runs between these: a stream shows only the finished line.
  virtual void begin_entry() {}
  virtual void end_entry(std::string_view /*line*/) {}
  // Plain report text (error report, closing prompt), verbatim.
  virtual void reported(std::string_view /*bytes*/) {}
};

}  // namespace zem
