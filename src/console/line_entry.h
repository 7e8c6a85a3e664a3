#pragma once
// Line entry: a prompt, a small line editor, and the typed line turned into a
// text or a number answer. A refused answer gets "Redo from start" and the
// question again; the break key ends the program.
#include <string>
#include <string_view>

#include "console/console.h"
#include "host/keyboard.h"

namespace zem {

class LineEntry {
 public:
  LineEntry(Console& console, host::Keyboard& keyboard);

  void input_line(std::string_view prompt, std::string& answer);
  void input_number(std::string_view prompt, float& answer);

 private:
  Console& console_;
  host::Keyboard& keyboard_;
};

}  // namespace zem
