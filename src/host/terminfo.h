#pragma once
// What terminfo says about the terminal named by TERM.
#include <string_view>

namespace zem::host {

struct TerminalCapabilities {
  // The cursor can be put anywhere (cup). Without an entry, assumed: a
  // terminal emulator that terminfo does not know is still most likely one.
  bool addresses_cursor = true;
  // Erasing and scrolling fill with the current background colour (bce).
  bool erases_in_colour = false;
};

TerminalCapabilities terminal_capabilities(std::string_view term);

}  // namespace zem::host
