#pragma once
// The rows that left the console's view, oldest first, each with its
// characters and colours. Bounded: once the limit is reached the oldest row
// goes for every new one. Rows are allocated as they come, in small blocks
// (a deque's), so a session that lists little holds little.
#include <array>
#include <cstddef>
#include <deque>
#include <span>

#include "console/display.h"

namespace zem {

class RowHistory {
 public:
  using Row = std::array<Cell, screen_columns>;

  explicit RowHistory(std::size_t limit) : limit_(limit) {}

  void add(std::span<const Cell, screen_columns> row);

  std::size_t size() const { return rows_.size(); }
  // Row 0 is the oldest kept.
  const Row& row(std::size_t index) const { return rows_[index]; }

 private:
  std::size_t limit_;
  std::deque<Row> rows_;
};

}  // namespace zem
