#include "console/console.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/clock.h"
#include "errors/program_end.h"

namespace zem {

namespace {

// One busy-wait count is 10 microseconds.
constexpr std::chrono::microseconds busy_wait_unit{10};

// Where the first control the character rules act on lies in `bytes` from
// `from` on; the size when none does. Sixteen bytes at a time (eight
// without SSE2) where none of them is below 32, as in most text: a listed
// record is looked at in five steps.
std::size_t first_control(std::string_view bytes, std::size_t from) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  std::size_t i = from;
#if defined(__SSE2__)
  // Equal to their minimum with 31 only where below 32.
  const auto any_below_32 = [&](std::size_t at) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(sixteen, _mm_set1_epi8(31)), sixteen)) != 0;
  };
  bool low_byte = false;
  for (; i + 16 <= bytes.size() && !low_byte; i += 16) low_byte = any_below_32(i);
  if (low_byte) {
    i -= 16;
  } else if (i < bytes.size() && bytes.size() - from >= 16) {
    // The last sixteen bytes at once, over some already looked at.
    if (!any_below_32(bytes.size() - 16)) return bytes.size();
  }
#endif
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (((word - 32 * ones) & ~word & highs) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    if (Console::is_control(static_cast<std::uint8_t>(bytes[i]))) return i;
  }
  return bytes.size();
}

// The cells of `text` in one attribute, written from `cells` on: four at a
// time, each byte spread to the first of a cell's two, where cells are laid
// out that way.
void text_to_cells(std::string_view text, std::uint8_t attribute, Cell* cells) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, character) == 0, "a cell is its byte, then its attribute");
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t attributes = 0x0100010001000100 * std::uint64_t{attribute};
    for (; i + 4 <= text.size(); i += 4) {
      std::uint32_t four;
      std::memcpy(&four, text.data() + i, sizeof four);
      std::uint64_t spread = (std::uint64_t{four} | std::uint64_t{four} << 16) & 0x0000FFFF0000FFFF;
      spread = (spread | spread << 8) & 0x00FF00FF00FF00FF;
      spread |= attributes;
      std::memcpy(static_cast<void*>(cells + i), &spread, sizeof spread);
    }
  }
  for (; i < text.size(); ++i) cells[i] = Cell{static_cast<std::uint8_t>(text[i]), attribute};
}

std::vector<std::uint8_t> slots_in_order(int rows) {
  std::vector<std::uint8_t> slots(static_cast<std::size_t>(std::max(rows, 0)));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i);
  return slots;
}

}  // namespace

Console::Console(Display& display, std::size_t history_rows)
    : display_(display),
      keeps_cells_(display.shows_cells()),
      rows_(display.found_rows()),
      cells_(static_cast<std::size_t>(rows_ * columns)),
      row_slots_(slots_in_order(rows_)),
      view_bottom_(rows_ - 1),
      keeps_history_(history_rows > 0 && keeps_cells_),
      history_(keeps_history_ ? history_rows : 0) {
  if (!is_text_mode_rows(rows_)) {
    // A display in any other geometry is switched to 80 x 25 by the first operation.
    rows_ = 25;
    switch_mode(25);
  }
}

Cell Console::cell(int row, int column) const { return cells_[index_of(row, column)]; }

Screen Console::hand_over() {
  Screen screen;
  screen.rows = rows_;
  screen.cells = cells_;
  screen.row_slots = row_slots_;
  screen.palette = palette_;
  screen.cursor_row = cursor_row_;
  screen.cursor_column = cursor_column_;
  screen.cursor = cursor_shape_;
  screen.first_changed_row = first_changed_;
  screen.last_changed_row = last_changed_;
  if (reviewing()) {
    screen.cells = review_cells_;
    screen.row_slots = {};
    screen.cursor = CursorShape::hidden;
  }
  first_changed_ = rows_ + 1;
  last_changed_ = 0;
  return screen;
}

void Console::show() { display_.show(hand_over()); }

