#pragma once
// What the terminal the program draws on can do, as its environment and its
// terminfo entry tell: its colours, whether an erase fills in colour,
// whether its window may be asked to grow, whether the cursor's shape can be
// set, and how each glyph is sent.
#include <string_view>

#include "characters/charset.h"
#include "terminal/terminfo.h"

namespace zem {

namespace host {
class TerminalSession;
}

enum class ColourDepth {
  direct,      // 24-bit SGR 38;2 / 48;2
  indexed256,  // SGR 38;5 / 48;5, nearest of the 6x6x6 cube and grey ramp
  standard16,  // SGR 30-37, 90-97, 40-47, 100-107, nearest colour
  // No colours: reverse video where a cell's background is lit, plain
  // elsewhere; a cell black on black is blank, as it looks in colour.
  monochrome,
};

struct TerminalTraits {
  ColourDepth colours = ColourDepth::direct;
  host::GlyphBytes glyphs = host::GlyphBytes::utf8();  // what each byte's glyph is sent as
  // Erasing and scrolling fill with the current background colour (terminfo's bce).
  bool erases_in_colour = true;
  // The terminal may follow a request to resize its window.
  bool asks_to_resize = true;
  // The cursor's shape can be set (terminfo's Ss): insert mode shows a block.
  bool sets_cursor_shape = true;
};

// The environment variables that tell what the terminal is.
struct TerminalEnvironment {
  std::string_view term{};       // TERM
  std::string_view colorterm{};  // COLORTERM
  bool in_gnu_screen = false;    // STY
  bool in_tmux = false;          // TMUX
  bool in_konsole = false;       // KONSOLE_VERSION
  static TerminalEnvironment current();
};

// The traits of a terminal with that environment and terminfo entry.
TerminalTraits terminal_traits(const TerminalEnvironment& environment, const host::TerminalCapabilities& capabilities);

// The current environment's traits, with the glyphs of the session's
// character set (from LC_ALL, LC_CTYPE, LANG).
TerminalTraits detect_terminal_traits(const host::TerminalSession& terminal);

}  // namespace zem
