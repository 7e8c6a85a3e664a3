/*
 * Pins how command-line text is turned into a start choice or a plain-text answer. Tables pair an
 * input with the expected enum value, and each row is checked without stopping at a failure, so
 * one run shows the wrong rows together. A command tail is matched loosely, ignoring leading
 * spaces and ASCII case, while a text request must match exactly. The last test measures the usage
 * page itself.
 */
#include "control/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zem {
namespace {

TEST(CommandTail, IsComparedWholeAfterLeadingSpacesInUpperCase) {
  struct Case {
    std::string tail;
    StartOption option;
  };
  // A carriage return or a zero byte ends the tail, so what follows it is ignored. The zero-byte
  // row passes its length, 5, because a plain literal would already stop at the zero.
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

// The byte 0xE9 must pass through unchanged, and the trailing blank stays.
TEST(CommandTail, UpperCasesOnlyAsciiLetters) { EXPECT_EQ(form_command_tail("  ab\xe9z "), "AB\xe9Z "); }

TEST(TextRequest, OnlyAWholeArgumentListOfOneExactWord) {
  struct Case {
    std::vector<std::string_view> arguments;
    TextRequest request;
  };
  const Case cases[] = {
      {{"--help"}, TextRequest::usage},      {{"-h"}, TextRequest::usage},
      {{"--version"}, TextRequest::version}, {{}, TextRequest::none},
      {{"--HELP"}, TextRequest::none},       {{"-H"}, TextRequest::none},
      {{"--Version"}, TextRequest::none},    {{" --help"}, TextRequest::none},
      {{"--help "}, TextRequest::none},      {{"--help", "x"}, TextRequest::none},
      {{"-h", "-h"}, TextRequest::none},     {{"", "--version"}, TextRequest::none},
      {{"--he"}, TextRequest::none},         {{"/?"}, TextRequest::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_request(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
  }
}

TEST(TextRequest, TheUsageFitsAnEightyByTwentyFiveScreenAndNamesWhatItShould) {
  std::istringstream usage{std::string(usage_text())};
  int lines = 0;
  for (std::string line; std::getline(usage, line); ++lines) {
    // getline drops the newline, so the limit of 76 counts visible characters only.
    EXPECT_LE(line.size(), 76u) << line;
    for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
  }
  // With 24 lines, the final newline leaves the cursor on row 25 and nothing scrolls off.
  EXPECT_LE(lines, 24);
  EXPECT_TRUE(usage_text().ends_with("\n"));
  for (const char* word :
       {"/?",   "/25",       "/43",      "/50",      "LPT2",       "/LPT2",     "/VER",       "/UPG", "--help",
        "-h",   "--version", "5XX",      "53X",      "XX4",        "X34",       "ESS",        "QQQ",  "PgUp",
        "PgDn", "ZEM_DAT",   "ZEM_LPT1", "ZEM_LPT2", "cups:QUEUE", "file:PATH", "See man zem"}) {
    EXPECT_NE(usage_text().find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace zem
