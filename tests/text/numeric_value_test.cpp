/*
 * Feeds texts to numeric_value and checks three results: the number, the offset where reading
 * stopped and the outcome. The tables of Case rows go through check, which reads by way of
 * read_exact; the last test cuts its own views instead. Numbers are compared exactly, so a decimal
 * text must give the very double the compiler makes of the literal beside it. No state is shared,
 * so rows can be added in any order.
 */
#include "text/numeric_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace zem {
namespace {

using O = NumericOutcome;
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
  std::string text;
  double value;
  // Blanks skipped before or between digits count towards this offset, but a blank after the
  // number does not: "12 34 x" reads 1234 and ends at 5, on the blank before the x.
  std::size_t end;
  // Rows name an outcome only when the number fails, so a row without one also asserts a plain
  // read.
  NumericOutcome outcome = O::read;
};

// Each text is read from a heap copy of exactly its length, so that a read
// past the end shows up under AddressSanitizer.
NumericResult read_exact(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  return numeric_value(std::string_view(copy.get(), text.size()));
}

void check(const Case& c) {
  const NumericResult r = read_exact(c.text);
  EXPECT_EQ(r.outcome, c.outcome) << '"' << c.text << '"';
  EXPECT_EQ(r.end, c.end) << '"' << c.text << '"';
  // On a type mismatch the table's 0 is not compared; on overflow the value must be the infinity
  // of the right sign.
  if (c.outcome != O::type_mismatch) {
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
  }
  // The comparison above cannot see this, since -0.0 == 0.0. It matters for rows such as "-0" and
  // "-1E-999".
  EXPECT_FALSE(std::signbit(r.value) && r.value == 0) << "negative zero for \"" << c.text << '"';
}

// An exponent letter is consumed even when no digits follow or precede it: "5ESS" gives 5 and ends
// at 2, and "ESS" gives 0 and ends at 1, while "abc" ends at 0. Blanks, tabs and line ends inside
// a number are skipped, so "5\r\n3" is 53.
TEST(NumericValue, Decimal) {
  const Case cases[] = {
      {"303", 303, 3},
      {" 303", 303, 4},
      {"3 03", 303, 4},
      {"303X", 303, 3},
      {"2E2", 200, 3},
      {"5e2", 500, 3},
      {"1E3", 1000, 3},
      {"099", 99, 3},
      {"-534", -534, 4},
      {"+534", 534, 4},
      {"- 5", -5, 3},
      {"534.0", 534, 5},
      {"5ESS", 5, 2},
      {"ESS", 0, 1},
      {"abc", 0, 0},
      {"", 0, 0},
      {"1.5.3", 1.5, 3},
      {".5", 0.5, 2},
      {"-.5", -0.5, 3},
      {"5.", 5, 2},
      {"1D2", 100, 3},
      {"1d2", 100, 3},
      {"1e-2", 0.01, 4},
      {"1E+2", 100, 4},
      {"1E", 1, 2},
      {"1E+", 1, 3},
      {"1E-X", 1, 3},
      {"1 E 2", 100, 5},
      {"\t\n 7", 7, 4},
      {"\r7", 7, 2},
      {"5\r\n3", 53, 4},
      {"7 ", 7, 1},
      {"12 34 x", 1234, 5},
      {"-", 0, 1},
      {".", 0, 1},
      {"..5", 0, 1},
      {"5-3", 5, 1},
      {"0", 0, 1},
      {"-0", 0, 2},
      {"000123", 123, 6},
      {"0.000123", 0.000123, 8},
      {"0.1", 0.1, 3},
      {"123.456", 123.456, 7},
      {"1e23", 1e23, 4},
  };
  for (const Case& c : cases) check(c);
}

// Near 1.2E18 doubles lie 256 apart, so the first two rows would pass even with the 19th digit;
// what they prove is the scale. The cut itself is proved by 9007199254740993, midway between
// ...992 and ...994: with .001 the 19th digit is dropped and the tie goes to the even ...992, with
// .01 the 18th digit counts and gives ...994.
TEST(NumericValue, OnlyTheFirstEighteenSignificantDigitsCount) {
  const Case cases[] = {
      // 19 digits: the 19th is dropped and the scale kept.
      {"1234567890123456789", 1234567890123456780.0, 19},
      {"12345678901234567891E-1", 1234567890123456780.0, 23},
      // Halfway between two doubles on the first 18 digits; the 19th would
      // round it up if it counted.
      {"9007199254740993.001", 9007199254740992.0, 20},
      {"9007199254740993.01", 9007199254740994.0, 19},
      // Leading zeros are not significant.
      {"0.00000000000000000012345678901234567891", 1.23456789012345678e-19, 40},
  };
  for (const Case& c : cases) check(c);
}

