/*
 * Turns a program's raw output into a screen that can be read cell by cell, with libvterm doing
 * the emulation. The bytes given to feed() take two paths: libvterm gets them in pieces, and a
 * small scanner reads the same bytes for autowrap, cursor style and size requests. libvterm
 * reports back through static callbacks, which find their terminal in the user data and store
 * modes, bells and scrollback there or pass replies on. A new size waits in pending_size_ until
 * the scanner stands between characters. Positions count from 1 outside and from 0 in libvterm.
 */
#include "harness/virtual_terminal.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zem::harness {

namespace {

// libvterm 0.1.4 writes outside its grid when a double-width character
// (say, a late key the pty echoes) meets a one-column screen. A terminal that
// narrow shows nothing useful either way: libvterm keeps a second column
// that cell() never reports.
int emulated_columns(int columns) { return std::max(columns, 2); }

// The length follows from the size of the code point: U+20AC is below 0x10000, so it becomes the
// three bytes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
  // Six hex digits and the terminating zero need seven bytes.
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
  return out << text;
}

// libvterm's callbacks, with the terminal as their user data.
struct VirtualTerminalCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* terminal = static_cast<VirtualTerminal*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: terminal->cursor_visible_ = value->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: terminal->alternate_screen_ = value->boolean != 0; break;
      case VTERM_PROP_REVERSE: terminal->reverse_video_ = value->boolean != 0; break;
      case VTERM_PROP_MOUSE: terminal->mouse_mode_ = value->number; break;
      case VTERM_PROP_TITLE: terminal->title_ = value->string ? value->string : ""; break;
      case VTERM_PROP_ICONNAME: terminal->icon_name_ = value->string ? value->string : ""; break;
      default: break;
    }
    // A nonzero result accepts the property, also for those not followed here; with 0 libvterm
    // would take the change as refused.
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<VirtualTerminal*>(user)->bells_;
    return 1;
  }
  static int sb_pushline(int columns, const VTermScreenCell* cells, void* user) {
    auto* terminal = static_cast<VirtualTerminal*>(user);
    std::string line;
    for (int column = 0; column < columns; ++column)
      append_utf8(line, cells[column].chars[0] == 0 ? U' ' : cells[column].chars[0]);
    terminal->scrollback_.push_back(std::move(line));
    // The cells are kept as raw bytes because the header does not include vterm.h. Both lists get
    // one entry per line, so they stay in step.
    terminal->scrollback_cells_.emplace_back(reinterpret_cast<const char*>(cells),
                                             sizeof(VTermScreenCell) * static_cast<std::size_t>(columns));
    return 1;
  }
  // A screen that grows takes its newest saved lines back, as xterm and urxvt do.
  static int sb_popline(int columns, VTermScreenCell* cells, void* user) {
    auto* terminal = static_cast<VirtualTerminal*>(user);
    // 0 tells libvterm that there is no line to give back.
    if (terminal->scrollback_cells_.empty()) return 0;
    const std::string& line = terminal->scrollback_cells_.back();
    // The line has the width it was saved at, which can differ from the width wanted now.
    const std::size_t saved = line.size() / sizeof(VTermScreenCell);
    for (std::size_t column = 0; column < static_cast<std::size_t>(columns); ++column) {
      VTermScreenCell cell{};
      // Past the saved width the last cell is repeated for its colours and its character is
      // cleared below. A line of 80 cells taken back at 100 columns fills cells 80 to 99 from cell
      // 79; a narrower screen just cuts the line.
      if (saved > 0) std::memcpy(&cell, line.data() + std::min(column, saved - 1) * sizeof cell, sizeof cell);
      if (column >= saved) cell.chars[0] = 0;
      cells[column] = cell;
    }
    // Only now, as line refers into this list until the copying is done.
    terminal->scrollback_cells_.pop_back();
    terminal->scrollback_.pop_back();
    return 1;
  }
  static void output(const char* bytes, size_t length, void* user) {
    auto* terminal = static_cast<VirtualTerminal*>(user);
    // Runs inside vterm_input_write(), so a reply comes while feed() is still at work; without a
    // handler it is dropped.
    if (terminal->on_reply) terminal->on_reply(std::string_view(bytes, length));
  }
};

namespace {

VTermScreenCallbacks screen_callbacks() {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = VirtualTerminalCallbacks::settermprop;
  callbacks.bell = VirtualTerminalCallbacks::bell;
  callbacks.sb_pushline = VirtualTerminalCallbacks::sb_pushline;
  callbacks.sb_popline = VirtualTerminalCallbacks::sb_popline;
  return callbacks;
}

// libvterm keeps the pointer, not a copy, so the table has to outlive the terminals. One table
// serves them all, since the user data tells them apart.
const VTermScreenCallbacks the_screen_callbacks = screen_callbacks();

}  // namespace

