#include "console/row_history.h"

#include <algorithm>

namespace zem {

void RowHistory::add(std::span<const Cell, screen_columns> row) {
  if (limit_ == 0) return;
  if (rows_.size() < limit_) {
    // Growing by doubling, but never past the limit.
    if (rows_.size() == rows_.capacity()) rows_.reserve(std::min(limit_, std::max<std::size_t>(64, 2 * rows_.size())));
    copy_row(row, rows_.emplace_back());
    return;
  }
  copy_row(row, rows_[oldest_]);
  oldest_ = oldest_ + 1 == rows_.size() ? 0 : oldest_ + 1;
}

}  // namespace zem