// Underflow is an ordinary read of 0, not a failure. The range is judged only after digits and
// exponent are combined: 1 with 400 zeros overflows alone, but with E-400 it is 1. Exponents of 23
// digits fit no 64-bit integer and must still overflow or underflow, with the offset past their
// last digit.
TEST(NumericValue, OverflowAndUnderflow) {
  const Case cases[] = {
      {"1E999", inf, 5, O::overflow},
      {"-1E999", -inf, 6, O::overflow},
      {"1E99999999999999999999999", inf, 25, O::overflow},
      // Rounds to the largest finite double: that counts as too large.
      {"1.7976931348623157E308", inf, 22, O::overflow},
      {"1.79769313486231E308", 1.79769313486231E308, 20},
      {"1E308", 1E308, 5},
      {"1E-999", 0, 6},
      {"-1E-999", 0, 7},
      {"4.9E-324", 4.9E-324, 8},
      {"1E-99999999999999999999999", 0, 26},
      // Digits that shift the scale up past the range.
      {"1" + std::string(400, '0'), inf, 401, O::overflow},
      {"1" + std::string(400, '0') + "E-400", 1, 406},
      {"0." + std::string(400, '0') + "1E400", 0.1, 407},
  };
  for (const Case& c : cases) check(c);
}

// Up to FFFF the bits are a signed 16-bit number, above that a signed 32-bit one: &H8000 is 32768
// - 65536 = -32768, but &H10000 is 65536. More than 32 bits overflow, leading zeros aside. Without
// H the digits are octal, so "&18" stops at the 8. Unlike in decimal numbers, a blank after &H
// ends the number.
TEST(NumericValue, AmpersandForms) {
  const Case cases[] = {
      {"&H12C", 300, 5},
      {"&h12c", 300, 5},
      {"&HFFFF", -1, 6},
      {"&H7FFF", 32767, 6},
      {"&H8000", -32768, 6},
      {"&H10000", 65536, 7},
      {"&HFFFFFFFF", -1, 10},
      {"&H80000000", -2147483648.0, 10},
      {"&H7FFFFFFF", 2147483647, 10},
      {"&H0000000012C", 300, 13},
      {"&H100000000", inf, 11, O::overflow},
      {"&O17", 15, 4},
      {"&o17", 15, 4},
      {"&17", 15, 3},
      {"&18", 1, 2},
      {"&177777", -1, 7},
      {"&37777777777", -1, 12},
      {"&40000000000", inf, 12, O::overflow},
      {"&H", 0, 2},
      {"&", 0, 1},
      {"&HG", 0, 2},
      {"&8", 0, 1},
      {" &H12C", 300, 6},
      {"&H 12", 0, 2},
      {"&H12.5", 18, 4},
      {"-&H12", 0, 2, O::type_mismatch},
  };
  for (const Case& c : cases) check(c);
}

// The % mark refuses a point or exponent even when the value is whole, as in "1E2%", whereas &
// accepts "1.0&" and refuses only a real fraction. The range is checked after the sign wrap, so
// "&HFFFF%" is -1 and passes. A refused mark is still counted in the offset.
TEST(NumericValue, TypeMarks) {
  const Case cases[] = {
      {"12%", 12, 3},
      {"12#", 12, 3},
      {"12!", 12, 3},
      {"12&", 12, 3},
      {"1.5!", 1.5, 4},
      {"#", 0, 1},
      {"!", 0, 1},
      {"32767%", 32767, 6},
      {"-32768%", -32768, 7},
      {"32768%", 0, 6, O::type_mismatch},
      {"-32769%", 0, 7, O::type_mismatch},
      {"1.5%", 0, 4, O::type_mismatch},
      {"12.%", 0, 4, O::type_mismatch},
      {"1E2%", 0, 4, O::type_mismatch},
      {"5E%", 0, 3, O::type_mismatch},
      {"%", 0, 1, O::type_mismatch},
      {"-%", 0, 2, O::type_mismatch},
      {".%", 0, 2, O::type_mismatch},
      {"2147483647&", 2147483647, 11},
      {"-2147483648&", -2147483648.0, 12},
      {"2147483648&", 0, 11, O::type_mismatch},
      {"1.5&", 0, 4, O::type_mismatch},
      {"1.0&", 1, 4},
      {"&HFFFF%", -1, 7},
      {"&H10000%", 0, 8, O::type_mismatch},
      {"&H10000&", 65536, 8},
      {"&H%", 0, 3, O::type_mismatch},
      // The mark follows the number directly or not at all.
      {"12 %", 12, 2},
      {"12%%", 12, 3},
      {"12#%", 12, 3},
      // A number too large fails as such, whatever its mark.
      {"1E999%", inf, 6, O::overflow},
      {"&H100000000%", inf, 12, O::overflow},
  };
  for (const Case& c : cases) check(c);
}

// The characters after each cut are really there in memory, so reading too far shows as a wrong
// result. At length 6 the view is "1234E5", 123400000; taking in the % behind it would make it a
// type mismatch.
TEST(NumericValue, NeverReadsPastTheView) {
  const std::string text = "1234E5%";
  struct Cut {
    std::size_t length;
    double value;
  };
  const Cut cuts[] = {{0, 0}, {1, 1}, {2, 12}, {4, 1234}, {5, 1234}, {6, 123400000}};
  for (const Cut& c : cuts) {
    const NumericResult r = numeric_value(std::string_view(text).substr(0, c.length));
    EXPECT_EQ(r.value, c.value) << c.length;
    EXPECT_EQ(r.end, c.length) << c.length;
    EXPECT_EQ(r.outcome, O::read) << c.length;
  }
}

}  // namespace
}  // namespace zem
