#include "control/options.h"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

TEST(CommandTail, IsComparedWholeAfterLeadingSpacesInUpperCase) {
  struct Case {
    std::string tail;
    StartOption option;
  };
  const Case cases[] = {
      {"", StartOption::none},
      {"/?", StartOption::help},
      {"/25", StartOption::rows25},
      {"   /25", StartOption::rows25},
      {"/25 ", StartOption::none},   // trailing blanks stay part of the tail
      {"\t/25", StartOption::none},  // only spaces are dropped
      {"/43", StartOption::rows43},
      {"/50", StartOption::rows50},
      {"lpt2", StartOption::lpt2},
      {"LpT2", StartOption::lpt2},
      {"/lpt2", StartOption::lpt2},  // the form the help page documents
      {"/ver", StartOption::about},
      {"/Ver", StartOption::about},
      {"/upg", StartOption::upgrade},
      {"/25 LPT2", StartOption::none},  // options cannot be combined
      {std::string("/25\r junk"), StartOption::rows25},
      {std::string("/43\0x", 5), StartOption::rows43},
      {"/\xe9", StartOption::none},
  };
  for (const Case& c : cases) EXPECT_EQ(match_option(c.tail), c.option) << '"' << c.tail << '"';
}

TEST(CommandTail, UpperCasesOnlyAsciiLetters) {
  EXPECT_EQ(form_command_tail("  ab\xe9z "), "AB\xe9Z ");
}

}  // namespace
}  // namespace zem
