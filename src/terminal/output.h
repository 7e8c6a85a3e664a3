#pragma once
// The one way the program writes to a descriptor, and the buffer in front of
// standard output.
//
// write_all keeps going through partial writes and EINTR, waits for room
// (in the program's one wait, host/signals.h) when a non-blocking
// descriptor is full (EAGAIN), and sorts a failure into a hang-up (the
// reader or the terminal went away) or a real fault (a full disk, a broken
// device), which the caller reports.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace zem::host {

enum class WriteStatus {
  written,
  hung_up,  // EPIPE, or a terminal that is gone: nobody is left to read
  failed,   // ENOSPC, EIO on a file, EBADF, ...: the output is lost
};

struct WriteResult {
  WriteStatus status = WriteStatus::written;
  int error = 0;  // errno of a failure
  bool ok() const { return status == WriteStatus::written; }
};

WriteResult write_all(int fd, std::string_view bytes);

// The descriptor of standard error, for those above this layer.
inline constexpr int standard_error = 2;

// Standard output's bytes, gathered so that consecutive operations cost few
// write calls. The bytes live in a fixed buffer that the give-back at a
// signal end or stop writes out, so nothing already shown to the model is
// lost there.
class StandardOutput {
 public:
  static constexpr std::size_t capacity = 64 * 1024;

  // Queues the bytes; writes the buffer first when they do not fit (and the
  // bytes themselves at once when they are larger than the buffer).
  WriteResult append(std::string_view bytes);
  // The same for the bytes and a line end after them, queued in one piece:
  // a printed line, copied once.
  WriteResult append_line(std::string_view bytes);
  // Writes what is queued.
  WriteResult flush();
};

// The one buffer of standard output.
StandardOutput& standard_output();

// Async-signal-safe, for the give-back at a signal end, stop or crash:
// writes what is queued for standard output, waiting at most `bound` for
// room (the descriptor non-blocking), and leaves counted what went. True
// when all of it went.
bool flush_queued_without_waiting(std::chrono::milliseconds bound);
// Async-signal-safe: forgets what is still queued (a screen that is drawn
// afresh anyway).
void drop_queued();
// Async-signal-safe: as much of `bytes` as `fd` takes within `bound`, the
// handled signals held meanwhile; the count written.
std::size_t write_without_waiting(int fd, std::string_view bytes, std::chrono::milliseconds bound);

}  // namespace zem::host
