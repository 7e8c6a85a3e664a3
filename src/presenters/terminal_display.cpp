#include "presenters/terminal_display.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "presenters/stream_display.h"
#include "terminal/escape_sequences.h"
#include "errors/program_end.h"
#include "characters/charset.h"
#include "terminal/terminfo.h"
#include "presenters/terminal_colours.h"
#include "text/text.h"

namespace zem {

namespace sequence = host::sequence;

namespace {

// How long a terminal asked for another size may take to take it, and how
// often its size is looked at meanwhile.
constexpr std::chrono::milliseconds resize_wait{300};
constexpr std::chrono::milliseconds resize_look_again{20};

// A count, a row or a colour of a control sequence.
template <class Bytes>
void append_number(Bytes& out, long value) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  // Most are a move of under ten columns, or a colour's index.
  if (value < 10) {
    out += static_cast<char>('0' + value);
    return;
  }
  char digits[20];
  char* first = std::end(digits);
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  out += std::string_view(first, static_cast<std::size_t>(std::end(digits) - first));
}

template <class Bytes>
void append_csi_count(Bytes& out, int count, char command) {
  out += sequence::csi;
  if (count != 1) append_number(out, count);
  out += command;
}

}  // namespace

std::unique_ptr<Display> open_display(host::TerminalSession& terminal) {
  if (terminal.output_is_terminal())
    return std::make_unique<TerminalDisplay>(host::open_standard_port(terminal), detect_terminal_traits(terminal));
  // A line terminal (TERM=dumb) echoes what is typed on it, Enter included.
  const bool echoed = terminal.output_is_line_terminal() && terminal.input_is_terminal();
  return std::make_unique<StreamDisplay>(
      standard_output_sink(), echoed ? StreamDisplay::Input::echoed_by_terminal : StreamDisplay::Input::apart);
}

TerminalDisplay::TerminalDisplay(std::unique_ptr<host::TerminalPort> port, TerminalTraits traits)
    : port_(std::move(port)), traits_(traits) {
  // The nearest-colour search is worth doing once per EGA value, not once per
  // palette entry and operation.
  for (std::size_t value = 0; value < terminal_colours_.size(); ++value) {
    terminal_colours_[value] = colour_sent_for(static_cast<std::uint8_t>(value), traits_.colours);
  }
  set_colours(colours_);
  palette_.fill(0xFF);  // no EGA value: the first operation works the colours out
  read_size();
}

TerminalDisplay::~TerminalDisplay() = default;

void TerminalDisplay::read_size() { size_ = port_->size(); }

int TerminalDisplay::found_rows() {
  read_size();
  if (!found_size_) found_size_ = size_;
  if (size_ && is_text_mode_rows(size_->rows)) return size_->rows;
  return 25;
}

bool TerminalDisplay::can_show_rows(int rows) {
  if (rows == 25) return true;
  if (rows < 1 || rows > 50) return false;
  read_size();
  return !size_ || size_->rows >= rows;
}

void TerminalDisplay::make_room_for_rows(int rows) {
  // Asked once: a terminal that did not follow will not follow the next time.
  if (can_show_rows(rows) || !size_ || !traits_.asks_to_resize || asked_to_grow_) return;
  asked_to_grow_ = true;
  size_back_owed_ = true;
  if (!found_size_) found_size_ = size_;
  // Rows only: the width stays the user's.
  const host::TerminalSize asked{rows, size_->columns};
  port_->resize_requested(*found_size_, asked);
  ask_for_size(asked);
}

void TerminalDisplay::ask_for_size(host::TerminalSize asked) {
  out_ += host::resize_request(asked);
  send();
  check(port_->flush());
  // Terminals that honour the request take a moment; the others never answer.
  for (auto waited = std::chrono::milliseconds(0); waited < resize_wait; waited += resize_look_again) {
    port_->pause(resize_look_again);
    read_size();
    if (size_ && size_->rows == asked.rows) break;
  }
  repaint_ = true;
}

