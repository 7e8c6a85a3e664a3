// numeric_value on arbitrary bytes: it stays inside its text, its value is
// finite unless it overflows, and the number it reports is self-contained:
// the text cut at the end position, or followed by a letter that cannot
// continue a number, reads the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/numeric_value.h"

namespace {

bool same(const zem::NumericResult& a, const zem::NumericResult& b) {
  return a.end == b.end && a.outcome == b.outcome && a.value == b.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zem::NumericResult result = zem::numeric_value(text);

  if (result.end > size) __builtin_trap();
  if (std::isnan(result.value)) __builtin_trap();
  if ((result.outcome == zem::NumericOutcome::overflow) == std::isfinite(result.value)) __builtin_trap();
  if (result.value == 0 && std::signbit(result.value)) __builtin_trap();

  // A % mark that was accepted stands after a whole number in 16-bit range.
  if (result.outcome == zem::NumericOutcome::read && result.end > 0 && text[result.end - 1] == '%') {
    if (result.value != std::floor(result.value) || result.value < -32768 || result.value > 32767) __builtin_trap();
  }

  if (!same(zem::numeric_value(text.substr(0, result.end)), result)) __builtin_trap();
  const std::string followed = std::string(text) + "Z";
  if (!same(zem::numeric_value(followed), result)) __builtin_trap();
  return 0;
}
