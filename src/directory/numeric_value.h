#pragma once
// The number at the front of a text, read as the original runtime read it.
#include <cstddef>
#include <string_view>

namespace zem {

enum class NumericOutcome { read, overflow, type_mismatch };

struct NumericResult {
  double value = 0;
  std::size_t end = 0;  // index just past the number and its type mark
  NumericOutcome outcome = NumericOutcome::read;
};

NumericResult numeric_value(std::string_view text);

}  // namespace zem