void TerminalDisplay::give_found_size_back(int mode_rows) {
  // Once the program switches to a mode the size found can show, the
  // terminal gets that size back, before the mode is drawn: its last page
  // is then drawn at the size it keeps (urxvt, shrinking a full screen,
  // keeps the bottom rows), and nothing is left to give back at the end.
  // (The smallest mode shows on a terminal of any size.)
  if (!size_back_owed_ || !found_size_ || (found_size_->rows < mode_rows && mode_rows != text_mode_rows.back())) return;
  size_back_owed_ = false;
  port_->size_given_back();
  read_size();
  if (!size_ || size_->rows == found_size_->rows) return;
  // Nothing of the mode before goes into the scrollback.
  for (std::string_view piece :
       {sequence::reset_attributes, sequence::whole_screen_region, sequence::cursor_home, sequence::erase_screen})
    out_ += piece;
  ask_for_size(*found_size_);
}

std::string TerminalDisplay::refusal_hint(int rows) {
  // The size the user's window has, and what it grew to when asked.
  const std::optional<host::TerminalSize> found = found_size_ ? found_size_ : size_;
  std::string has = found ? "this one is " + std::to_string(found->columns) + " x " + std::to_string(found->rows) : "";
  if (asked_to_grow_ && found && size_ && size_->rows != found->rows) {
    has += " and grew to " + std::to_string(size_->rows) + " rows when asked.";
  } else {
    has += found ? "." : "this one does not tell its size.";
  }
  return message_line("the " + std::to_string(rows) + "-row screen needs a terminal of 80 x " + std::to_string(rows) +
                      "; " + has) +
         "\n" + message_line("start without a row option to use the rows it has, or with /25.");
}

std::uint32_t TerminalDisplay::terminal_colour(std::uint8_t ega_value) const {
  return terminal_colours_[ega_value & 63];
}

void TerminalDisplay::set_colours(const std::array<std::uint32_t, 16>& colours) {
  colours_ = colours;
  const bool monochrome = traits_.colours == ColourDepth::monochrome;
  for (std::size_t attribute = 0; attribute < shown_by_attribute_.size(); ++attribute) {
    const std::uint32_t foreground = colours_[attribute & 0x0F], background = colours_[(attribute >> 4) & 0x07];
    // Monochrome: the foreground shows in the terminal's one colour, and
    // dark text on a dark background is hidden, as on a colour screen.
    hidden_by_attribute_[attribute] = monochrome && foreground == 0 && background == 0;
    shown_by_attribute_[attribute] = ShownCell(monochrome ? 0 : foreground, background, (attribute & 0x80) != 0, ' ');
  }
}

void TerminalDisplay::start_full_repaint(int rows) {
  rows_ = rows;
  // After a stop the terminal was given back as found: nothing is known of
  // its cursor but what this repaint sends.
  cursor_visible_.reset();
  // The ends and stops give the user's cursor shape back.
  block_cursor_shown_ = false;
  user_shape_sent_ = port_->user_cursor_shape();
  hide_cursor_while_drawing();
  // Default colours for the clear: what lies outside the grid stays the
  // terminal's own. The scrolling region is the whole screen again.
  out_ += sequence::reset_attributes;
  out_ += sequence::whole_screen_region;
  if (!scrollback_pushed_ && size_) {
    // What the terminal showed goes up into its scrollback before the first
    // clear, once its size is settled (a terminal that grows pulls saved
    // lines back down): a new line on its bottom row for each of its rows.
    out_ += sequence::csi;
    append_number(out_, size_->rows);
    out_ += 'H';
    for (int row = 1; row <= size_->rows; ++row) out_ += "\r\n";
    scrollback_pushed_ = true;
  }
  out_ += sequence::cursor_home;
  out_ += sequence::erase_screen;
  pen_ = ShownCell{};
  cursor_row_ = 1;
  cursor_column_ = 1;
  region_top_ = 1;
  region_bottom_ = size_ ? size_->rows : 0;
  rows_state_.assign(static_cast<std::size_t>(rows), Row{});
  row_order_.resize(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) row_order_[static_cast<std::size_t>(i)] = i;
  invalidate(1, rows);
  repaint_ = false;
}

