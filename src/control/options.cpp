#include "control/options.h"

namespace zem {

std::string form_command_tail(std::string_view raw_tail) {
  std::string_view tail = raw_tail.substr(0, raw_tail.find_first_of(std::string_view("\r\0", 2)));
  const std::size_t first = tail.find_first_not_of(' ');
  tail.remove_prefix(first == std::string_view::npos ? tail.size() : first);
  std::string formed(tail);
  for (char& c : formed) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return formed;
}

StartOption match_option(std::string_view raw_tail) {
  struct Entry {
    std::string_view text;
    StartOption option;
  };
  // In checking order. "/LPT2" is what the help page tells users to type.
  static constexpr Entry table[] = {
      {"/?", StartOption::help},    {"/25", StartOption::rows25}, {"/43", StartOption::rows43},
      {"/50", StartOption::rows50}, {"LPT2", StartOption::lpt2},  {"/LPT2", StartOption::lpt2},
      {"/VER", StartOption::about}, {"/UPG", StartOption::upgrade},
  };
  const std::string tail = form_command_tail(raw_tail);
  for (const Entry& entry : table) {
    if (tail == entry.text) return entry.option;
  }
  return StartOption::none;
}

}  // namespace zem
