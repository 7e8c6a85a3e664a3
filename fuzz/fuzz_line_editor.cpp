// The line editor with any keys, on any screen geometry and any starting
// place: every cell it writes lies on the screen, and the entry ends only
// through Enter, the break key or the end of the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/line_entry.h"
#include "console/display.h"
#include "keys/keyboard.h"
#include "errors/program_end.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The Console reads its geometry from found_rows() once, when it is constructed, and hands each
// finished picture to show(), so the checks there run after every operation that shows the screen.
class CheckingDisplay : public zem::Display {
 public:
  explicit CheckingDisplay(int rows) : rows_(rows) {}
  int found_rows() override { return rows_; }
  bool can_show_rows(int) override { return true; }
  // Console::busy_wait sleeps only on a paced display, so no run spends time waiting.
  bool paced() override { return false; }
  void show(const zem::Screen& screen) override {
    check(screen.cells.size() == static_cast<std::size_t>(screen.rows * zem::screen_columns));
    check(screen.cursor_row >= 1 && screen.cursor_row <= screen.rows);
    // Column 81 is valid: after a character in column 80 the cursor stays one past the row, and
    // the next character or line end moves it on.
    check(screen.cursor_column >= 1 && screen.cursor_column <= 81);
  }
  void bell() override {}

 private:
  int rows_;
};

class FuzzedKeyboard : public zem::host::Keyboard {
 public:
  explicit FuzzedKeyboard(FuzzedDataProvider& input) : input_(input) {}
  zem::host::Key read_key() override {
    // Used-up input must end the entry, since the loop in the test has no other exit.
    if (input_.remaining_bytes() == 0) return {zem::host::KeyCode::end_of_input, 0};
    auto code = static_cast<zem::host::KeyCode>(
        input_.ConsumeIntegralInRange<int>(0, static_cast<int>(zem::host::KeyCode::end_of_input)));
    // Mostly characters, which is what fills the line.
    if (input_.ConsumeBool()) code = zem::host::KeyCode::character;
    return {code, input_.ConsumeIntegral<std::uint8_t>()};
  }
  void discard_typeahead() override {}

 private:
  // Shared with the test function, so keys and the test's own choices are drawn from the same
  // bytes in turn.
  FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  static constexpr int row_counts[] = {25, 43, 50};
  const int rows = row_counts[input.ConsumeIntegralInRange<int>(0, 2)];
  CheckingDisplay display(rows);
  FuzzedKeyboard keyboard(input);
  try {
    zem::Console console(display);
    const int top = input.ConsumeIntegralInRange<int>(1, rows);
    // set_view refuses anything but 1 <= top <= bottom <= rows, so bottom is drawn from top
    // upwards: with 25 rows and top 20 it lies in 20 to 25.
    const int bottom = input.ConsumeIntegralInRange<int>(top, rows);
    console.set_view(top, bottom);
    // Unlike locate, move_cursor accepts places outside the view, so entries start there too.
    console.move_cursor(input.ConsumeIntegralInRange<int>(1, rows), input.ConsumeIntegralInRange<int>(1, 81));
    if (input.ConsumeBool()) console.toggle_key_labels();
    // Up to 100 bytes, so a prompt can be longer than an 80-column row.
    const std::string prompt = input.ConsumeRandomLengthString(100);
    zem::LineEntry entry(console, keyboard);
    // Only an exception leaves this loop; each pass is one complete entry on the screen the last
    // one left.
    for (;;) {
      if (input.ConsumeBool()) {
        std::string answer;
        entry.input_line(prompt, answer);
        check(answer.size() <= zem::LineEntry::max_length);
      } else {
        float answer = 0;
        entry.input_number(prompt, answer);
      }
    }
  } catch (const zem::ProgramEnd& end) {
    // An end of another kind, or a fatal one with a different error, aborts the run.
    check(end.kind == zem::EndKind::break_key ||
          (end.kind == zem::EndKind::fatal && end.error == zem::err_input_past_end));
  }
  return 0;
}
