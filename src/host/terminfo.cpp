#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <string>

namespace zem::host {

namespace {

bool present(const char* capability) { return capability != nullptr && capability != reinterpret_cast<char*>(-1); }

// A string capability as bytes to send: terminfo's padding ($<5>) is a delay
// for hardware terminals, not something to write.
std::string without_padding(const char* capability) {
  std::string bytes;
  for (const char* at = capability; *at != '\0'; ++at) {
    if (at[0] == '$' && at[1] == '<') {
      const char* close = at + 2;
      while (*close != '\0' && *close != '>') ++close;
      if (*close == '>') {
        at = close;
        continue;
      }
    }
    bytes += *at;
  }
  return bytes;
}

}  // namespace

TerminalCapabilities terminal_capabilities(std::string_view term) {
  TerminalCapabilities capabilities;
  if (term.empty()) return capabilities;
  const std::string name(term);
  int status = 0;
  // Looked up and freed at once: nothing of it stays set up.
  if (::setupterm(name.c_str(), -1, &status) != OK) return capabilities;
  capabilities.addresses_cursor = present(::tigetstr("cup")) && ::tigetflag("hc") <= 0;
  capabilities.erases_in_colour = ::tigetflag("bce") > 0;
  capabilities.colours = std::max(::tigetnum("colors"), 0);
  capabilities.direct_colour = ::tigetflag("RGB") > 0 || ::tigetflag("Tc") > 0;
  capabilities.sets_cursor_shape = present(::tigetstr("Ss"));
  if (const char* reset = ::tigetstr("Se"); present(reset)) capabilities.cursor_shape_reset = without_padding(reset);
  ::del_curterm(cur_term);
  return capabilities;
}

}  // namespace zem::host
