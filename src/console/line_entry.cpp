#include "console/line_entry.h"

#include <algorithm>
#include <cmath>

#include "text/numeric_value.h"
#include "errors/program_end.h"
#include "text/text.h"

namespace zem {

namespace {

using host::KeyCode;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::size_t skip_blanks(std::string_view line, std::size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

// The smallest magnitude that rounds to infinity in single precision.
constexpr double single_overflow = 0x1.ffffffp+127;

// What a key does in the editor.
enum class Action {
  type,
  enter,
  backspace,
  del,
  left,
  right,
  home,
  end,
  word_left,
  word_right,
  delete_to_end,
  clear,
  toggle_insert,
  tab,
  break_key,
  key_labels,
  page_back,     // PgUp: earlier rows that left the view
  page_forward,  // PgDn: back towards the live screen
  nothing,       // Ctrl-J: switches insert off, nothing else
  ignore,
  beep,
  end_of_input,
};

// The control-letter keys act as the named keys beside them.
Action control_action(std::uint8_t byte) {
  switch (byte) {
    case 0: return Action::beep;            // Ctrl-2
    case 2: return Action::word_left;       // Ctrl-B
    case 3: return Action::break_key;       // Ctrl-C
    case 5: return Action::delete_to_end;   // Ctrl-E
    case 6: return Action::word_right;      // Ctrl-F
    case 7: return Action::beep;            // Ctrl-G
    case 8: return Action::backspace;       // Ctrl-H
    case 9: return Action::tab;             // Ctrl-I
    case 10: return Action::nothing;        // Ctrl-J
    case 11: return Action::home;           // Ctrl-K
    case 12: return Action::beep;           // Ctrl-L
    case 13: return Action::enter;          // Ctrl-M
    case 14: return Action::end;            // Ctrl-N
    case 18: return Action::toggle_insert;  // Ctrl-R
    case 20: return Action::key_labels;     // Ctrl-T
    case 21: return Action::clear;          // Ctrl-U
    case 27: return Action::clear;          // Ctrl-[ is Esc
    case 28: return Action::right;          // Ctrl-backslash
    case 29: return Action::left;           // Ctrl-]
    case 30: return Action::beep;           // Ctrl-^
    case 31: return Action::beep;           // Ctrl-_
    default: return Action::type;           // the rest are stored and shown as glyphs
  }
}

Action action_for(host::Key key) {
  switch (key.code) {
    case KeyCode::character: return control_action(key.byte);
    // A glyph typed as a code the console acts on cannot be stored.
    case KeyCode::glyph: return key.byte == 0 || Console::is_control(key.byte) ? Action::beep : Action::type;
    case KeyCode::enter: return Action::enter;
    case KeyCode::backspace: return Action::backspace;
    case KeyCode::del: return Action::del;
    case KeyCode::left: return Action::left;
    case KeyCode::right: return Action::right;
    case KeyCode::home: return Action::home;
    case KeyCode::end: return Action::end;
    case KeyCode::insert: return Action::toggle_insert;
    case KeyCode::ctrl_left: return Action::word_left;
    case KeyCode::ctrl_right: return Action::word_right;
    case KeyCode::ctrl_end: return Action::delete_to_end;
    case KeyCode::escape: return Action::clear;
    case KeyCode::tab: return Action::tab;
    case KeyCode::break_key: return Action::break_key;
    case KeyCode::end_of_input: return Action::end_of_input;
    case KeyCode::function_key:
    case KeyCode::ignored:
    case KeyCode::cursor_shape_report:
    case KeyCode::attributes_report: return Action::ignore;
    case KeyCode::page_up: return Action::page_back;
    case KeyCode::page_down: return Action::page_forward;
    case KeyCode::up:
    case KeyCode::down:
    case KeyCode::ctrl_home:
    case KeyCode::ctrl_page_down:
    case KeyCode::shift_tab:
    case KeyCode::beep_only:
    case KeyCode::unmappable: return Action::beep;
  }
  return Action::ignore;
}

// The keys that also switch insert mode off.
bool switches_insert_off(Action action) {
  switch (action) {
    case Action::enter:
    case Action::left:
    case Action::right:
    case Action::home:
    case Action::end:
    case Action::word_left:
    case Action::word_right:
    case Action::delete_to_end:
    case Action::clear:
    case Action::break_key:
    case Action::nothing: return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> parse_text_answer(std::string_view line) {
  std::size_t i = skip_blanks(line, 0);
  std::string answer;
  if (i < line.size() && line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) {
      // No closing quote: the rest of the line, trailing blanks and all.
      answer = line.substr(i + 1);
      i = line.size();
    } else {
      answer = line.substr(i + 1, close - i - 1);
      i = close + 1;
    }
  } else {
    std::size_t stop = std::min(line.find(',', i), line.size());
    answer = line.substr(i, stop - i);
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    i = stop;
  }
  if (skip_blanks(line, i) != line.size()) return std::nullopt;
  return answer;
}

NumberAnswer parse_number_answer(std::string_view line) {
  NumericResult number = numeric_value(line);
  if (number.outcome == NumericOutcome::overflow) return {NumberVerdict::overflow};
  if (number.outcome == NumericOutcome::type_mismatch) return {NumberVerdict::type_mismatch};
  if (skip_blanks(line, number.end) != line.size()) return {NumberVerdict::refused};
  if (!(std::fabs(number.value) < single_overflow)) return {NumberVerdict::overflow};
  return {NumberVerdict::accepted, static_cast<float>(number.value)};
}

LineEntry::LineEntry(Console& console, host::Keyboard& keyboard) : console_(console), keyboard_(keyboard) {}

void LineEntry::input_line(std::string_view prompt, std::string& answer) {
  for (;;) {
    std::string line = ask(prompt);
    if (std::optional<std::string> text = parse_text_answer(line)) {
      answer = std::move(*text);
      return;
    }
    refuse({});
  }
}

void LineEntry::input_number(std::string_view prompt, float& answer) {
  for (;;) {
    std::string line = ask(prompt);
    NumberAnswer number = parse_number_answer(line);
    switch (number.verdict) {
      case NumberVerdict::accepted: answer = number.value; return;
      case NumberVerdict::overflow: refuse(error_message(err_overflow)); break;
      case NumberVerdict::type_mismatch: refuse(error_message(err_type_mismatch)); break;
      case NumberVerdict::refused: refuse({}); break;
    }
  }
}

std::string LineEntry::ask(std::string_view prompt) {
  // The character rules alone: a long prompt wraps rather than starting a new row.
  if (!prompt.empty()) console_.put_characters(prompt);
  std::string line = edit();
  console_.end_entry(line);
  console_.line_end();
  return line;
}

void LineEntry::refuse(std::string_view message) {
  console_.line_end();
  if (!message.empty()) {
    console_.put_characters(message);
    console_.line_end();
  }
  console_.put_characters("Redo from start");
  console_.line_end();
}

std::string LineEntry::edit() {
  line_.clear();
  cursor_ = 0;
  insert_ = false;
  places_.clear();
  anchor_ = Place{console_.cursor_row(), console_.cursor_column()};
  console_.begin_entry();
  for (;;) {
    console_.show_cursor(insert_ ? CursorShape::block : CursorShape::underline);
    console_.flush();
    host::Key key = keyboard_.read_key();
    console_.show_cursor(CursorShape::hidden);
    if (handle(key)) return line_;
  }
}

bool LineEntry::handle(host::Key key) {
  const Action action = action_for(key);
  // Any key but the paging ones acts on the live screen: it ends a review first.
  if (action != Action::page_back && action != Action::page_forward) console_.end_review();
  if (switches_insert_off(action)) insert_ = false;
  switch (action) {
    case Action::type: type(std::string(1, static_cast<char>(key.byte))); break;
    case Action::tab:
      // Tab stops count from the entry's first character.
      type(std::string(8 - cursor_ % 8, ' '));
      break;
    case Action::enter: move_past_end(); return true;
    case Action::backspace:
      if (cursor_ > 0) {
        --cursor_;
        erase(cursor_);
      } else if (!line_.empty()) {
        erase(0);
      }
      break;
    case Action::del:
      if (cursor_ < line_.size()) erase(cursor_);
      break;
    case Action::left:
      if (cursor_ > 0) --cursor_;
      break;
    case Action::right:
      if (cursor_ < line_.size()) {
        ++cursor_;
      } else {
        type(" ");
      }
      break;
    case Action::home: cursor_ = 0; break;
    case Action::end: cursor_ = line_.size(); break;
    case Action::word_left:
      while (cursor_ > 0 && !text::is_letter_or_digit(line_[cursor_ - 1])) --cursor_;
      while (cursor_ > 0 && text::is_letter_or_digit(line_[cursor_ - 1])) --cursor_;
      break;
    case Action::word_right:
      while (cursor_ < line_.size() && text::is_letter_or_digit(line_[cursor_])) ++cursor_;
      while (cursor_ < line_.size() && !text::is_letter_or_digit(line_[cursor_])) ++cursor_;
      break;
    case Action::delete_to_end: truncate(cursor_); break;
    case Action::clear:
      cursor_ = 0;
      truncate(0);
      break;
    case Action::toggle_insert: insert_ = !insert_; break;
    case Action::key_labels: console_.toggle_key_labels(); break;
    // Paging leaves the line, the insert mode and the cursor index as they are.
    case Action::page_back: console_.review_back(); return false;
    case Action::page_forward: console_.review_forward(); return false;
    case Action::beep: console_.bell(); break;
    case Action::nothing:
    case Action::ignore: break;
    case Action::break_key:
      move_past_end();
      console_.end_entry(line_);
      keyboard_.discard_typeahead();
      // Readable whatever colours the entry was shown in.
      console_.set_colour(Console::readable_foreground, Console::readable_background);
      console_.put_characters("*Break*");
      end_on_break();
    case Action::end_of_input:
      move_past_end();
      console_.end_entry(line_);
      fatal_error(err_input_past_end);
  }
  place_cursor();
  return false;
}

void LineEntry::type(std::string_view bytes) {
  const std::size_t old_length = line_.size();
  const std::size_t new_length = insert_ ? old_length + bytes.size() : std::max(old_length, cursor_ + bytes.size());
  if (new_length > max_length) {
    // Refused whole, a Tab's blanks included.
    console_.bell();
    return;
  }
  if (insert_) {
    line_.insert(cursor_, bytes);
  } else {
    line_.replace(cursor_, std::min(bytes.size(), old_length - cursor_), bytes);
  }
  const std::size_t from = cursor_;
  cursor_ += bytes.size();
  redraw(from, old_length);
}

void LineEntry::erase(std::size_t at) {
  const std::size_t old_length = line_.size();
  line_.erase(at, 1);
  redraw(at, old_length);
}

void LineEntry::truncate(std::size_t length) {
  const std::size_t old_length = line_.size();
  if (length >= old_length) return;
  line_.resize(length);
  redraw(length, old_length);
}

void LineEntry::line_end_at(Place& place) {
  // As the console's line end: at the view's bottom row or the screen's last
  // row the view scrolls, taking the entry's shown cells with it.
  const int top = console_.view_top();
  const int bottom = console_.view_bottom();
  place.column = 1;
  if (place.row != bottom && place.row != console_.rows()) {
    ++place.row;
    return;
  }
  place.row = bottom;
  auto scroll = [&](Place& p) {
    if (p.row > top && p.row <= bottom) {
      --p.row;
    } else if (p.row == top) {
      p.row = 0;  // scrolled out of the view
    }
  };
  for (Place& p : places_) scroll(p);
  scroll(anchor_);
}

void LineEntry::redraw(std::size_t from, std::size_t old_length) {
  const std::size_t new_length = line_.size();
  const std::size_t shown = std::max(old_length, new_length);
  places_.resize(std::max(places_.size(), shown));
  // Cells the view has scrolled away cannot be drawn again.
  std::size_t first = from;
  while (first < old_length && first < shown && places_[first].row == 0) ++first;
  if (first >= shown) {
    places_.resize(new_length);
    return;
  }
  // Start on the first cell to write, or, past the old line, where its last
  // character left the cursor (column 81 after column 80).
  Place at = first < old_length ? places_[first]
             : first == 0       ? anchor_
                                : Place{places_[first - 1].row, places_[first - 1].column + 1};
  if (at.row == 0) at = Place{console_.view_top(), 1};
  console_.move_cursor(at.row, at.column);

  std::string bytes;
  if (first < new_length) bytes.assign(line_, first);
  bytes.append(shown - std::max(first, new_length), ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (at.column > Console::columns) line_end_at(at);
    places_[first + i] = at;
    ++at.column;
  }
  console_.put_characters(bytes);
  // The blanked cells no longer belong to the entry.
  places_.resize(new_length);
}

LineEntry::Place LineEntry::end_place() const {
  if (line_.empty()) return anchor_;
  const Place& last = places_[line_.size() - 1];
  if (last.row == 0) return last;
  return Place{last.row, last.column + 1};
}

void LineEntry::place_cursor() {
  Place at = cursor_ < line_.size() ? places_[cursor_] : end_place();
  if (at.row == 0) at = Place{console_.view_top(), 1};
  console_.move_cursor(at.row, at.column);
}

void LineEntry::move_past_end() {
  cursor_ = line_.size();
  place_cursor();
}

}  // namespace zem
