#pragma once
// The terminal presenter: draws the console model on an ANSI/xterm terminal.
// It keeps a shadow of what the terminal shows (glyph, colours, blink per
// cell) and sends only the cells that differ, in one write per operation.
// Scrolls of the view use the terminal's scrolling region.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset.h"
#include "host/display.h"

namespace zem::host {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

enum class ColourDepth {
  direct,      // 24-bit SGR 38;2 / 48;2
  indexed256,  // SGR 38;5 / 48;5, nearest of the 6x6x6 cube and grey ramp
  standard16,  // SGR 30-37, 90-97, 40-47, 100-107, nearest colour
};

struct TerminalTraits {
  ColourDepth colours = ColourDepth::direct;
  GlyphBytes glyphs = GlyphBytes::utf8();  // what each byte's glyph is sent as
};

// From COLORTERM, TERM and the locale variables (LC_ALL, LC_CTYPE, LANG).
TerminalTraits detect_terminal_traits();

// An EGA colour value (0..63) as 0xRRGGBB.
std::uint32_t ega_rgb(std::uint8_t value);

// What the presenter writes to and learns from the terminal. The real one
// is standard output; tests give their own.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  // Writes every byte; false when the terminal is gone (hung up, closed).
  virtual bool write(std::string_view bytes) = 0;
  // The terminal's size, when it can tell.
  virtual std::optional<TerminalSize> size() = 0;
  // Whether the size changed since the last call.
  virtual bool take_resize() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // One line for the user on standard error.
  virtual void warn(std::string_view line) = 0;
};

// Standard output, its window size and SIGWINCH; standard error.
std::unique_ptr<TerminalPort> open_standard_port();

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(std::unique_ptr<TerminalPort> port, TerminalTraits traits);
  // Writes the hint of a refused row count, if any, as the last words of the run.
  ~TerminalDisplay() override;

  int found_rows() override;
  bool can_show_rows(int rows) override;
  void rows_refused(int rows) override;
  void scrolled(int top, int bottom) override;
  void show(const Screen& screen) override;
  void bell() override;

 private:
  // A cell as the terminal shows it. Colours are what the terminal is sent:
  // 0xRRGGBB for direct colour, the palette index otherwise.
  struct Shown {
    std::uint32_t foreground = unknown;
    std::uint32_t background = unknown;
    std::uint8_t character = 0;
    bool blink = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  struct Pen {
    std::uint32_t foreground = unknown;
    std::uint32_t background = unknown;
    bool blink = false;
  };
  struct Scroll {
    int top;
    int bottom;
    int count;
  };
  static constexpr std::uint32_t unknown = 0xFFFFFFFF;

  Shown& shadow(int row, int column) { return shadow_[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)]; }
  std::uint32_t terminal_colour(std::uint8_t ega_value) const;
  std::uint32_t nearest_terminal_colour(std::uint8_t ega_value) const;
  void read_size();
  void start_full_repaint(int rows);
  void apply_scrolls();
  void draw_changes(const Screen& screen, const std::array<std::uint32_t, 16>& colours);
  void place_cursor(const Screen& screen);
  void move_to(int row, int column);
  void set_pen(const Shown& cell);
  void put_glyph(std::uint8_t character);
  void flush();

  std::unique_ptr<TerminalPort> port_;
  TerminalTraits traits_;
  std::array<std::uint32_t, 64> terminal_colours_{};  // what each EGA value is sent as
  std::optional<TerminalSize> size_;
  int visible_rows_ = 0;     // grid rows the terminal has room for
  int visible_columns_ = 0;  // likewise columns

  int rows_ = 0;  // rows of the grid on the terminal; 0 before the first show
  std::vector<Shown> shadow_;
  // The grid and colours each row was last drawn from: a row that has not
  // changed since costs one compare, not a cell-by-cell diff (a key typed
  // into the line editor changes one row of fifty).
  std::vector<Cell> drawn_cells_;
  std::vector<bool> row_drawn_;  // shadow row matches drawn_cells_ and drawn_colours_
  std::array<std::uint32_t, 16> drawn_colours_{};
  std::vector<Scroll> scrolls_;
  bool repaint_ = true;

  // The terminal's cursor and pen as far as known; 0 / unknown = not known.
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  Pen pen_;
  std::optional<bool> cursor_visible_;
  std::optional<CursorShape> cursor_style_;

  std::array<bool, 51> refused_rows_{};
  std::string hint_;
  bool gone_ = false;
  std::string out_;
};

}  // namespace zem::host
