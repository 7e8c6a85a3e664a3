#pragma once
// The terminal as a presenter draws on it: bytes out, its size, the news
// that it was resized. The real one is standard output; tests give their own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/output.h"

namespace zem::host {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// The request that asks a terminal for another size: CSI 8 ; rows ; columns t.
// The program asks for rows only, with the width the terminal has (urxvt
// takes an empty width for the display's).
std::string resize_request(TerminalSize size);

class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  // Queues bytes for the terminal; a port may write them at once, or when
  // its queue is full.
  virtual WriteResult write(std::string_view bytes) = 0;
  // Writes what is queued.
  virtual WriteResult flush() { return {}; }
  // The terminal's size, when it can tell.
  virtual std::optional<TerminalSize> size() = 0;
  // Whether the screen must be drawn afresh since the last call (a resize,
  // a continue after a stop).
  virtual bool take_resize() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // The terminal is about to be asked for another size: the ends give the
  // size found back.
  virtual void resize_requested(TerminalSize /*found*/, TerminalSize /*asked*/) {}
  // The size found was given back to the terminal: the ends ask for none.
  virtual void size_given_back() {}
  // The grid is drawn on that many rows of a terminal of terminal_rows: the
  // ends erase the rows below it.
  virtual void grid_placed(int /*grid_rows*/, int /*terminal_rows*/) {}
  // The cursor's shape is about to be set for the first time: the bytes to
  // send before it, which ask the terminal for the user's shape (the answer
  // comes in with the keys). From now on the ends give the user's shape back.
  virtual std::string_view cursor_shape_taken() { return {}; }
  // What gives the user's cursor shape back, as far as known now.
  virtual std::string_view user_cursor_shape() { return {}; }
};

class TerminalSession;

// Standard output (through its buffer), its window size, SIGWINCH and
// SIGCONT, as the terminal session has them.
std::unique_ptr<TerminalPort> open_standard_port(TerminalSession& terminal);

}  // namespace zem::host
