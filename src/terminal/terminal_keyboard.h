#pragma once
// The keyboard of a terminal in raw mode: its bytes decoded into keys.
#include <deque>
#include <functional>
#include <memory>

#include "keys/key_decoder.h"
#include "keys/keyboard.h"
#include "terminal/terminal.h"

namespace zem::host {

// Reads a terminal already in raw mode (the TerminalSession sets it). It
// waits for input in the program's one wait (host/signals.h), where the
// signals come in: after a resize or a continue the interrupt hook runs,
// then the wait goes on, the time a pending ESC has already waited still
// counted; read_key returns only with a key. An ending signal that waits
// for a print job ends the program here (end_by_signal). The end of the
// terminal's input or EIO (the terminal hung up) ends the program through
// end_on_hangup.
class TerminalKeyboard : public Keyboard {
 public:
  // decoder: for the terminal's character set (TerminalCharset::key_decoder).
  TerminalKeyboard(int fd, KeyDecoder decoder) : fd_(fd), decoder_(decoder) {}

  Key read_key() override;
  // Flushes the terminal's input queue, the decoder's pending bytes and the
  // keys already decoded.
  void discard_typeahead() override;
  void set_interrupt_hook(std::function<void()> hook) override { on_interrupt_ = std::move(hook); }
  void take_owed_answers() override;

 private:
  // Waits for input (or the end of a pending ESC's time) and decodes it.
  void wait_and_decode();
  void take(const DecodedKeys& keys);

  int fd_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  std::function<void()> on_interrupt_;
};

// The keyboard for standard input: the terminal keyboard when it is a
// terminal in raw mode, else the stream keyboard (a file, a pipe, or a line
// terminal that sends finished lines).
std::unique_ptr<Keyboard> open_keyboard(const TerminalSession& terminal);

}  // namespace zem::host
