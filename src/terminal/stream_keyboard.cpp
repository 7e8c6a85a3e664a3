#include "terminal/stream_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "errors/program_end.h"
#include "keys/key_decoder.h"

namespace zem::host {

bool StreamKeyboard::refill() {
  while (!at_end_) {
    ssize_t count = read(fd_, buffer_.data(), buffer_.size());
    if (count > 0) {
      at_ = 0;
      size_ = static_cast<std::size_t>(count);
      return true;
    }
    if (count == 0) {
      at_end_ = true;
    } else if (errno == EINTR) {
      if (on_interrupt_) on_interrupt_();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking pipe: wait until it has something.
      pollfd watch{fd_, POLLIN, 0};
      if (poll(&watch, 1, -1) < 0 && errno == EINTR && on_interrupt_) on_interrupt_();
    } else if (errno == EIO && ::isatty(fd_) == 1) {
      // A line terminal that hung up: nobody is left to answer.
      end_on_hangup();
    } else {
      fatal_error(err_device_io_error);
    }
  }
  return false;
}

Key StreamKeyboard::read_key() {
  for (;;) {
    if (at_ == size_ && !refill()) return Key{KeyCode::end_of_input, 0};
    std::uint8_t byte = buffer_[at_++];
    bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (byte == '\n') {
      if (after_cr) continue;
      return Key{KeyCode::enter, 0};
    }
    return key_for_byte(byte);
  }
}

}  // namespace zem::host
