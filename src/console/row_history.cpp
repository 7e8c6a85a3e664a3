#include "console/row_history.h"

#include <algorithm>

namespace zem {

void RowHistory::add(std::span<const Cell, screen_columns> row) {
  if (limit_ == 0) return;
  if (rows_.size() == limit_) rows_.pop_front();
  std::copy(row.begin(), row.end(), rows_.emplace_back().begin());
}

}  // namespace zem
