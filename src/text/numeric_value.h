#pragma once
// The number at the front of a text, as line entry reads an answer to a
// number prompt.
//
// Decimal: blanks skipped at the front and ignored inside, a sign, digits with
// one decimal point, an E or D exponent marker (counting even with no digit
// after it). Ampersand forms: &H hexadecimal, &O or & octal, read as signed 16
// bits when they fit in 16 bits and as signed 32 bits otherwise; a value that
// needs more than 32 bits overflows. One type mark (! # % &) may follow the
// number directly, with no blank between. The whole text is read: there is no
// length limit.
#include <cstddef>
#include <string_view>

namespace zem {

enum class NumericOutcome { read, overflow, type_mismatch };

struct NumericResult {
  double value = 0;     // infinite (with the number's sign) on overflow
  std::size_t end = 0;  // index just past the number and its type mark
  NumericOutcome outcome = NumericOutcome::read;
};

NumericResult numeric_value(std::string_view text);

}  // namespace zem
