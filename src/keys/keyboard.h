#pragma once
// Keys as line entry sees them, whatever they came from: a terminal's bytes
// and escape sequences, or a redirected standard input.
#include <cstdint>
#include <functional>

namespace zem::host {

// Decoders deliver CR as enter, 8 and 127 as backspace, TAB as tab, a lone
// ESC as escape, Ctrl-C as break_key and NUL (Ctrl-2) as beep_only; every
// other control byte (Ctrl-K, Ctrl-N, ...) arrives as a character, and line
// entry's table gives it a meaning.
enum class KeyCode : std::uint8_t {
  character,  // Key::byte holds a byte 1..255
  enter,
  backspace,
  del,
  left,
  right,
  up,
  down,
  home,
  end,
  insert,
  page_up,
  page_down,
  ctrl_left,
  ctrl_right,
  ctrl_home,
  ctrl_end,
  ctrl_page_down,
  shift_tab,
  escape,
  tab,
  function_key,  // F1..F12 alone; Key::byte holds the number
  beep_only,     // keys that only beep: Alt+letter/digit, modified F-keys, Ctrl-2, ...
  ignored,       // a special key line entry ignores silently
  unmappable,    // a typed character code page 437 cannot show: beep, nothing stored
  glyph,         // a character typed as its glyph (UTF-8) whose byte is a control code:
                 // Key::byte is meant as that glyph (stored), never as the control key
  break_key,     // Ctrl-C
  end_of_input,  // a redirected input is exhausted
  // The terminal's answers to the program's question about the cursor's
  // shape, which arrive among the keys: the keyboard takes them, and line
  // entry never sees them.
  cursor_shape_report,  // DECRPSS for DECSCUSR; Key::byte holds the shape, 0..6
  attributes_report,    // DA1, the answer that comes last
};

struct Key {
  KeyCode code = KeyCode::ignored;
  std::uint8_t byte = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Blocks until a key arrives.
  virtual Key read_key() = 0;
  // Drops every key typed so far.
  virtual void discard_typeahead() = 0;
  // hook runs whenever a signal (SIGWINCH) interrupts the wait for a key,
  // and the wait then goes on: the place to repaint a resized terminal.
  virtual void set_interrupt_hook(std::function<void()> /*hook*/) {}
  // At an end: the answers the terminal still owes the program are read
  // (for a moment at most), so that none reaches the shell as typed text.
  virtual void take_owed_answers() {}
};

}  // namespace zem::host
