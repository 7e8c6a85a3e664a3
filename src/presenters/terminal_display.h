#pragma once
// The terminal presenter: draws the console model on an ANSI/xterm terminal.
// It keeps a shadow of what the terminal shows (glyph, colours, blink per
// cell) and sends only the cells that differ. The bytes of consecutive
// operations are gathered and written when the program is about to wait.
// A scroll of the view is a scroll of the terminal's scrolling region: the
// rows are drawn as they stand, then a line feed at the region's bottom moves
// them, and on a terminal that erases in the current colour (bce) the new row
// arrives already blank.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "presenters/byte_buffer.h"
#include "console/display.h"
#include "characters/charset.h"
#include "terminal/output.h"
#include "terminal/terminal.h"
#include "terminal/terminal_port.h"
#include "presenters/terminal_traits.h"

namespace zem {

// The terminal presenter on standard output when it is a terminal the
// program draws on, else the stream presenter.
std::unique_ptr<Display> open_display(host::TerminalSession& terminal);

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(std::unique_ptr<host::TerminalPort> port, TerminalTraits traits);
  ~TerminalDisplay() override;

  int found_rows() override;
  bool can_show_rows(int rows) override;
  void make_room_for_rows(int rows) override;
  std::string refusal_hint(int rows) override;
  void scrolling(const Screen& before, int top, int bottom, Cell blank) override;
  void show(const Screen& screen) override;
  void flush() override;
  void finish() override;
  void bell() override;

 private:
  static constexpr std::uint32_t unknown = 0xFFFFFFFF;
  // A cell as the terminal shows it. Colours are what the terminal is sent:
  // 0xRRGGBB for direct colour, the palette index otherwise.
  // Packed in one word, so that the shadow's compares and fills are cheap:
  // the glyph's byte, blink, and the two colours, each one a colour or
  // `unknown`.
  class ShownCell {
   public:
    constexpr ShownCell() = default;  // nothing known
    constexpr ShownCell(std::uint32_t foreground, std::uint32_t background, bool blink, std::uint8_t character)
        : bits_(std::uint64_t{character} | std::uint64_t{blink} << 8 | std::uint64_t{foreground & colour_bits} << 9 |
                std::uint64_t{background & colour_bits} << (9 + colour_width)) {}
    std::uint32_t foreground() const { return colour_at(9); }
    std::uint32_t background() const { return colour_at(9 + colour_width); }
    bool blink() const { return (bits_ >> 8 & 1) != 0; }
    std::uint8_t character() const { return static_cast<std::uint8_t>(bits_); }
    ShownCell with_character(std::uint8_t character) const {
      return ShownCell((bits_ & ~std::uint64_t{0xFF}) | character);
    }
    // The same colours and blink, whatever the glyph: what a pen draws.
    bool same_pen(ShownCell other) const { return (bits_ ^ other.bits_) >> 8 == 0; }
    friend bool operator==(ShownCell, ShownCell) = default;

