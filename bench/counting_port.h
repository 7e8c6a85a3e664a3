#pragma once
// A terminal port (80 x 50 unless told) that counts the bytes the presenter queues and
// writes none: what the benchmarks measure is the presenter's own work (the
// real port writes the bytes when the program waits).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "terminal/terminal_port.h"

namespace bench {

class CountingPort final : public zem::host::TerminalPort {
 public:
  explicit CountingPort(int columns = 80) : columns_(columns) {}
  zem::host::WriteResult write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return {};
  }
  std::optional<zem::host::TerminalSize> size() override { return zem::host::TerminalSize{50, columns_}; }
  bool take_resize() override { return std::exchange(resize_, false); }
  void pause(std::chrono::milliseconds) override {}

  std::size_t bytes_ = 0;
  bool resize_ = false;  // set it, as SIGWINCH would, for a whole repaint
  int columns_;
};

}  // namespace bench
