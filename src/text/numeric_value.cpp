#include "text/numeric_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zem {

namespace {

constexpr int significant_digits = 18;
// Far beyond any exponent a double can reach with 18 digits, small enough
// that sums of exponents never overflow.
constexpr std::int64_t exponent_limit = 1'000'000'000;

bool is_front_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_inner_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  return d < base ? d : -1;
}

// What the type mark check needs to know about the number before it.
struct Number {
  double value = 0;
  bool has_digit = false;
  bool plain_integer = true;  // no decimal point, no exponent marker
  bool overflow = false;
};

NumericResult finish(std::string_view text, std::size_t end, const Number& number) {
  NumericResult result;
  result.value = number.value;
  result.end = end;
  if (end < text.size()) {
    const char mark = text[end];
    if (mark == '!' || mark == '#') {
      result.end = end + 1;
    } else if (mark == '%' || mark == '&') {
      result.end = end + 1;
      const double v = number.value;
      bool fits = number.has_digit && !number.overflow && std::floor(v) == v;
      if (mark == '%')
        fits = fits && number.plain_integer && v >= -32768.0 && v <= 32767.0;
      else
        fits = fits && v >= -2147483648.0 && v <= 2147483647.0;
      if (!fits) result.outcome = NumericOutcome::type_mismatch;
    }
  }
  // A number too large fails as such whatever its mark says.
  if (number.overflow) result.outcome = NumericOutcome::overflow;
  return result;
}

// &H..., &O... or &...: at most 32 bits, no blanks, no sign.
NumericResult read_based(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  int base = 8;
  if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
    ++i;
  }
  Number number;
  std::uint64_t bits = 0;
  for (; i < text.size(); ++i) {
    const int d = digit_value(text[i], base);
    if (d < 0) break;
    number.has_digit = true;
    if (!number.overflow) {
      bits = bits * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      if (bits > 0xFFFF'FFFFu) number.overflow = true;
    }
  }
  if (number.overflow) {
    number.value = std::numeric_limits<double>::infinity();
  } else if (bits <= 0xFFFFu) {
    number.value = static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
  } else {
    number.value = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
  }
  return finish(text, i, number);
}

NumericResult read_decimal(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  std::size_t i = at;
  std::size_t end = at;  // just past the last character that belongs to the number
  auto skip_blanks = [&] {
    while (i < n && is_inner_blank(text[i])) ++i;
  };
  auto take = [&] { end = ++i; };

  Number number;
  bool negative = false;
  skip_blanks();
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    take();
  }

  // Mantissa: the first significant digits, and the power of ten they stand at.
  char digits[significant_digits + 24];
  int count = 0;
  std::int64_t scale = 0;
  bool point = false;
  for (;;) {
    skip_blanks();
    if (i >= n) break;
    const char c = text[i];
    if (is_digit(c)) {
      number.has_digit = true;
      if (count == 0 && c == '0') {
        if (point) --scale;
      } else if (count < significant_digits) {
        digits[count++] = c;
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
      take();
    } else if (c == '.' && !point) {
      point = true;
      number.plain_integer = false;
      take();
    } else {
      break;
    }
  }

  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    number.plain_integer = false;
    take();
    bool exponent_negative = false;
    skip_blanks();
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      take();
    }
    for (;;) {
      skip_blanks();
      if (i >= n || !is_digit(text[i])) break;
      if (exponent < exponent_limit) exponent = exponent * 10 + (text[i] - '0');
      take();
    }
    if (exponent_negative) exponent = -exponent;
  }

  if (count > 0) {
    std::int64_t power = scale + exponent;
    if (power > exponent_limit) power = exponent_limit;
    if (power < -exponent_limit) power = -exponent_limit;
    // The digits as a decimal string: the library rounds it correctly.
    char* last = digits + count;
    *last++ = 'e';
    last = std::to_chars(last, digits + sizeof digits, power).ptr;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits, last, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // At least one nonzero digit: out of range upwards or downwards.
      if (power > 0)
        number.overflow = true;
      else
        value = 0;
    } else if (value >= std::numeric_limits<double>::max()) {
      number.overflow = true;
    }
    if (number.overflow) value = std::numeric_limits<double>::infinity();
    number.value = negative ? -value : value;
  }
  if (number.value == 0) number.value = 0;  // no negative zero
  return finish(text, end, number);
}

}  // namespace

NumericResult numeric_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_front_blank(text[i])) ++i;
  if (i < text.size() && text[i] == '&') return read_based(text, i);
  return read_decimal(text, i);
}

}  // namespace zem
