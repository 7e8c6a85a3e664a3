/*
 * Turns the command line into choices for start-up. An argument list is first tested for the words
 * that only print a text. Separately, a raw command tail is normalised and compared whole with a
 * fixed table, which gives one option or none. No state is kept between calls, and unknown input
 * is reported as none, not as an error.
 */
#include "control/options.h"
#include "text/text.h"

namespace zem {

std::string form_command_tail(std::string_view raw_tail) {
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it and
  // only CR would cut the tail. With neither present, find_first_of gives npos and substr keeps
  // everything.
  std::string_view tail = raw_tail.substr(0, raw_tail.find_first_of(std::string_view("\r\0", 2)));
  const std::size_t first = tail.find_first_not_of(' ');
  // A tail of nothing but spaces becomes empty. Trailing spaces stay, so " /ver" becomes "/VER"
  // but "/25 " keeps its space and matches no table entry.
  tail.remove_prefix(first == std::string_view::npos ? tail.size() : first);
  return text::upper_cased(tail);
}

StartOption match_option(std::string_view raw_tail) {
  struct Entry {
    std::string_view text;
    StartOption option;
  };
  // In checking order. "/LPT2" is what the help page tells users to type.
  static constexpr Entry table[] = {
      {"/?", StartOption::help},    {"/25", StartOption::rows25},   {"/43", StartOption::rows43},
      {"/50", StartOption::rows50}, {"LPT2", StartOption::lpt2},    {"/LPT2", StartOption::lpt2},
      {"/VER", StartOption::about}, {"/UPG", StartOption::upgrade},
  };
  const std::string tail = form_command_tail(raw_tail);
  for (const Entry& entry : table) {
    // The whole tail must be equal, so "/25 /43" selects neither mode and falls through to none.
    if (tail == entry.text) return entry.option;
  }
  return StartOption::none;
}

TextRequest text_request(std::span<const std::string_view> arguments) {
  // An empty list is refused here too, which makes arguments[0] below valid.
  if (arguments.size() != 1) return TextRequest::none;
  if (arguments[0] == "--help" || arguments[0] == "-h") return TextRequest::usage;
  if (arguments[0] == "--version") return TextRequest::version;
  return TextRequest::none;
}

std::string_view usage_text() {
  // Short enough for one 80 x 25 screen.
  return R"(zem - ZEM Finder, a telephone exchange prefix lookup on a text terminal

Usage: zem [/? | /25 | /43 | /50 | LPT2 | /VER | /UPG]
       zem --help | -h | --version
One option at most, in any letter case:
  /?            the help page             /VER       the about page
  /25 /43 /50   25, 43 or 50 rows (none: the most the terminal shows)
  LPT2, /LPT2   print on printer 2        /UPG       the upgrade notice
  --help, -h    this text                 --version  the version

Search keys at the prompt, for the records that match:
  534           prefix 534                ESS        asks for a switch type
  5XX 53X XX4 X34   X is not compared     QQQ        quits
  bou           a city field that starts with BOU (any letter case)
At a prompt: Enter ends the line, Ins inserts, Esc clears, Ctrl-C ends;
PgUp and PgDn page back and forth through the rows that scrolled away.

Environment:
  ZEM_DAT       the directory file (unset: zem.dat in the current folder)
  ZEM_LPT1      printer 1: a device path, cups:QUEUE (cups: for the default
                queue) or file:PATH; unset: /dev/lp0, else the CUPS default
  ZEM_LPT2      printer 2, the same forms; unset: /dev/lp1, else the default

See man zem for more.
)";
}

std::string version_text(std::string_view version) { return "zem (ZEM Finder) " + std::string(version) + "\n"; }

}  // namespace zem
