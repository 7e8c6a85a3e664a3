#pragma once
// What terminfo says about the terminal named by TERM.
#include <string>
#include <string_view>

namespace zem::host {

struct TerminalCapabilities {
  // The cursor can be put anywhere (cup). Without an entry, assumed: a
  // terminal emulator that terminfo does not know is still most likely one.
  bool addresses_cursor = true;
  // Erasing and scrolling fill with the current background colour (bce).
  bool erases_in_colour = false;
  // How many colours SGR can set (colors); 0: none. Without an entry, the
  // eight every colour terminal has.
  int colours = 8;
  // SGR 38;2 / 48;2 is understood (the RGB or Tc flag).
  bool direct_colour = false;
  // The cursor's shape can be set (Ss, DECSCUSR).
  bool sets_cursor_shape = false;
  // What gives the cursor its shape back (Se), padding removed; empty: none.
  std::string cursor_shape_reset;
};

TerminalCapabilities terminal_capabilities(std::string_view term);

}  // namespace zem::host
