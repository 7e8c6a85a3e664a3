#pragma once
// The start-up settings and the command-line option table.
#include <string>
#include <string_view>

namespace zem {

struct Settings {
  int screen_rows = 50;
  int scroll_bottom = 47;  // last row of the work area
  std::string printer_device = "LPT1:";
};

// The command tail as the option table compares it: the raw text up to the
// first CR or NUL, leading spaces dropped, a to z upper-cased.
std::string form_command_tail(std::string_view raw_tail);

enum class StartOption { none, help, rows25, rows43, rows50, lpt2, about, upgrade };
StartOption match_option(std::string_view raw_tail);

}  // namespace zem
