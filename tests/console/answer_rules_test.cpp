/*
 * Tables of typed lines and expected results pin down the two parsers behind line entry.
 * parse_text_answer gives back a string, or nothing when the line must be asked again;
 * parse_number_answer gives a verdict with a single-precision value. Each table row is
 * independent, and a failure prints its line in brackets so that blanks show.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>

#include "console/line_entry.h"

namespace zem {
namespace {

TEST(TextAnswer, Rules) {
  struct Case {
    std::string line;
    std::optional<std::string> answer;  // nothing: "Redo from start"
  };
  const Case cases[] = {
      {"303", "303"},
      {"  303 ", "303"},
      {"\t\n303", "303"},
      {"", ""},
      {"     ", ""},
      {"MiXed Case", "MiXed Case"},
      {"303\t", "303\t"},  // only spaces are trimmed from the end
      {"3,03", std::nullopt},
      {"303,", std::nullopt},
      {",", std::nullopt},
      {"\"3,03\"", "3,03"},
      {"\"303", "303"},
      {"\"30 3  ", "30 3  "},  // no closing quote: trailing blanks remain
      {"  \" a \"  ", " a "},
      {"\"\"", ""},
      {"\"303\"x", std::nullopt},
      {"\"303\" ,", std::nullopt},
      {"a\"b\"", "a\"b\""},  // a quote after the start is an ordinary character
      {std::string("\x01\xe9\xff", 3), std::string("\x01\xe9\xff", 3)},
  };
  // An empty answer and no answer differ here: a blank line gives "", while a lone comma gives
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(parse_text_answer(c.line), c.answer) << "line [" << c.line << "]";
}

TEST(NumberAnswer, Rules) {
  struct Case {
    std::string line;
    NumberVerdict verdict;
    float value;
  };
  // Blanks between digits vanish, so " 1 2 3 " is 123. &HFFFF reads as a signed 16-bit number:
  // 65535 - 65536 = -1. Too small a number becomes 0, but too large a one is an overflow.
  const Case cases[] = {
      {"", NumberVerdict::accepted, 0},
      {"12", NumberVerdict::accepted, 12},
      {" 1 2 3 ", NumberVerdict::accepted, 123},
      {"\t-7\n", NumberVerdict::accepted, -7},
      {"2E2", NumberVerdict::accepted, 200},
      {"0.1", NumberVerdict::accepted, 0.1f},
      {"12%", NumberVerdict::accepted, 12},
      {"&HFFFF", NumberVerdict::accepted, -1},
      {"3.4E38", NumberVerdict::accepted, 3.4e38f},
      {"-3.4E38", NumberVerdict::accepted, -3.4e38f},
      {"1E-50", NumberVerdict::accepted, 0},
      {"abc", NumberVerdict::refused, 0},
      {"12,", NumberVerdict::refused, 0},
      {"12 x", NumberVerdict::refused, 0},
      {"5ESS", NumberVerdict::refused, 0},
      {"1E999", NumberVerdict::overflow, 0},
      {"1E39", NumberVerdict::overflow, 0},  // beyond single precision
      {"-1E39", NumberVerdict::overflow, 0},
      {"1.5%", NumberVerdict::type_mismatch, 0},
      {"%", NumberVerdict::type_mismatch, 0},
  };
  for (const Case& c : cases) {
    NumberAnswer answer = parse_number_answer(c.line);
    EXPECT_EQ(answer.verdict, c.verdict) << "line [" << c.line << "]";
    // The value counts only for an accepted line; the zeros in the other rows are fillers.
    if (c.verdict == NumberVerdict::accepted) {
      EXPECT_EQ(answer.value, c.value) << "line [" << c.line << "]";
    }
  }
}

TEST(NumberAnswer, TheSinglePrecisionLimitIsWhereRoundingGivesInfinity) {
  // The largest float itself and anything rounding down to it are accepted.
  EXPECT_EQ(parse_number_answer("3.4028235E38").verdict, NumberVerdict::accepted);
  EXPECT_EQ(parse_number_answer("3.4028235E38").value, FLT_MAX);
  // FLT_MAX is about 3.40282347E38 and the halfway point to the next step about 3.40282357E38. The
  // text ending in 35 lies below halfway, this one above it.
  EXPECT_EQ(parse_number_answer("3.4028236E38").verdict, NumberVerdict::overflow);
}

}  // namespace
}  // namespace zem
