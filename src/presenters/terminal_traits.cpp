#include "presenters/terminal_traits.h"

#include <cstdlib>

#include "terminal/terminal.h"

namespace zem {

TerminalEnvironment TerminalEnvironment::current() {
  auto value = [](const char* name) -> std::string_view {
    const char* set = std::getenv(name);
    return set != nullptr ? set : "";
  };
  TerminalEnvironment environment;
  environment.term = value("TERM");
  environment.colorterm = value("COLORTERM");
  environment.in_gnu_screen = !value("STY").empty();
  environment.in_tmux = !value("TMUX").empty();
  environment.in_konsole = !value("KONSOLE_VERSION").empty();
  return environment;
}

TerminalTraits terminal_traits(const TerminalEnvironment& environment, const host::TerminalCapabilities& capabilities) {
  TerminalTraits traits;
  // GNU screen passes the outer terminal's COLORTERM on, and drops 24-bit SGR.
  const bool gnu_screen = environment.in_gnu_screen || environment.term.starts_with("screen");
  const bool says_direct = environment.colorterm == "truecolor" || environment.colorterm == "24bit";
  if (capabilities.colours == 0) {
    traits.colours = ColourDepth::monochrome;
  } else if ((says_direct && !gnu_screen) || capabilities.direct_colour) {
    traits.colours = ColourDepth::direct;
  } else if (capabilities.colours >= 256) {
    traits.colours = ColourDepth::indexed256;
  } else {
    traits.colours = ColourDepth::standard16;
  }
  // Reverse video does not say what an erase fills with: a monochrome
  // screen draws its blanks.
  traits.erases_in_colour = capabilities.erases_in_colour && traits.colours != ColourDepth::monochrome;
  // Only where terminfo can set the cursor's shape does the program set it.
  traits.sets_cursor_shape = capabilities.sets_cursor_shape;
  // konsole resizes the pty but not its window; tmux and screen refuse; a
  // terminal without colours is no window that could grow.
  traits.asks_to_resize = !environment.in_konsole && !environment.in_tmux && !environment.in_gnu_screen &&
                          traits.colours != ColourDepth::monochrome;
  return traits;
}

TerminalTraits detect_terminal_traits(const host::TerminalSession& terminal) {
  TerminalTraits traits = terminal_traits(TerminalEnvironment::current(), terminal.capabilities());
  traits.glyphs = terminal.charset().glyphs;
  return traits;
}

}  // namespace zem
