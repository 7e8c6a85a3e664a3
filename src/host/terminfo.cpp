#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include <string>

namespace zem::host {

TerminalCapabilities terminal_capabilities(std::string_view term) {
  TerminalCapabilities capabilities;
  if (term.empty()) return capabilities;
  const std::string name(term);
  int status = 0;
  // Looked up and freed at once: nothing of it stays set up.
  if (::setupterm(name.c_str(), -1, &status) != OK) return capabilities;
  const char* cup = ::tigetstr("cup");
  capabilities.addresses_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1) && ::tigetflag("hc") <= 0;
  capabilities.erases_in_colour = ::tigetflag("bce") > 0;
  ::del_curterm(cur_term);
  return capabilities;
}

}  // namespace zem::host
