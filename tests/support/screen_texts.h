#pragma once
// The program's texts that tests of several folders wait for or compare
// with, written once.
#include <string_view>

namespace zem::testing {

inline constexpr std::string_view search_prompt =
    "Prefix to search on, 1st 3 letters of City, or ESS to find switches:";
inline constexpr std::string_view print_question = "Print? Y/N";
inline constexpr std::string_view return_to_system = "Hit any key to return to system";
inline constexpr std::string_view status_bar_title = "ZEM Finder 1.01 Beta";
inline constexpr std::string_view farewell = "Thanks for using Morvane ZEM Finder.";

}  // namespace zem::testing
