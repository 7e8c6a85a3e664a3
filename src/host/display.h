#pragma once
// The display as the console model sees it. The model owns the cells; a
// Display turns the model's state into output after every console operation.
// Implementations: the terminal presenter, the stream presenter for a
// redirected standard output, and memory displays in tests.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zem::host {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape { hidden, underline, block };

constexpr int screen_columns = 80;

// The model's state at the end of an operation. cells holds rows * 80 cells,
// row by row; palette entries are EGA colour values 0..63.
struct Screen {
  int rows = 25;
  std::span<const Cell> cells;
  std::array<std::uint8_t, 16> palette{};
  int cursor_row = 1;     // 1-based
  int cursor_column = 1;  // 1..81; 81 is drawn at 80
  CursorShape cursor = CursorShape::hidden;
};

class Display {
 public:
  virtual ~Display() = default;

  // The row count (25, 43 or 50) the display is found in at start.
  virtual int found_rows() = 0;
  // Whether the display can show 80 x rows; may ask the terminal to resize.
  virtual bool can_show_rows(int rows) = 0;
  // A switch to that row count failed and ends the program: tell the user why.
  virtual void rows_refused(int /*rows*/) {}
  virtual bool can_set_palette() { return true; }
  // Whether the display shows the cells; a text stream does not, and the
  // console then keeps no rows to page back through.
  virtual bool shows_cells() { return true; }
  // Whether busy waits should take time (no display to pace otherwise).
  virtual bool paced() { return true; }
  // A busy wait of that many counts is about to run.
  virtual void pausing(long /*count*/) {}

  // The model's view rows top..bottom just scrolled up by one row; a hint a
  // terminal can use to scroll instead of repainting. Called before show().
  virtual void scrolled(int /*top*/, int /*bottom*/) {}
  // Shows the screen; called at the end of every console operation.
  virtual void show(const Screen& screen) = 0;
  // The program is about to wait (for a key, in a pause, at its end): what
  // the operations so far have shown must be on the display now.
  virtual void flush() {}
  virtual void bell() = 0;

  // The text stream, for displays that show what is printed rather than cells.
  virtual void printed(std::uint8_t /*byte*/) {}
  virtual void line_end() {}
  // A line entry runs between these: a stream shows only the finished line.
  virtual void begin_entry() {}
  virtual void end_entry(std::string_view /*line*/) {}
  // A byte of plain report text (error report, closing prompt), verbatim.
  virtual void reported(std::uint8_t /*byte*/) {}
};

}  // namespace zem::host
