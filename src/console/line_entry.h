#pragma once
// Line entry: a prompt, a small line editor, and the typed line turned into a
// text or a number answer. A refused answer gets "Redo from start" and the
// question again; the break key ends the program.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "keys/keyboard.h"

namespace zem {

// The text answer an entered line gives, or nothing when the line is refused.
std::optional<std::string> parse_text_answer(std::string_view line);

enum class NumberVerdict { accepted, overflow, type_mismatch, refused };

struct NumberAnswer {
  NumberVerdict verdict = NumberVerdict::refused;
  float value = 0;  // when accepted
};

// The number answer an entered line gives. A value that single precision
// cannot hold is an overflow, since that is where the answer is stored.
NumberAnswer parse_number_answer(std::string_view line);

class LineEntry {
 public:
  static constexpr std::size_t max_length = 255;

  LineEntry(Console& console, host::Keyboard& keyboard);

  void input_line(std::string_view prompt, std::string& answer);
  void input_number(std::string_view prompt, float& answer);

 private:
  // A screen cell of the entry; row 0 once the view has scrolled it away.
  struct Place {
    int row = 0;
    int column = 0;
  };

  // Prompt, editor, line end: the line as typed.
  std::string ask(std::string_view prompt);
  void refuse(std::string_view message);
  // Runs the editor until Enter.
  std::string edit();
  // Handles one key; true at Enter.
  bool handle(host::Key key);
  void type(std::string_view bytes);
  void erase(std::size_t at);
  void truncate(std::size_t length);
  // Redraws the line from index from, blanking what a longer old line showed.
  void redraw(std::size_t from, std::size_t old_length);
  // Follows the console's line end while a redraw writes: the view may scroll.
  void line_end_at(Place& place);
  Place end_place() const;
  void place_cursor();
  void move_past_end();

  Console& console_;
  host::Keyboard& keyboard_;

  // The entry in progress.
  std::string line_;
  std::size_t cursor_ = 0;
  bool insert_ = false;
  Place anchor_;               // where the prompt left the cursor
  std::vector<Place> places_;  // the cell of every character shown
};

}  // namespace zem
