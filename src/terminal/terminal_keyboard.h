#pragma once
// The keyboard of a terminal in raw mode: its bytes decoded into keys.
#include <deque>
#include <functional>
#include <memory>

#include "keys/key_decoder.h"
#include "keys/keyboard.h"
#include "terminal/terminal.h"

namespace zem::host {

// Reads a terminal already in raw mode (the TerminalSession sets it). The
// wait for input also watches the session's wake-up pipe, which a resize or
// a continue writes to (a signal alone may land before the wait begins and
// never interrupt it): the interrupt hook runs, then the wait goes on, the
// time a pending ESC has already waited still counted; read_key returns
// only with a key. The end of the terminal's input or EIO (the terminal hung
// up) ends the program through end_on_hangup.
class TerminalKeyboard : public Keyboard {
 public:
  // decoder: for the terminal's character set (TerminalCharset::key_decoder).
  // wakeup_fd, when given, becomes readable on a resize: the interrupt hook
  // runs then too, whenever the signal arrived.
  TerminalKeyboard(int fd, KeyDecoder decoder, int wakeup_fd = -1)
      : fd_(fd), wakeup_fd_(wakeup_fd), decoder_(decoder) {}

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
  int wakeup_fd_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  std::function<void()> on_interrupt_;
};

// The keyboard for standard input: the terminal keyboard when it is a
// terminal in raw mode, else the stream keyboard (a file, a pipe, or a line
// terminal that sends finished lines).
std::unique_ptr<Keyboard> open_keyboard(const TerminalSession& terminal);

}  // namespace zem::host