VirtualTerminal::VirtualTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, emulated_columns(columns));
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &the_screen_callbacks, this);
  // As a real terminal has one: a switch to it shows in alternate_screen().
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_output_set_callback(vt_, VirtualTerminalCallbacks::output, this);
  // libvterm wants a reset before the screen is used. It comes after the callbacks are set, so the
  // properties it reports reach this object.
  vterm_screen_reset(screen_, 1);
}

// The screen and state objects belong to vt_ and go with it.
VirtualTerminal::~VirtualTerminal() { vterm_free(vt_); }

// Only the latest size is kept: a second call before the first takes effect replaces it. Until
// then rows() and columns() give the old size.
void VirtualTerminal::resize(int rows, int columns) {
  pending_size_ = {rows, columns};
  if (between_characters()) apply_pending_size();
}

// Applying a size writes escape sequences of its own to libvterm. After a feed that ended in
// "\x1b[3" they would land inside the unfinished sequence and break it, so the size waits for the
// final byte.
bool VirtualTerminal::between_characters() const { return scan_ == Scan::ground && continuation_left_ == 0; }

// Needs a pending size; callers check for one first.
void VirtualTerminal::apply_pending_size() {
  auto [rows, columns] = *pending_size_;
  pending_size_.reset();
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, emulated_columns(columns));
  // A terminal drops its scrolling region when its size changes and keeps
  // its cursor on the screen, as xterm does. libvterm 0.1.4 keeps the region
  // and, when a shrink moves the rows up, can leave the cursor above the
  // first row: its next scroll, character or erase writes outside its grid.
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  // Clamped and then counted from 1 for the CUP sequence: on 24 rows, a cursor at -2 goes to row 1
  // and one at 30 to row 24.
  int row = std::clamp(pos.row, 0, rows - 1) + 1;
  int column = std::clamp(pos.col, 0, emulated_columns(columns) - 1) + 1;
  // DECSTBM homes the cursor: put it back where it was.
  std::string bytes = "\x1b[r\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  // Goes straight to libvterm and not through feed(), which may be in the middle of its loop.
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VirtualTerminal::feed(std::string_view bytes) {
  // Fed in pieces, so that a resize the program asks for takes effect
  // exactly where it stands in the stream.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    auto u = static_cast<unsigned char>(c);
    // A resize waits for the end of the character or sequence it fell into.
    if (pending_size_ && between_characters()) {
      // The bytes before this one were meant for the old size, so libvterm must have them before
      // it changes.
      vterm_input_write(vt_, bytes.data() + start, i - start);
      start = i;
      apply_pending_size();
    }
    switch (scan_) {
      case Scan::ground:
        if (c == '\x1b') scan_ = Scan::escape;
        // Counts down the bytes a lead byte announced: E2 sets 2, and 82 and AC bring it to 0. An
        // escape inside a character falls to the other branch and clears the count.
        if (continuation_left_ > 0 && u >= 0x80 && u <= 0xBF) {
          --continuation_left_;
        } else {
          // A lead byte starts a UTF-8 character; any other byte ends one cut short.
          continuation_left_ = u >= 0xC2 && u <= 0xDF ? 1 : u >= 0xE0 && u <= 0xEF ? 2 : u >= 0xF0 && u <= 0xF4 ? 3 : 0;
        }
        break;
      case Scan::escape:
        if (c == '[') {
          scan_ = Scan::csi;
          params_.clear();
          intermediates_.clear();
        } else {
          scan_ = c == '\x1b' ? Scan::escape : Scan::ground;
        }
        break;
      case Scan::csi: {
        if (u >= 0x30 && u <= 0x3F) {
          params_ += c;
        } else if (u >= 0x20 && u <= 0x2F) {
          intermediates_ += c;
        } else if (u >= 0x40 && u <= 0x7E) {
          // Back to ground before finish_sequence(), so that a resize() called from
          // on_resize_request finds the scanner between characters and applies at once.
          scan_ = Scan::ground;
          bool resize_request = c == 't' && intermediates_.empty() && params_.rfind("8;", 0) == 0;
          if (resize_request) {
            // Hands over everything up to and including the request, so the text before it is laid
            // out at the old size and the text after it at the new one.
            vterm_input_write(vt_, bytes.data() + start, i + 1 - start);
            start = i + 1;
          }
          finish_sequence(c);
        } else if (c == '\x1b') {
          scan_ = Scan::escape;
        } else if (c == '\x18' || c == '\x1a') {
          // CAN and SUB cancel a sequence.
          scan_ = Scan::ground;
        }
        break;
      }
    }
  }
  // The tail may end inside a character or sequence; the scanner's members and libvterm's own
  // parser both carry on from there at the next call.
  if (start < bytes.size()) vterm_input_write(vt_, bytes.data() + start, bytes.size() - start);
  if (pending_size_ && between_characters()) apply_pending_size();
}

