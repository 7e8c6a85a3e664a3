#pragma once
// The keyboards behind standard input: a terminal in raw mode, its bytes
// decoded into keys, or a redirected file or pipe whose bytes are the keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "host/key_decoder.h"
#include "host/keyboard.h"

namespace zem::host {

// Reads a terminal already in raw mode (the TerminalSession sets it). Waits
// in poll(), so a signal such as SIGWINCH always interrupts the wait: the
// interrupt hook runs and the wait goes on; read_key returns only with a key.
// The end of the terminal's input or EIO (the terminal hung up) ends the
// program through end_on_hangup.
class TerminalKeyboard : public Keyboard {
 public:
  // decoder: for the terminal's character set (TerminalCharset::key_decoder).
  // wakeup_fd, when given, becomes readable on a resize: the interrupt hook
  // runs then too, whenever the signal arrived.
  TerminalKeyboard(int fd, KeyDecoder decoder, int wakeup_fd = -1) : fd_(fd), wakeup_fd_(wakeup_fd), decoder_(decoder) {}

  Key read_key() override;
  // Flushes the terminal's input queue, the decoder's pending bytes and the
  // keys already decoded.
  void discard_typeahead() override;
  void set_interrupt_hook(std::function<void()> hook) override { on_interrupt_ = std::move(hook); }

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

// Reads a redirected standard input through a buffer: bytes are keys by the
// same table as a terminal's, with no escape sequences and no UTF-8. CR is
// Enter, an LF directly after a CR is dropped, an LF alone is Enter (a Unix
// line end). At the end of the input every read gives KeyCode::end_of_input;
// a failing read ends the program with error 57.
class StreamKeyboard : public Keyboard {
 public:
  explicit StreamKeyboard(int fd) : fd_(fd) {}

  Key read_key() override;
  // A file has no type-ahead: what it holds is still to be read.
  void discard_typeahead() override {}
  void set_interrupt_hook(std::function<void()> hook) override { on_interrupt_ = std::move(hook); }

 private:
  bool refill();

  int fd_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool after_cr_ = false;
  bool at_end_ = false;
  std::function<void()> on_interrupt_;
};

}  // namespace zem::host