void TerminalDisplay::invalidate(int first, int last) {
  for (int number = first; number <= last; ++number) row(number).drawn_valid = false;
  invalid_first_ = std::min(invalid_first_, first);
  invalid_last_ = std::max(invalid_last_, last);
}

void TerminalDisplay::sync(const Screen& screen) {
  if (port_->take_resize()) {
    read_size();
    repaint_ = true;
  }
  if (rows_ != 0 && screen.rows != rows_) give_found_size_back(screen.rows);
  if (repaint_ || screen.rows != rows_) start_full_repaint(screen.rows);
  const int columns_before = visible_columns_;
  visible_rows_ = size_ ? std::min(rows_, size_->rows) : rows_;
  visible_columns_ = size_ ? std::min(screen_columns, size_->columns) : screen_columns;
  if (const std::pair<int, int> grid{rows_, size_ ? size_->rows : 0}; grid != noted_grid_) {
    port_->grid_placed(grid.first, grid.second);
    noted_grid_ = grid;
  }
  // A palette the terminal was last sent has the colours it had.
  std::array<std::uint32_t, 16> colours = colours_;
  if (std::memcmp(screen.palette.data(), palette_.data(), palette_.size()) != 0) {  // inline, not a call
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = terminal_colour(screen.palette[i]);
    palette_ = screen.palette;
  }
  if (visible_columns_ != columns_before || colours != colours_) {
    // Every row must be looked at cell by cell again.
    invalidate(1, rows_);
    set_colours(colours);
  }
  draw_changes(screen);
}

void TerminalDisplay::draw_changes(const Screen& screen) {
  static_assert(sizeof(Cell) == 2, "a row compares as bytes");
  // Only the rows the model changed, and those whose drawn state is in doubt.
  const int first = std::max(1, std::min(screen.first_changed_row, invalid_first_));
  const int last = std::min(visible_rows_, std::max(screen.last_changed_row, invalid_last_));
  invalid_first_ = rows_ + 1;
  invalid_last_ = 0;
  for (int number = first; number <= last; ++number) {
    Row& state = row(number);
    const Cell* cells = screen.row(number).data();
    if (state.drawn_valid && std::memcmp(cells, state.drawn.data(), sizeof state.drawn) == 0) continue;
    // A valid row shows what it was drawn from: a cell the model left as it
    // was needs no look.
    const bool drawn_valid = state.drawn_valid;
    for (int column = 1; column <= visible_columns_;) {
      const auto at = static_cast<std::size_t>(column - 1);
      // Four cells the model left as drawn are passed at once: the blanks of a listed record.
      if (drawn_valid && at + 4 <= static_cast<std::size_t>(visible_columns_) &&
          std::memcmp(cells + at, state.drawn.data() + at, 4 * sizeof(Cell)) == 0) {
        column += 4;
        continue;
      }
      if ((drawn_valid && cells[at] == state.drawn[at]) || state.shown[at] == shown_for(cells[at])) {
        ++column;
        continue;
      }
      move_to(number, column);
      // Text typed at the cursor needs no hiding; drawing elsewhere does.
      if (moved_) hide_cursor_while_drawing();
      set_pen(shown_for(cells[at]));
      column = put_run(state, cells, column);
    }
    copy_row(screen.row(number), state.drawn);
    state.drawn_valid = true;
  }
}