   private:
    static constexpr int colour_width = 25;  // 0xRRGGBB and one more bit, for unknown
    static constexpr std::uint64_t colour_bits = (std::uint64_t{1} << colour_width) - 1;
    explicit constexpr ShownCell(std::uint64_t bits) : bits_(bits) {}
    std::uint32_t colour_at(int shift) const {
      const std::uint64_t colour = bits_ >> shift & colour_bits;
      return colour == colour_bits ? unknown : static_cast<std::uint32_t>(colour);
    }
    std::uint64_t bits_ = colour_bits << 9 | colour_bits << (9 + colour_width);
  };
  // One terminal row: what it shows, and the model row it was last drawn
  // from (a row that has not changed since costs one compare, not a
  // cell-by-cell diff: a key typed into the line editor changes one row).
  // A row drawn from its cells shows them: while drawn_valid, each visible
  // cell's shown is shown_for(drawn), which new colours or a new visible
  // width end (they invalidate every row).
  struct Row {
    std::array<ShownCell, screen_columns> shown{};
    std::array<Cell, screen_columns> drawn{};
    bool drawn_valid = false;
  };
  // Rows are reached through row_order_, so that a scroll moves indices, not cells.
  Row& row(int number) {
    return rows_state_[static_cast<std::size_t>(row_order_[static_cast<std::size_t>(number - 1)])];
  }
  ShownCell& shadow(int number, int column) { return row(number).shown[static_cast<std::size_t>(column - 1)]; }
  std::uint32_t terminal_colour(std::uint8_t ega_value) const;
  ShownCell shown_for(Cell cell) const {
    const ShownCell shown = shown_by_attribute_[cell.attribute];
    return hidden_by_attribute_[cell.attribute] ? shown : shown.with_character(cell.character);
  }
  // The palette as sent, and with it what each attribute shows.
  void set_colours(const std::array<std::uint32_t, 16>& colours);
  void read_size();
  // Asks the terminal for that size and waits a moment for it to follow.
  void ask_for_size(host::TerminalSize asked);
  // A switch to a mode of that many rows: the size found back, if the
  // terminal grew and that size can show the mode.
  void give_found_size_back(int mode_rows);
  // Brings the terminal's cells to the model's (every operation starts here).
  void sync(const Screen& screen);
  void start_full_repaint(int rows);
  void scroll_region_up(int top, int bottom, Cell blank);
  void set_region(int top, int bottom);
  void draw_changes(const Screen& screen);
  void invalidate(int first, int last);
  // Inline for the common case, a cell drawn right after the one before in
  // its pen: nothing to send.
  void move_to(int row, int column) {
    if (cursor_row_ != row || cursor_column_ != column) move_to_elsewhere(row, column);
  }
  void move_to_elsewhere(int row, int column);
  // Whether the `gap` cells from `cells` on, drawn again in the pen, are
  // fewer bytes than CSI n C over them.
  bool rewrite_is_shorter(const ShownCell* cells, int gap) const;
  // Writes the glyphs the `count` cells from `cells` on show, at `to`
  // (room for max_put bytes each); returns where they end.
  char* put_shown_glyphs(const ShownCell* cells, int count, char* to) const;
  void hide_cursor_while_drawing();
  // The cursor's shape for insert mode (a block) or the user's own.
  void show_cursor_shape(bool block);
  // Whether the pen draws the cell's colours: the cell's own, known.
  bool pen_draws(ShownCell cell) const { return pen_.same_pen(cell) && pen_.foreground() != unknown; }
  void set_pen(ShownCell cell) {
    if (!pen_draws(cell)) set_pen_for(cell);
  }
  void set_pen_for(ShownCell cell);
  // Where the cursor stands after a glyph at `column`: the next column, or
  // 0 (not known) on the terminal's last one, where with autowrap off it stays.
  int column_after(int column) const { return !size_ || column >= size_->columns ? 0 : column + 1; }
  // Draws the cell at `column` of a row, with the cursor on it and the pen
  // set, and the changed cells after it in the same colours, past short
  // gaps; returns the column after the last one drawn.
  int put_run(Row& state, const Cell* cells, int column);
  // Hands this operation's bytes to the port.
  void send();
  void check(host::WriteResult result);

  std::unique_ptr<host::TerminalPort> port_;
  TerminalTraits traits_;
  std::array<std::uint32_t, 64> terminal_colours_{};  // what each EGA value is sent as
  std::optional<host::TerminalSize> size_;
  std::optional<host::TerminalSize> found_size_;  // at start
  int visible_rows_ = 0;                          // grid rows the terminal has room for
  int visible_columns_ = 0;                       // likewise columns

  int rows_ = 0;  // rows of the grid on the terminal; 0 before the first show
  std::vector<Row> rows_state_;
  std::vector<int> row_order_;
  // Rows whose drawn state may no longer match (first > last: none), looked
  // at on the next sync whatever the model says changed.
  int invalid_first_ = 1;
  int invalid_last_ = 0;
  std::array<std::uint32_t, 16> colours_{};          // the palette as sent, this operation
  std::array<std::uint8_t, 16> palette_;             // the model's palette it was sent for
  std::array<ShownCell, 256> shown_by_attribute_{};  // by a cell's attribute, its character aside
  std::array<bool, 256> hidden_by_attribute_{};      // the character shows as a space
  bool repaint_ = true;

  // The terminal's state as far as known; 0 / unknown = not known.
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  ShownCell pen_;       // its glyph aside
  int region_top_ = 0;  // the scrolling region; 0: not known
  int region_bottom_ = 0;
  std::optional<bool> cursor_visible_;
  bool moved_ = false;               // the cursor was moved since the last wait
  bool shape_taken_ = false;         // the terminal was asked for the user's shape
  bool block_cursor_shown_ = false;  // insert mode's block is on the terminal
  std::string user_shape_sent_;      // what last gave the user's shape back

  // Where the model wants the cursor once the program waits.
  int wanted_row_ = 1;
  int wanted_column_ = 1;
  CursorShape wanted_cursor_ = CursorShape::hidden;

  bool asked_to_grow_ = false;
  bool size_back_owed_ = false;  // the terminal grew, and has not got the size found back
  bool scrollback_pushed_ = false;
  // The grid's rows and the terminal's as the ends were last told them.
  std::pair<int, int> noted_grid_{0, 0};
  bool gone_ = false;
  ByteBuffer out_;  // this operation's bytes
};

}  // namespace zem
