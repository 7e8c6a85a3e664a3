// Line entry's text and number rules on any line: no crash, and what they
// accept keeps to the rules.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/line_entry.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);

  if (std::optional<std::string> text = zem::parse_text_answer(line)) {
    const std::string& answer = *text;
    check(answer.size() <= line.size());
    check(line.find(answer) != std::string_view::npos);
    bool quoted = line.find('"') != std::string_view::npos;
    if (!quoted) {
      check(answer.find(',') == std::string::npos);
      check(answer.empty() || answer.back() != ' ');
    }
    // A plain answer given back as a line is that same answer.
    if (!answer.empty() && !is_blank(answer.front()) && answer.front() != '"' &&
        answer.find(',') == std::string::npos && answer.back() != ' ') {
      std::optional<std::string> again = zem::parse_text_answer(answer);
      check(again && *again == answer);
    }
  } else {
    // Only a comma or text after a closing quote refuses a line.
    check(line.find(',') != std::string_view::npos || line.find('"') != std::string_view::npos);
  }

  zem::NumberAnswer number = zem::parse_number_answer(line);
  if (number.verdict == zem::NumberVerdict::accepted) check(std::isfinite(number.value));
  return 0;
}