void Console::compose_review() {
  // The rows outside the view as they are; in the view, a page of the
  // history followed by the live view's rows, then the mark.
  review_cells_.resize(cells_.size());
  const std::size_t kept = history_.size();
  const std::size_t first = kept - rows_back_;
  auto row_cells = [&](int row) { return review_cells_.begin() + (row - 1) * columns; };
  auto review_row = [&](int row) { return std::span<Cell, columns>(&*row_cells(row), columns); };
  for (int row = 1; row <= rows_; ++row) {
    int live_row = row;
    if (row >= view_top_ && row < view_bottom_) {
      const std::size_t index = first + static_cast<std::size_t>(row - view_top_);
      if (index < kept) {
        copy_row(history_.row(index), review_row(row));
        continue;
      }
      live_row = view_top_ + static_cast<int>(index - kept);
    }
    copy_row(std::span<const Cell, columns>(&at(live_row, 1), columns), review_row(row));
  }
  auto mark = row_cells(view_bottom_);
  for (int column = 0; column < columns; ++column) {
    const auto at = static_cast<std::size_t>(column);
    const std::uint8_t c = at < review_mark.size() ? static_cast<std::uint8_t>(review_mark[at]) : std::uint8_t{' '};
    mark[column] = Cell{c, readable_attribute};
  }
}

void Console::review_back() {
  const auto page = static_cast<std::size_t>(view_bottom_ - view_top_);
  if (page == 0 || rows_back_ == history_.size()) {
    display_.bell();
    return;
  }
  rows_back_ = std::min(rows_back_ + page, history_.size());
  show_review_page();
}

void Console::review_forward() {
  if (rows_back_ == 0) {
    display_.bell();
    return;
  }
  const auto page = static_cast<std::size_t>(view_bottom_ - view_top_);
  rows_back_ = rows_back_ > page ? rows_back_ - page : 0;
  show_review_page();
}

void Console::end_review() {
  if (!reviewing()) return;
  rows_back_ = 0;
  show_review_page();
}

// A new page of the review, or the live rows again: any row may differ. The
// page is composed here only: nothing it shows changes while it is up.
void Console::show_review_page() {
  if (reviewing()) compose_review();
  changed(1);
  changed(rows_);
  show();
}

void Console::switch_mode(int rows) {
  rows_back_ = 0;
  rows_ = rows;
  cells_.assign(static_cast<std::size_t>(rows * columns), Cell{' ', 7});
  row_slots_ = slots_in_order(rows);
  first_changed_ = 1;
  last_changed_ = rows;
  palette_ = default_palette;
  view_top_ = 1;
  view_bottom_ = rows - 1;
  cursor_row_ = 1;
  cursor_column_ = 1;
  if (key_labels_) draw_key_labels();
}

bool Console::can_show_rows(int rows) const {
  return rows == rows_ || (is_text_mode_rows(rows) && display_.can_show_rows(rows));
}

void Console::make_room_for_rows(int rows) const {
  if (rows != rows_ && is_text_mode_rows(rows)) display_.make_room_for_rows(rows);
}

void Console::select_text_mode(int columns_wanted, int rows) {
  if (columns_wanted == columns && rows == rows_) return;
  if (columns_wanted != columns || !is_text_mode_rows(rows)) fatal_error(err_illegal_function_call);
  if (!display_.can_show_rows(rows)) fatal_error(err_illegal_function_call, display_.refusal_hint(rows));
  switch_mode(rows);
  show();
}

void Console::set_colour(int foreground) { set_colour(foreground, background_); }

void Console::set_colour(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) fatal_error(err_illegal_function_call);
  foreground_ = foreground;
  background_ = background;
  attribute_ = static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0));
}

void Console::set_palette(int index, int value) {
  if (!display_.can_set_palette()) fatal_error(err_illegal_function_call);
  if (value == -1) return;
  if (index < 0 || index > 15 || value < 0 || value > 63) fatal_error(err_illegal_function_call);
  palette_[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
  show();
}

void Console::reset_palette() {
  palette_ = default_palette;
  show();
}

void Console::locate(int row, int column) {
  bool row_ok = (row >= view_top_ && row <= view_bottom_) || (row == rows_ && !key_labels_);
  if (!row_ok || column < 1 || column > columns) fatal_error(err_illegal_function_call);
  cursor_row_ = row;
  cursor_column_ = column;
  show();
}

void Console::set_view(int top, int bottom) {
  if (top < 1 || bottom < top || bottom > rows_) fatal_error(err_illegal_function_call);
  view_top_ = top;
  view_bottom_ = bottom;
  cursor_row_ = top;
  cursor_column_ = 1;
  show();
}

void Console::blank_row(int row) {
  if (!keeps_cells_) return;
  fill_cells({&at(row, 1), static_cast<std::size_t>(columns)}, Cell{' ', attribute_});
  changed(row);
}

bool Console::row_is_blank(int row) const {
  // Spaces on background 0 show nothing.
  const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index_of(row, 1));
  return std::all_of(first, first + columns, [](Cell c) { return c.character == ' ' && (c.attribute & 0x70) == 0; });
}

