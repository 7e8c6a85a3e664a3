#pragma once
// The rows that left the console's view, oldest first, each with its
// characters and colours. Bounded: once the limit is reached the oldest row
// goes for every new one, its place taken by the new row (a ring). The rows
// are allocated as they come, so a session that lists little holds little.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "console/display.h"

namespace zem {

class RowHistory {
 public:
  using Row = std::array<Cell, screen_columns>;

  explicit RowHistory(std::size_t limit) : limit_(limit) {}

  void add(std::span<const Cell, screen_columns> row);

  std::size_t size() const { return rows_.size(); }
  // Row 0 is the oldest kept.
  const Row& row(std::size_t index) const {
    const std::size_t at = oldest_ + index;
    return rows_[at < rows_.size() ? at : at - rows_.size()];
  }

 private:
  std::size_t limit_;
  std::vector<Row> rows_;
  std::size_t oldest_ = 0;  // where the oldest row lies once the ring is full
};

}  // namespace zem