int TerminalDisplay::put_run(Row& state, const Cell* cells, int column) {
  // The cursor follows each glyph but the terminal's last column's, where
  // with autowrap off it stays: the run goes no further.
  const auto last = static_cast<std::size_t>(size_ ? visible_columns_ - 1 : 0);
  // The cells of the run share an attribute, so what they show is its
  // colours with their own glyphs.
  const std::uint8_t attribute = cells[column - 1].attribute;
  const ShownCell colours = shown_by_attribute_[attribute];
  const bool hidden = hidden_by_attribute_[attribute];
  const auto shown_in_run = [&](Cell cell) { return hidden ? colours : colours.with_character(cell.character); };
  // Here a cell the model left as drawn need not be told apart: its row
  // shows what it was drawn from.
  const auto unchanged = [&](std::size_t at) { return state.shown[at] == shown_for(cells[at]); };
  char* glyphs = out_.room(host::GlyphBytes::max_put * static_cast<std::size_t>(visible_columns_ - column + 1));
  auto at = static_cast<std::size_t>(column - 1);
  ShownCell wanted = shown_for(cells[at]);
  for (;;) {
    glyphs = traits_.glyphs.put(wanted.character(), glyphs);
    state.shown[at] = wanted;
    // The changed cells after it in the same colours follow it, with no
    // move and no pen: most of a listed record.
    if (at >= last) break;
    const std::size_t next = at + 1;
    if (cells[next].attribute == attribute) {
      wanted = shown_in_run(cells[next]);
      if (state.shown[next] != wanted) {
        at = next;
        continue;
      }
    } else if (!unchanged(next)) {
      break;
    }
    // A gap of cells as they are: the run goes on past it to a changed cell
    // in its colours where the gap's glyphs again are the shorter move, as
    // a move there would send them. Not past a visible cursor, which the
    // move would hide first.
    std::size_t changed = next + 1;
    while (changed <= last && changed - next < 4 && unchanged(changed)) ++changed;
    if (changed > last || changed - next >= 4 || cells[changed].attribute != attribute || cursor_visible_ != false ||
        !rewrite_is_shorter(&state.shown[next], static_cast<int>(changed - next)))
      break;
    glyphs = put_shown_glyphs(&state.shown[next], static_cast<int>(changed - next), glyphs);
    moved_ = true;  // as the move would say
    at = changed;
    wanted = shown_in_run(cells[at]);
  }
  out_.commit(glyphs);
  const int end = static_cast<int>(at) + 1;
  cursor_column_ = column_after(end);
  return end + 1;
}

