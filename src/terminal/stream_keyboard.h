#pragma once
// The keyboard of a redirected standard input (a file, a pipe) or of a line
// terminal: its bytes are the keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "keys/keyboard.h"

namespace zem::host {

// Reads through a buffer: bytes are keys by the same table as a terminal's,
// with no escape sequences and no UTF-8. CR is Enter, an LF directly after a
// CR is dropped, an LF alone is Enter (a Unix line end). At the end of the
// input every read gives KeyCode::end_of_input. A line terminal that hung up
// (EIO) is the quiet hang-up end; any other failing read ends the program
// with error 57.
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
