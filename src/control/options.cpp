/*
 * Turns the program's arguments into one of three things: a text to print, a one-shot find
 * request, or a start option for the screen program. main tries them in that order, and the last
 * sees the arguments joined by single spaces into one command tail. The functions share no state
 * and print nothing themselves. A bad find request comes back as an error string for the caller to
 * show, while an unrecognised command tail simply counts as no option.
 */
#include "control/options.h"

#include <algorithm>

#include "console/line_entry.h"
#include "text/text.h"

namespace zem {

// Blanks at the end are kept, so a tail of "/25 " stays different from "/25". The length 2 is
// given because the set holds a NUL, where a plain literal would end.
std::string form_command_tail(std::string_view raw_tail) {
  std::string_view tail = raw_tail.substr(0, raw_tail.find_first_of(std::string_view("\r\0", 2)));
  const std::size_t first = tail.find_first_not_of(' ');
  // A tail of nothing but spaces is removed whole; npos itself must not reach remove_prefix.
  tail.remove_prefix(first == std::string_view::npos ? tail.size() : first);
  return text::upper_cased(tail);
}

// The whole tail must equal an entry: "/ver" is upper-cased and matches "/VER", but "/25 /43"
// matches nothing and gives none. New entries must be in upper case to be found.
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
    if (tail == entry.text) return entry.option;
  }
  return StartOption::none;
}

TextRequest text_request(std::span<const std::string_view> arguments) {
  if (arguments.size() != 1) return TextRequest::none;
  if (arguments[0] == "--help" || arguments[0] == "-h") return TextRequest::usage;
  if (arguments[0] == "--version") return TextRequest::version;
  return TextRequest::none;
}

std::optional<FindRequest> find_request(std::span<const std::string_view> arguments) {
  const auto is_find_option = [](std::string_view a) { return a == "--find" || a == "--switch" || a == "--csv"; };
  if (std::none_of(arguments.begin(), arguments.end(), is_find_option)) return std::nullopt;
  FindRequest request;
  std::optional<std::string> key;
  std::optional<std::string> switch_type;
  // A key or switch type as its prompt takes it; "" and the error when the
  // prompt would refuse it.
  const auto answer = [&](std::string_view option, std::string_view value) -> std::optional<std::string> {
    // The parsed text is returned even when the length check sets an error, so callers must look
    // at request.error first. The message spells out 255 by hand and has to follow
    // LineEntry::max_length.
    std::optional<std::string> text = parse_text_answer(value);
    if (value.size() > LineEntry::max_length) {
      request.error = std::string(option) + " takes at most 255 characters, as its prompt does";
    } else if (!text) {
      request.error = std::string(option) + " " + text::with_controls_masked(value) +
                      ": its prompt would refuse it (a comma outside double quotes, or text after them)";
    }
    return text;
  };
  // The first error ends the loop, so its message is the one reported.
  for (std::size_t i = 0; i < arguments.size() && request.error.empty(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--csv") {
      if (request.csv) request.error = "--csv is given twice";
      request.csv = true;
      continue;
    }
    if (!is_find_option(argument)) {
      request.error =
          "unknown argument " + text::with_controls_masked(argument) + " (--find takes only --switch and --csv)";
    } else if (i + 1 == arguments.size()) {
      request.error = std::string(argument) + (argument == "--find" ? " needs a key" : " needs a switch type");
    } else if (std::optional<std::string>& value = argument == "--find" ? key : switch_type; value) {
      // An option counts as given once its optional holds a value, even an empty string.
      request.error = std::string(argument) + " is given twice";
    } else {
      // The increment consumes the value, so it is never examined as an option: in "--find --csv"
      // the key is "--csv".
      value = answer(argument, arguments[++i]);
    }
  }
  if (request.error.empty()) {
    // The missing key is ruled out first because the branches below dereference it.
    if (!key) {
      request.error = "--switch and --csv go with --find KEY";
    } else if (*key == "ESS" && !switch_type) {
      request.error = "--find ESS needs --switch TYPE, the switch type to search for";
    } else if (*key != "ESS" && switch_type) {
      request.error = "--switch goes with --find ESS";
    } else {
      request.key = std::move(*key);
      request.switch_type = switch_type.value_or("");
    }
  }
  return request;
}

std::string_view usage_text() {
  // Short enough for one 80 x 25 screen.
  return R"(zem - ZEM Finder, a telephone exchange prefix lookup on a text terminal

Usage: zem [/? | /25 | /43 | /50 | LPT2 | /VER | /UPG]   (one, in any case)
       zem --find KEY [--switch TYPE] [--csv] | --help | -h | --version
  /?            the help page             /VER       the about page
  /25 /43 /50   25, 43 or 50 rows (none: the most the terminal shows)
  LPT2, /LPT2   print on printer 2        /UPG       the upgrade notice
  --help, -h    this text                 --version  the version
  --find KEY    print the records KEY matches, no screen (status 1: none)
  --switch TYPE the type for --find ESS   --csv      the fields as CSV
Search keys at the prompt, for the records that match:
  534           prefix 534                ESS        asks for a switch type
  5XX 53X XX4 X34   X is not compared     QQQ        quits
  bou           a city field that starts with BOU (any letter case)
At a prompt: Enter ends the line, Ins inserts, Esc clears, Ctrl-C ends;
PgUp and PgDn page back and forth through the rows that scrolled away.
Environment:
  ZEM_DAT       the directory file; unset: zem.dat in the current folder,
                else in ~/.local/share/zem, else the installed sample
  ZEM_LPT1      printer 1: a device path, cups:QUEUE (cups: for the default
                queue) or file:PATH; unset: /dev/lp0, else the CUPS default
  ZEM_LPT2      printer 2, the same forms; unset: /dev/lp1, else the default

See man zem for more.
)";
}

std::string version_text(std::string_view version) { return "zem (ZEM Finder) " + std::string(version) + "\n"; }

}  // namespace zem
