#include "terminal/terminal_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "errors/program_end.h"
#include "characters/charset.h"
#include "terminal/stream_keyboard.h"

namespace zem::host {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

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
  const Clock::time_point give_up = Clock::now() + bound;
  while (terminal_answers_awaited()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return;
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) return;
    std::array<std::uint8_t, 256> bytes{};
    const ssize_t count = read(fd_, bytes.data(), bytes.size());
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) take(decoder_.feed(bytes[static_cast<std::size_t>(i)]));
  }
}

void TerminalKeyboard::wait_and_decode() {
  int timeout_ms = -1;
  if (decoder_.pending()) {
    auto left = decoder_.time_left();
    timeout_ms = static_cast<int>((left.count() + 999) / 1000);
  }
  pollfd watch[2] = {{fd_, POLLIN, 0}, {wakeup_fd_, POLLIN, 0}};
  Clock::time_point before = Clock::now();
  int ready = poll(watch, wakeup_fd_ >= 0 ? 2 : 1, timeout_ms);
  int error = ready < 0 ? errno : 0;
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before);
  if (ready > 0 && (watch[1].revents & POLLIN) != 0) {
    char drained[64];
    while (read(wakeup_fd_, drained, sizeof drained) > 0) {
    }
    // The time a pending ESC has waited counts: a resize does not restart it.
    take(decoder_.time_passed(waited));
    if (on_interrupt_) on_interrupt_();
    if ((watch[0].revents & POLLIN) == 0) return;
  }
  if (ready <= 0) {
    if (ready < 0 && error != EINTR && error != EAGAIN) end_on_hangup();
    // Nothing came: tell the decoder how long it has been quiet.
    take(decoder_.time_passed(waited));
    if (error == EINTR && on_interrupt_) on_interrupt_();
    return;
  }
  std::array<std::uint8_t, 256> bytes{};
  ssize_t count = read(fd_, bytes.data(), bytes.size());
  if (count > 0) {
    for (ssize_t i = 0; i < count; ++i) take(decoder_.feed(bytes[static_cast<std::size_t>(i)]));
    return;
  }
  error = count < 0 ? errno : 0;
  if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
    if (error == EINTR && on_interrupt_) on_interrupt_();
    return;
  }
  // End of input or EIO: the terminal is gone.
  end_on_hangup();
}

std::unique_ptr<Keyboard> open_keyboard(const TerminalSession& terminal) {
  // A line terminal sends finished lines, as a file does.
  if (terminal.input_is_terminal() && !terminal.output_is_line_terminal()) {
    return std::make_unique<TerminalKeyboard>(STDIN_FILENO, key_decoder_for(terminal.charset()),
                                              terminal.resize_wakeup_fd());
  }
  return std::make_unique<StreamKeyboard>(STDIN_FILENO);
}

}  // namespace zem::host