void Console::keep_row(int row) {
  if (keeps_history_) history_.add(std::span<const Cell, columns>(&at(row, 1), columns));
}

void Console::keep_view_rows() {
  // A clear keeps the view's rows down to the last one that shows anything:
  // an empty view, such as the one a clear leaves, adds nothing.
  if (!keeps_history_) return;
  int last = view_bottom_;
  while (last >= view_top_ && row_is_blank(last)) --last;
  for (int row = view_top_; row <= last; ++row) keep_row(row);
}

void Console::draw_key_labels() {
  for (int key = 1; key <= 10; ++key) {
    std::string_view digits = key == 10 ? std::string_view("10") : std::string_view(&"123456789"[key - 1], 1);
    for (int i = 0; i < 8; ++i) {
      auto c = i < static_cast<int>(digits.size()) ? static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)])
                                                   : std::uint8_t{' '};
      at(rows_, (key - 1) * 8 + i + 1) = Cell{c, attribute_};
    }
  }
  changed(rows_);
}

void Console::clear_view() {
  keep_view_rows();
  for (int row = view_top_; row <= view_bottom_; ++row) blank_row(row);
  if (key_labels_) {
    draw_key_labels();
  } else {
    blank_row(rows_);
  }
  cursor_row_ = view_top_;
  cursor_column_ = 1;
  show();
}

void Console::toggle_key_labels() {
  key_labels_ = !key_labels_;
  if (key_labels_) {
    draw_key_labels();
  } else {
    blank_row(rows_);
  }
  show();
}

void Console::scroll_up(int top, int bottom) {
  if (!keeps_cells_) return;
  // The display moves the rows as the model does: only the new row is a change.
  display_.scrolling(hand_over(), top, bottom, Cell{' ', attribute_});
  // The top row's cells become the new bottom row's.
  const auto slots = row_slots_.begin();
  std::rotate(slots + (top - 1), slots + top, slots + bottom);
  blank_row(bottom);
}

void Console::scroll_view() {
  if (keeps_cells_) keep_row(view_top_);
  scroll_up(view_top_, view_bottom_);
}

void Console::do_line_end() {
  display_.line_end();
  cursor_column_ = 1;
  cursor_to_next_row();
}

void Console::cursor_to_next_row() {
  if (cursor_row_ == view_bottom_ || cursor_row_ == rows_) {
    cursor_row_ = view_bottom_;
    scroll_view();
  } else {
    ++cursor_row_;
  }
}

void Console::store_at_cursor(std::uint8_t c) {
  if (keeps_cells_) {
    at(cursor_row_, cursor_column_) = Cell{c, attribute_};
    changed(cursor_row_);
  }
  ++cursor_column_;
}

void Console::put_printables(std::string_view run) {
  // A row's share of the run at a time: the cells, then the display's bytes.
  for (;;) {
    const auto room = static_cast<std::size_t>(columns + 1 - cursor_column_);
    const std::string_view part = run.substr(0, room);
    if (keeps_cells_ && !part.empty()) {
      text_to_cells(part, attribute_, &at(cursor_row_, cursor_column_));
      changed(cursor_row_);
    }
    cursor_column_ += static_cast<int>(part.size());
    display_.printed(part);
    run.remove_prefix(part.size());
    if (run.empty()) return;
    do_line_end();
  }
}

