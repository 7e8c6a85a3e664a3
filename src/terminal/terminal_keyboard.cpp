#include "terminal/terminal_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "errors/program_end.h"
#include "characters/charset.h"
#include "terminal/stream_keyboard.h"
#include "terminal/signals.h"

namespace zem::host {

Key TerminalKeyboard::read_key() {
  while (keys_.empty()) wait_and_decode();
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void TerminalKeyboard::discard_typeahead() {
  tcflush(fd_, TCIFLUSH);
  decoder_.reset();
  keys_.clear();
}

void TerminalKeyboard::take(const DecodedKeys& keys) {
  for (const Key& key : keys) {
    // The terminal's answers are the session's, not keys.
    if (key.code == KeyCode::cursor_shape_report) {
      note_cursor_shape_reported(key.byte);
    } else if (key.code == KeyCode::attributes_report) {
      note_device_attributes_reported();
    } else {
      keys_.push_back(key);
    }
  }
}

void TerminalKeyboard::take_owed_answers() {
  // A terminal answers at once; one that is gone or never answers is not
  // waited for long. Keys typed meanwhile go as the end's type-ahead would.
  constexpr auto bound = std::chrono::milliseconds(200);
  const WaitClock::time_point give_up = WaitClock::now() + bound;
  while (terminal_answers_awaited()) {
    Watched input{fd_, POLLIN};
    if (wait_for(input, give_up) != Woken::ready) return;
    std::array<std::uint8_t, 256> bytes{};
    const ssize_t count = read(fd_, bytes.data(), bytes.size());
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) take(decoder_.feed(bytes[static_cast<std::size_t>(i)]));
  }
}

void TerminalKeyboard::wait_and_decode() {
  // A print job to finish before the end a signal asked for: no key is waited for.
  if (const int signal_number = pending_ending_signal()) end_by_signal(signal_number);
  WaitClock::time_point deadline = no_deadline;
  const WaitClock::time_point before = WaitClock::now();
  if (decoder_.pending()) deadline = before + decoder_.time_left();
  Watched input{fd_, POLLIN};
  const Woken woken = wait_for(input, deadline);
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(WaitClock::now() - before);
  if (woken != Woken::ready) {
    // Nothing came, or a signal did: the decoder hears how long it has been
    // quiet (a resize does not restart a pending ESC's time).
    take(decoder_.time_passed(waited));
    if (woken != Woken::timed_out && on_interrupt_) on_interrupt_();
    return;
  }
  std::array<std::uint8_t, 256> bytes{};
  ssize_t count = read(fd_, bytes.data(), bytes.size());
  if (count > 0) {
    for (ssize_t i = 0; i < count; ++i) take(decoder_.feed(bytes[static_cast<std::size_t>(i)]));
    return;
  }
  const int error = count < 0 ? errno : 0;
  if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) return;
  // End of input or EIO: the terminal is gone. The SIGHUP a hang-up sends
  // along is taken first, so that the end is that signal's.
  wait_for({}, WaitClock::now());
  end_on_hangup();
}

std::unique_ptr<Keyboard> open_keyboard(const TerminalSession& terminal) {
  // A line terminal sends finished lines, as a file does.
  if (terminal.input_is_terminal() && !terminal.output_is_line_terminal()) {
    return std::make_unique<TerminalKeyboard>(STDIN_FILENO, key_decoder_for(terminal.charset()));
  }
  return std::make_unique<StreamKeyboard>(STDIN_FILENO);
}

}  // namespace zem::host
