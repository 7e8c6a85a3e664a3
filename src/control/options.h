#pragma once
// The start-up settings and the command-line option table.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "printer_echo/printer_echo.h"

namespace zem {

// The last row of the work area in each text mode: 47 of 50 rows, 37 of
// 43 (six rows, not three, below it), 22 of 25.
constexpr int work_area_bottom(int screen_rows) { return screen_rows == 50 ? 47 : screen_rows == 43 ? 37 : 22; }

struct Settings {
  int screen_rows = 50;
  int scroll_bottom = work_area_bottom(50);  // last row of the work area
  std::string printer_device{printer_1};
};

// The command tail as the option table compares it: the raw text up to the
// first CR or NUL, leading spaces dropped, a to z upper-cased.
std::string form_command_tail(std::string_view raw_tail);

enum class StartOption { none, help, rows25, rows43, rows50, lpt2, about, upgrade };
StartOption match_option(std::string_view raw_tail);
// The rows a row option asks for; 0 for any other option.
constexpr int rows_asked_by(StartOption option) {
  return option == StartOption::rows25   ? 25
         : option == StartOption::rows43 ? 43
         : option == StartOption::rows50 ? 50
                                         : 0;
}

// The arguments that print a text and end before the terminal is touched:
// the whole argument list is exactly "--help", "-h" or "--version". Any
// other list, these words with more arguments or in other letter case
// included, goes to the command tail as ever.
enum class TextRequest { none, usage, version };
TextRequest text_request(std::span<const std::string_view> arguments);

// zem --find KEY [--switch TYPE] [--csv], in any order: the records of the
// directory file that KEY matches, printed one a line, without a screen.
// KEY and TYPE are read as typed at their prompts (blanks around them
// dropped, a comma only inside double quotes).
struct FindRequest {
  std::string key;
  std::string switch_type;  // the answer to the switch question of the key ESS
  bool csv = false;         // the fields as CSV, after a header line
  std::string error{};      // why the arguments are no find request; "": they are one
};
// Nothing when no argument is --find, --switch or --csv: the arguments are
// the command tail as ever.
std::optional<FindRequest> find_request(std::span<const std::string_view> arguments);

// What --help prints: the options, search keys, prompt keys and variables.
std::string_view usage_text();
// What --version prints, given the build's version.
std::string version_text(std::string_view version);

}  // namespace zem