void Console::put_control(std::uint8_t c) {
  bool in_view = cursor_row_ >= view_top_ && cursor_row_ <= view_bottom_;
  switch (c) {
    case 7: display_.bell(); break;
    case 9:
      // The stream gets the TAB itself; the cells get the spaces to the next stop.
      display_.printed("\t");
      do {
        if (cursor_column_ > columns) do_line_end();
        store_at_cursor(' ');
      } while ((cursor_column_ - 1) % 8 != 0);
      break;
    case 10:
    case 13: do_line_end(); break;
    case 11:
      cursor_row_ = view_top_;
      cursor_column_ = 1;
      break;
    case 12:
      keep_view_rows();
      for (int row = view_top_; row <= view_bottom_; ++row) blank_row(row);
      cursor_row_ = view_top_;
      cursor_column_ = 1;
      break;
    case 28:
      if (cursor_column_ < columns) {
        ++cursor_column_;
      } else if (in_view && cursor_row_ < view_bottom_) {
        ++cursor_row_;
        cursor_column_ = 1;
      }
      break;
    case 29:
      if (cursor_column_ > 1) {
        cursor_column_ = std::min(cursor_column_ - 1, columns);
      } else if (in_view && cursor_row_ > view_top_) {
        --cursor_row_;
        cursor_column_ = columns;
      }
      break;
    case 30:
      if (in_view && cursor_row_ > view_top_) --cursor_row_;
      break;
    case 31:
      if (in_view && cursor_row_ < view_bottom_) ++cursor_row_;
      break;
    default: break;
  }
}

void Console::put_text(std::string_view text) {
  // The fit rule: a text that does not fit in the rest of the row starts a new one.
  std::size_t room = static_cast<std::size_t>(columns - (cursor_column_ - 1));
  if (text.size() > room && cursor_column_ != 1) do_line_end();
  put_characters_only(text);
}

void Console::put_characters_only(std::string_view bytes) {
  // Runs of glyphs go to the display in one piece; controls one by one.
  std::size_t start = 0;
  for (std::size_t i = first_control(bytes, 0); i < bytes.size(); i = first_control(bytes, i + 1)) {
    if (i > start) put_printables(bytes.substr(start, i - start));
    put_control(static_cast<std::uint8_t>(bytes[i]));
    start = i + 1;
  }
  if (start < bytes.size()) put_printables(bytes.substr(start));
}

void Console::print_text(std::string_view text) {
  put_text(text);
  show();
}

void Console::print_line(std::string_view text) {
  const auto room = static_cast<std::size_t>(columns + 1 - cursor_column_);
  if (!keeps_cells_ && !text.empty() && text.size() <= room && first_control(text, 0) == text.size()) {
    // A line that fits its row goes to a stream in one piece, with its line
    // end: a listed record's one step. A stream shows no cells, so there is
    // nothing more to show.
    display_.printed_line(text);
    cursor_column_ = 1;
    cursor_to_next_row();
    return;
  }
  put_text(text);
  do_line_end();
  show();
}

void Console::put_characters(std::string_view bytes) {
  put_characters_only(bytes);
  show();
}

void Console::line_end() {
  do_line_end();
  show();
}

void Console::bell() { display_.bell(); }

void Console::show_cursor(CursorShape shape) {
  cursor_shape_ = shape;
  show();
}

void Console::move_cursor(int row, int column) {
  cursor_row_ = std::clamp(row, 1, rows_);
  cursor_column_ = std::clamp(column, 1, columns + 1);
  show();
}

void Console::begin_entry() { display_.begin_entry(); }

void Console::end_entry(std::string_view line) { display_.end_entry(line); }

void Console::busy_wait(long count) {
  if (count < 1) return;
  display_.pausing(count);
  display_.flush();
  if (display_.paced()) host::sleep_for(busy_wait_unit * count);
}

void Console::write_report(std::string_view bytes) {
  display_.reported(bytes);
  // Readable whatever colours the screen was left in.
  const std::uint8_t colours_before = std::exchange(attribute_, readable_attribute);
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c == '\r') {
      cursor_column_ = 1;
      continue;
    }
    if (c == '\n' || cursor_column_ > columns) {
      if (c != '\n') cursor_column_ = 1;
      if (cursor_row_ == rows_) {
        scroll_up(1, rows_);
      } else {
        ++cursor_row_;
      }
      if (c == '\n') continue;
    }
    store_at_cursor(c);
  }
  attribute_ = colours_before;
  show();
}

}  // namespace zem
