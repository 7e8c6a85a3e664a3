#include "terminal/stream_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "errors/program_end.h"
#include "keys/key_decoder.h"
#include "terminal/signals.h"

namespace zem::host {

bool StreamKeyboard::refill() {
  while (!at_end_) {
    // A print job to finish before the end a signal asked for: no key is waited for.
    if (const int signal_number = pending_ending_signal()) end_by_signal(signal_number);
    // Waited for first: a pipe or a line terminal has nothing yet, and only
    // the wait lets the signals in.
    Watched input{fd_, POLLIN};
    if (wait_for(input) != Woken::ready) {
      if (on_interrupt_) on_interrupt_();
      continue;
    }
    ssize_t count = read(fd_, buffer_.data(), buffer_.size());
    if (count > 0) {
      at_ = 0;
      size_ = static_cast<std::size_t>(count);
      return true;
    }
    if (count == 0) {
      at_end_ = true;
    } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      // Looked at again after the next wait.
    } else if (errno == EIO && ::isatty(fd_) == 1) {
      // A line terminal that hung up: nobody is left to answer. Its SIGHUP
      // is taken first, so that the end is that signal's.
      wait_for({}, WaitClock::now());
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