void TerminalDisplay::set_region(int top, int bottom) {
  if (region_top_ == top && region_bottom_ == bottom) return;
  hide_cursor_while_drawing();
  if (top == 1 && size_ && bottom == size_->rows) {
    out_ += sequence::whole_screen_region;
  } else {
    out_ += sequence::csi;
    append_number(out_, top);
    out_ += ';';
    append_number(out_, bottom);
    out_ += 'r';
  }
  region_top_ = top;
  region_bottom_ = bottom;
  // Terminals home the cursor here; not every one the same way.
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void TerminalDisplay::scroll_region_up(int top, int bottom, Cell blank) {
  const int first = std::max(top, 1);
  const int last = std::min(bottom, visible_rows_);
  if (first > last) return;  // nothing of it is on the terminal
  if (first == last) {
    // One row cannot be a scrolling region: it is drawn again instead.
    invalidate(first, first);
    return;
  }
  set_region(first, last);
  const ShownCell fill = shown_for(blank);
  // The line feed fills the new row with the pen's background (bce); a
  // blinking blank is drawn, since not every terminal fills with blink.
  const bool filled_blank = traits_.erases_in_colour && !fill.blink();
  // On a terminal wider than the grid the line feed fills columns past 80
  // too: it goes in default colours, and the grid's row is erased after it.
  const bool wider = size_ && size_->columns > screen_columns;
  hide_cursor_while_drawing();
  if (wider) {
    out_ += sequence::reset_attributes;
    pen_ = ShownCell{};
  } else if (filled_blank) {
    set_pen(fill);
  }
  if (cursor_row_ == last) {
    out_ += "\r\n";
  } else {
    move_to(last, 1);
    out_ += '\n';
  }
  cursor_row_ = last;
  cursor_column_ = 1;
  if (wider && filled_blank) {
    set_pen(fill);
    append_csi_count(out_, screen_columns, 'X');
  }

  // The rows move up; the top one comes back as the new bottom row.
  std::rotate(row_order_.begin() + (first - 1), row_order_.begin() + first, row_order_.begin() + last);
  Row& new_row = row(last);
  new_row.shown.fill(filled_blank ? fill : ShownCell{});
  if (filled_blank && last == bottom) {
    // The model's new row is the blank the line feed filled in: nothing to draw.
    fill_cells(new_row.drawn, blank);
    new_row.drawn_valid = true;
  } else {
    // Looked at again: a region cut short by the terminal's height brings in
    // a row the model has below it, whatever the line feed filled in.
    invalidate(last, last);
  }
}

void TerminalDisplay::scrolling(const Screen& before, int top, int bottom, Cell blank) {
  if (gone_) return;
  sync(before);
  scroll_region_up(top, bottom, blank);
  send();
}

void TerminalDisplay::show(const Screen& screen) {
  if (gone_) return;
  sync(screen);
  wanted_row_ = screen.cursor_row;
  wanted_column_ = screen.cursor_column;
  wanted_cursor_ = screen.cursor;
  send();
}

void TerminalDisplay::flush() {
  if (gone_) return;
  // The cursor as the model wants it while the program waits.
  const bool want_visible = wanted_cursor_ != CursorShape::hidden;
  if (!want_visible && cursor_visible_ != false) {
    out_ += sequence::hide_cursor;
    cursor_visible_ = false;
  }
  if (visible_rows_ >= 1 && visible_columns_ >= 1) {
    move_to(std::clamp(wanted_row_, 1, visible_rows_),
            std::clamp(std::min(wanted_column_, screen_columns), 1, visible_columns_));
  }
  if (want_visible) {
    if (traits_.sets_cursor_shape) show_cursor_shape(wanted_cursor_ == CursorShape::block);
    if (cursor_visible_ != true) {
      out_ += sequence::show_cursor;
      cursor_visible_ = true;
    }
  }
  send();
  moved_ = false;
  if (!gone_) check(port_->flush());
}

void TerminalDisplay::show_cursor_shape(bool block) {
  // Insert mode is a block; otherwise the cursor is the user's own, and no
  // shape is ever sent before insert mode first comes on.
  if (block) {
    if (block_cursor_shown_) return;
    if (!shape_taken_) {
      out_ += port_->cursor_shape_taken();
      shape_taken_ = true;
    }
    out_ += sequence::block_cursor;
    block_cursor_shown_ = true;
    return;
  }
  // The user's shape again; sent once more when the terminal's answer comes
  // after a guess from terminfo.
  if (!shape_taken_ || (!block_cursor_shown_ && port_->user_cursor_shape() == user_shape_sent_)) return;
  user_shape_sent_ = port_->user_cursor_shape();
  out_ += user_shape_sent_;
  block_cursor_shown_ = false;
}

void TerminalDisplay::finish() {
  if (gone_ || rows_ == 0) return;
  // The cursor to the start of the row after the last one written (a fresh
  // one scrolled in below the terminal's last row when need be), and
  // everything from there down in the terminal's own colours: the shell
  // goes on below the last page, on its own background.
  const int terminal_rows = size_ ? size_->rows : rows_;
  const int row = wanted_column_ > 1 ? wanted_row_ + 1 : wanted_row_;
  hide_cursor_while_drawing();
  // The whole screen the scrolling region again (which homes the cursor).
  out_ += sequence::whole_screen_region;
  out_ += sequence::reset_attributes;
  region_top_ = 1;
  region_bottom_ = terminal_rows;
  cursor_row_ = cursor_column_ = 0;
  pen_ = ShownCell{};
  if (row > terminal_rows) {
    move_to(terminal_rows, 1);
    out_ += "\r\n";
  } else {
    move_to(row, 1);
  }
  out_ += sequence::erase_below;
  send();
  if (!gone_) check(port_->flush());
}

void TerminalDisplay::hide_cursor_while_drawing() {
  // A cursor left visible would wander over the screen as it is drawn.
  if (cursor_visible_ != false) {
    out_ += sequence::hide_cursor;
    cursor_visible_ = false;
  }
}

char* TerminalDisplay::put_shown_glyphs(const ShownCell* cells, int count, char* to) const {
  for (int c = 0; c < count; ++c) to = traits_.glyphs.put(cells[c].character(), to);
  return to;
}

bool TerminalDisplay::rewrite_is_shorter(const ShownCell* cells, int gap) const {
  const std::size_t move_bytes = gap == 1 ? 3 : gap < 10 ? 4 : gap < 100 ? 5 : 6;
  if (static_cast<std::size_t>(gap) >= move_bytes) return false;
  std::size_t rewrite_bytes = 0;
  for (int c = 0; c < gap; ++c) {
    rewrite_bytes += traits_.glyphs[cells[c].character()].size();
    if (!pen_draws(cells[c]) || rewrite_bytes >= move_bytes) return false;
  }
  return true;
}

void TerminalDisplay::move_to_elsewhere(int row, int column) {
  moved_ = true;
  if (cursor_row_ == row && cursor_column_ != 0 && column > cursor_column_) {
    // Forward on the row, the move of every gap between a row's changes:
    // CSI n C, or the cells in between again when they are fewer bytes in
    // the current pen. No other move is shorter.
    const int gap = column - cursor_column_;
    if (rewrite_is_shorter(&shadow(row, cursor_column_), gap)) {
      const auto room = host::GlyphBytes::max_put * static_cast<std::size_t>(gap);
      out_.commit(put_shown_glyphs(&shadow(row, cursor_column_), gap, out_.room(room)));
    } else {
      append_csi_count(out_, gap, 'C');
    }
    cursor_column_ = column;
    return;
  }

  std::string best(sequence::csi);
  if (row != 1 || column != 1) append_number(best, row);
  if (column != 1) {
    best += ';';
    append_number(best, column);
  }
  best += 'H';

  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  auto forward_from_start = [&] {
    std::string move = "\r";
    if (column > 1) append_csi_count(move, column - 1, 'C');
    return move;
  };

  if (cursor_row_ == row) {
    if (cursor_column_ == 0) {
      consider(forward_from_start());
    } else {
      std::string move;
      append_csi_count(move, cursor_column_ - column, 'D');
      consider(move);
      consider(forward_from_start());
    }
  } else if (cursor_row_ != 0 && row == cursor_row_ + 1 && size_ && row <= size_->rows && region_top_ != 0 &&
             cursor_row_ != region_bottom_) {
    // A line feed moves down one row unless it stands on the region's bottom row.
    std::string move = "\r\n";
    if (column > 1) append_csi_count(move, column - 1, 'C');
    consider(move);
  }
  out_ += best;
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalDisplay::set_pen_for(ShownCell cell) {
  const bool reset = pen_.foreground() == unknown || pen_.background() == unknown;

  if (traits_.colours == ColourDepth::monochrome) {
    out_ += sequence::csi;
    out_ += '0';
    if (cell.blink()) out_ += ";5";
    if (cell.background() != 0) out_ += ";7";
    out_ += 'm';
    pen_ = cell.with_character(0);
    return;
  }

  std::string params;
  auto add = [&params](std::string_view part) {
    if (!params.empty()) params += ';';
    params += part;
  };
  if (reset) {
    add("0");
    if (cell.blink()) add("5");
  } else if (pen_.blink() != cell.blink()) {
    add(cell.blink() ? "5" : "25");
  }
  if (reset || pen_.foreground() != cell.foreground()) add(sgr_colour(cell.foreground(), false, traits_.colours));
  if (reset || pen_.background() != cell.background()) add(sgr_colour(cell.background(), true, traits_.colours));
  out_ += sequence::csi;
  out_ += params;
  out_ += 'm';
  pen_ = cell.with_character(0);
}

void TerminalDisplay::bell() {
  if (gone_) return;
  out_ += '\a';
  send();
}

void TerminalDisplay::send() {
  if (out_.empty()) return;
  host::WriteResult result = port_->write(out_);
  out_.clear();
  check(result);
}

void TerminalDisplay::check(host::WriteResult result) {
  if (result.ok()) return;
  // From here on every output is dropped: the end's closing steps still
  // draw and must not fail again.
  gone_ = true;
  out_.clear();
  if (result.status == host::WriteStatus::hung_up) end_on_hangup();
  fatal_error(err_device_fault, message_line("the terminal: " + text::error_reason(result.error)));
}

}  // namespace zem
