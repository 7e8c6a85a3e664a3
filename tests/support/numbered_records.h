#pragma once
// A directory of `count` records of prefix 534, their offices numbered from
// 1 and their streets padded so that the city stands at column 69: a screen
// of them, and a scroll's worth more, for the tests that list it in a
// terminal.
#include <string>

namespace zem::testing {

inline std::string numbered_records(int count) {
  std::string records;
  for (int i = 1; i <= count; ++i) {
    std::string street = "Main St " + std::to_string(i);
    street.resize(30, ' ');
    records +=
        "534  5ESS  CO " + std::string(i < 10 ? " " : "") + std::to_string(i) + "  " + street + " SPRINGFIELD \r\n";
  }
  return records;
}

}  // namespace zem::testing