void VirtualTerminal::finish_sequence(char final_byte) {
  std::vector<int> numbers;
  bool private_mode = !params_.empty() && params_[0] == '?';
  std::string list = private_mode ? params_.substr(1) : params_;
  {
    int value = 0;
    bool any = false;
    for (char c : list) {
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        any = true;
      } else if (c == ';') {
        numbers.push_back(any ? value : 0);
        value = 0;
        any = false;
      }
    }
    // The last number has no semicolon after it. The list is therefore never empty: "8;50;80"
    // gives 8, 50, 80 and no parameters give a single 0.
    numbers.push_back(any ? value : 0);
  }
  if (private_mode && (final_byte == 'h' || final_byte == 'l')) {
    for (int mode : numbers) {
      if (mode == 7) autowrap_ = final_byte == 'h';
    }
  } else if (!private_mode && final_byte == 'q' && intermediates_ == " ") {
    cursor_style_ = numbers.front();
  } else if (!private_mode && final_byte == 't' && intermediates_.empty() && numbers.size() >= 2 && numbers[0] == 8) {
    // An omitted size keeps the one the terminal has, as xterm does.
    const std::size_t second = list.find(';', 2);
    // A second semicolon at index 2 means the rows were left out: on a 24 x 80 terminal "8;;100"
    // asks for 24 x 100, and "8;50" for 50 x 80. A zero counts as omitted too.
    const bool rows_given = second != 2 && numbers[1] > 0;
    const bool columns_given = numbers.size() >= 3 && second != std::string::npos && second + 1 < list.size() &&
                               list[second + 1] != ';' && numbers[2] > 0;
    if (on_resize_request) on_resize_request(rows_given ? numbers[1] : rows_, columns_given ? numbers[2] : columns_);
  }
}

ScreenCell VirtualTerminal::cell(int row, int column) const {
  VTermScreenCell raw{};
  VTermPos pos{row - 1, column - 1};
  ScreenCell out;
  // A position off the screen gives a default cell, a space. Testing against columns_ also hides
  // the extra column of a one-column terminal.
  if (row < 1 || row > rows_ || column < 1 || column > columns_ || !vterm_screen_get_cell(screen_, pos, &raw))
    return out;
  out.character = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  out.default_foreground = VTERM_COLOR_IS_DEFAULT_FG(&raw.fg);
  out.default_background = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
  if (VTERM_COLOR_IS_INDEXED(&raw.fg)) out.foreground_index = raw.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&raw.bg)) out.background_index = raw.bg.indexed.idx;
  // The conversion overwrites the colour it is given, so the default and index tests above have to
  // read the unconverted one.
  VTermColor fg = raw.fg;
  VTermColor bg = raw.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  out.foreground = {fg.rgb.red, fg.rgb.green, fg.rgb.blue};
  out.background = {bg.rgb.red, bg.rgb.green, bg.rgb.blue};
  out.blink = raw.attrs.blink != 0;
  out.reverse = raw.attrs.reverse != 0;
  return out;
}

std::string VirtualTerminal::text(int row, int column, int length) const {
  std::string out;
  // Stops at the right edge, so the result can hold fewer than length characters.
  for (int c = column; c < column + length && c <= columns_; ++c) append_utf8(out, cell(row, c).character);
  return out;
}

std::string VirtualTerminal::row_text(int row) const { return text(row, 1, columns_); }

std::optional<std::pair<int, int>> VirtualTerminal::find(std::string_view wanted) const {
  for (int row = 1; row <= rows_; ++row) {
    std::string line;
    std::vector<int> column_at;  // the column of each byte of line
    for (int column = 1; column <= columns_; ++column) {
      append_utf8(line, cell(row, column).character);
      // Gives the bytes just added their column: a two-byte character in column 1 fills entries 0
      // and 1, and the next character's bytes start at entry 2 with column 2. A match in bytes
      // thus turns into a screen column. Rows are searched one by one, so text that wraps is not
      // found.
      column_at.resize(line.size(), column);
    }
    std::size_t at = line.find(wanted);
    if (at != std::string::npos) return std::pair{row, column_at[at]};
  }
  return std::nullopt;
}

std::string VirtualTerminal::dump() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    // Keeps rows 1 to 9 in line with the two-digit ones.
    if (row < 10) out += ' ';
    out += std::to_string(row) + "|";
    out += row_text(row);
    out += "|\n";
  }
  return out;
}

CursorState VirtualTerminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1, cursor_visible_, cursor_style_};
}

bool VirtualTerminal::pen_is_default() const {
  VTermState* state = vterm_obtain_state(vt_);
  // The pen is what the next character would be drawn with, not the look of a cell on the screen.
  // Only these three attributes count; bold or reverse does not change the answer.
  VTermValue fg{}, bg{}, blink{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) && !blink.boolean;
}

}  // namespace zem::harness
