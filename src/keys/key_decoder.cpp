#include "keys/key_decoder.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "characters/cp437.h"
#include "text/text.h"

namespace zem::host {

namespace {

constexpr std::uint8_t esc = 0x1B;

Key key(KeyCode code, std::uint8_t byte = 0) { return Key{code, byte}; }

// The keys behind the sequences, before their modifiers are applied.
enum class Base {
  up,
  down,
  right,
  left,
  home,
  end,
  insert,
  del,
  page_up,
  page_down,
  centre,
  keypad_enter,
  shift_tab,
  function_key,
  shifted_function_key,
};

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta, ...).
// The PC keyboard gives Shift with a cursor key the plain key, so Shift is
// dropped there; Ctrl names the five Ctrl keys line entry knows; Alt, Meta
// and any other combination make a key line entry ignores.
Key resolve(Base base, int modifier, std::uint8_t number = 0) {
  if (modifier < 1) return key(KeyCode::ignored);
  int mods = modifier - 1;
  bool ctrl = (mods & 4) != 0;
  bool other = (mods & ~5) != 0;  // alt, meta and beyond
  switch (base) {
    case Base::function_key: return mods == 0 ? key(KeyCode::function_key, number) : key(KeyCode::beep_only);
    case Base::shifted_function_key: return key(KeyCode::beep_only);
    case Base::centre: return key(KeyCode::ignored);
    case Base::keypad_enter: return ctrl || other ? key(KeyCode::ignored) : key(KeyCode::enter);
    case Base::shift_tab: return ctrl || other ? key(KeyCode::ignored) : key(KeyCode::shift_tab);
    default: break;
  }
  if (other) return key(KeyCode::ignored);
  switch (base) {
    case Base::up: return key(ctrl ? KeyCode::ignored : KeyCode::up);
    case Base::down: return key(ctrl ? KeyCode::ignored : KeyCode::down);
    case Base::right: return key(ctrl ? KeyCode::ctrl_right : KeyCode::right);
    case Base::left: return key(ctrl ? KeyCode::ctrl_left : KeyCode::left);
    case Base::home: return key(ctrl ? KeyCode::ctrl_home : KeyCode::home);
    case Base::end: return key(ctrl ? KeyCode::ctrl_end : KeyCode::end);
    case Base::insert: return key(ctrl ? KeyCode::ignored : KeyCode::insert);
    case Base::del: return key(ctrl ? KeyCode::ignored : KeyCode::del);
    case Base::page_up: return key(ctrl ? KeyCode::ignored : KeyCode::page_up);
    case Base::page_down: return key(ctrl ? KeyCode::ctrl_page_down : KeyCode::page_down);
    default: return key(KeyCode::ignored);
  }
}

// Letter finals shared by CSI and SS3 (CSI 1;5C, SS3 A, ...).
std::optional<Base> letter_base(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return Base::up;
    case 'B': return Base::down;
    case 'C': return Base::right;
    case 'D': return Base::left;
    case 'H': return Base::home;
    case 'F': return Base::end;
    case 'E':  // keypad centre (xterm)
    case 'G':  // keypad centre (Linux console)
      return Base::centre;
    case 'M': return Base::keypad_enter;
    case 'Z': return Base::shift_tab;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return Base::function_key;
    default: return std::nullopt;
  }
}

// The number keys of the VT220 form (CSI n ~).
std::optional<Base> tilde_base(int n, std::uint8_t& number) {
  switch (n) {
    case 1:
    case 7: return Base::home;
    case 2: return Base::insert;
    case 3: return Base::del;
    case 4:
    case 8: return Base::end;
    case 5: return Base::page_up;
    case 6: return Base::page_down;
    default: break;
  }
  if (n >= 11 && n <= 15) {
    number = static_cast<std::uint8_t>(n - 10);
    return Base::function_key;
  }
  if (n >= 17 && n <= 21) {
    number = static_cast<std::uint8_t>(n - 11);
    return Base::function_key;
  }
  if (n == 23 || n == 24) {
    number = static_cast<std::uint8_t>(n - 12);
    return Base::function_key;
  }
  // F13..F20: what VT220-style terminals send for shifted function keys.
  if (n == 25 || n == 26 || n == 28 || n == 29 || (n >= 31 && n <= 34)) return Base::shifted_function_key;
  return std::nullopt;
}

constexpr int max_parameter_value = 9999;

// Up to four numeric parameters, each empty (-1) or 0..max_parameter_value.
struct Parameters {
  std::array<int, 4> values{};
  std::size_t count = 0;
  bool valid = true;
  int at(std::size_t i, int fallback) const { return i < count && values[i] >= 0 ? values[i] : fallback; }
};

Parameters parse_parameters(const std::uint8_t* bytes, std::size_t length) {
  Parameters p;
  if (length == 0) return p;
  int value = -1;
  for (std::size_t i = 0; i <= length; ++i) {
    if (i == length || bytes[i] == ';') {
      if (p.count == p.values.size()) {
        p.valid = false;
        return p;
      }
      p.values[p.count++] = value;
      value = -1;
    } else if (bytes[i] >= '0' && bytes[i] <= '9') {
      // Counting stops just past the largest value, so no digit run can overflow.
      value = std::min((value < 0 ? 0 : value) * 10 + (bytes[i] - '0'), max_parameter_value + 1);
      if (value > max_parameter_value) p.valid = false;
    } else {
      p.valid = false;  // sub-parameters or private markers: not a key we know
    }
  }
  return p;
}

}  // namespace

Key key_for_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return key(KeyCode::beep_only);  // Ctrl-2
    case 3: return key(KeyCode::break_key);
    case 8:
    case 127: return key(KeyCode::backspace);
    case 9: return key(KeyCode::tab);
    case 13: return key(KeyCode::enter);
    case esc: return key(KeyCode::escape);
    default: return key(KeyCode::character, byte);
  }
}

ByteKeys byte_keys_of(const TypedBytes& typed) {
  ByteKeys keys;
  for (std::size_t byte = 0; byte < keys.size(); ++byte) {
    const std::optional<std::uint8_t> stands_for = typed[byte];
    if (byte < 0x80) {
      keys[byte] = key_for_byte(static_cast<std::uint8_t>(byte));
    } else if (!stands_for) {
      keys[byte] = key(KeyCode::unmappable);
    } else {
      keys[byte] = key(*stands_for < 32 ? KeyCode::glyph : KeyCode::character, *stands_for);
    }
  }
  return keys;
}

KeyDecoder key_decoder_for(const TerminalCharset& charset) {
  return charset.utf8 ? KeyDecoder(true) : KeyDecoder(byte_keys_of(charset.typed));
}

ByteKeys own_byte_keys() { return byte_keys_of(own_typed_bytes()); }

std::chrono::microseconds KeyDecoder::time_left() const {
  if (!pending() || idle_ >= escape_timeout) return std::chrono::microseconds{0};
  return escape_timeout - idle_;
}

void KeyDecoder::reset() { to_ground(); }

std::size_t KeyDecoder::held_bytes() const {
  switch (state_) {
    case State::ground: return 0;
    case State::escape: return 1;
    case State::csi:
    case State::ss3: return 2 + parameter_count_;
    case State::linux_function_key: return 3;
    case State::control_string: return 2 + parameter_count_;
    case State::control_string_escape: return 3 + parameter_count_;
    case State::utf8: return (alt_ ? 2u : 1u) + static_cast<std::size_t>(continuation_seen_);
  }
  return 0;
}

void KeyDecoder::to_ground() {
  state_ = State::ground;
  idle_ = std::chrono::microseconds{0};
  parameter_count_ = 0;
  malformed_ = false;
  continuation_left_ = 0;
  continuation_seen_ = 0;
  alt_ = false;
}

DecodedKeys KeyDecoder::feed(std::uint8_t byte) {
  DecodedKeys out;
  idle_ = std::chrono::microseconds{0};
  switch (state_) {
    case State::ground: feed_ground(byte, out); break;
    case State::escape: feed_escape(byte, out); break;
    case State::csi:
    case State::ss3:
    case State::linux_function_key: feed_sequence(byte, out); break;
    case State::utf8: feed_utf8(byte, out); break;
    case State::control_string:
    case State::control_string_escape: feed_control_string(byte, out); break;
  }
  return out;
}

DecodedKeys KeyDecoder::time_passed(std::chrono::microseconds elapsed) {
  DecodedKeys out;
  if (!pending() || elapsed.count() <= 0) return out;
  idle_ += elapsed;
  if (idle_ < escape_timeout) return out;
  out.push(abandoned_key());
  to_ground();
  return out;
}

Key KeyDecoder::abandoned_key() const {
  switch (state_) {
    case State::escape: return key(KeyCode::escape);
    // ESC O alone is Alt with the letter O.
    case State::ss3: return key(parameter_count_ == 0 && !malformed_ ? KeyCode::beep_only : KeyCode::ignored);
    case State::utf8: return key(alt_ ? KeyCode::ignored : KeyCode::unmappable);
    // ESC P alone is Alt with the letter P.
    case State::control_string: return key(parameter_count_ == 0 ? KeyCode::beep_only : KeyCode::ignored);
    default: return key(KeyCode::ignored);
  }
}

void KeyDecoder::feed_ground(std::uint8_t byte, DecodedKeys& out) {
  if (byte == esc) {
    state_ = State::escape;
  } else if (utf8_ && byte >= 0x80) {
    start_utf8(byte, false, out);
  } else {
    out.push(byte_keys_[byte]);
  }
}

void KeyDecoder::start_utf8(std::uint8_t lead, bool alt, DecodedKeys& out) {
  int continuation = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1, minimum = 0x80, code_point_ = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2, minimum = 0x800, code_point_ = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3, minimum = 0x10000, code_point_ = lead & 0x07u;
  } else {
    // A stray continuation byte, an overlong lead or no lead at all.
    to_ground();
    out.push(key(alt ? KeyCode::ignored : KeyCode::unmappable));
    return;
  }
  state_ = State::utf8;
  continuation_left_ = continuation;
  continuation_seen_ = 0;
  minimum_ = minimum;
  alt_ = alt;
}

void KeyDecoder::feed_utf8(std::uint8_t byte, DecodedKeys& out) {
  if ((byte & 0xC0u) != 0x80u) {
    // Cut short: the partial character, then this byte afresh.
    out.push(abandoned_key());
    to_ground();
    feed_ground(byte, out);
    return;
  }
  code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
  ++continuation_seen_;
  if (--continuation_left_ > 0) return;
  char32_t cp = code_point_;
  bool alt = alt_;
  to_ground();
  if (alt) {
    out.push(key(KeyCode::ignored));
    return;
  }
  bool valid = cp >= minimum_ && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  std::optional<std::uint8_t> shown = valid ? cp437_byte_for(cp) : std::nullopt;
  if (!shown) {
    out.push(key(KeyCode::unmappable));
  } else if (*shown < 32) {
    out.push(key(KeyCode::glyph, *shown));
  } else {
    out.push(key(KeyCode::character, *shown));
  }
}

void KeyDecoder::feed_escape(std::uint8_t byte, DecodedKeys& out) {
  if (byte == '[') {
    state_ = State::csi;
    parameter_count_ = 0;
    malformed_ = false;
  } else if (byte == 'O') {
    state_ = State::ss3;
    parameter_count_ = 0;
    malformed_ = false;
  } else if (byte == 'P') {
    state_ = State::control_string;
    parameter_count_ = 0;
    malformed_ = false;
  } else if (byte == esc) {
    // Esc pressed twice: the first is complete, the second waits.
    out.push(key(KeyCode::escape));
  } else if (byte == 3) {
    to_ground();
    out.push(key(KeyCode::break_key));  // a break is never lost
  } else if (utf8_ && byte >= 0x80) {
    to_ground();
    start_utf8(byte, true, out);
  } else {
    to_ground();
    // Alt with a letter or digit beeps; Alt with anything else is ignored.
    out.push(key(text::is_letter_or_digit(static_cast<char>(byte)) ? KeyCode::beep_only : KeyCode::ignored));
  }
}

void KeyDecoder::feed_sequence(std::uint8_t byte, DecodedKeys& out) {
  if (byte == esc) {
    // A new sequence starts before this one ended.
    out.push(key(KeyCode::ignored));
    to_ground();
    state_ = State::escape;
    return;
  }
  if (byte < 0x20 || byte >= 0x80) {
    // Not part of any sequence: the sequence is cut short, the byte stands alone.
    out.push(key(KeyCode::ignored));
    to_ground();
    feed_ground(byte, out);
    return;
  }
  if (byte == 0x7F) return;  // DEL inside a sequence is dropped, as terminals do
  if (state_ == State::linux_function_key) {
    // The Linux console's F1..F5: CSI [ A .. CSI [ E.
    to_ground();
    if (byte >= 'A' && byte <= 'E') {
      out.push(key(KeyCode::function_key, static_cast<std::uint8_t>(byte - 'A' + 1)));
    } else {
      out.push(key(KeyCode::ignored));
    }
    return;
  }
  bool is_final = (byte >= 0x40 && byte <= 0x7E) || (state_ == State::csi && byte == '$');
  if (!is_final) {
    if (byte >= 0x30 && byte <= 0x3F && parameter_count_ < parameters_.size()) {
      parameters_[parameter_count_++] = byte;
    } else {
      malformed_ = true;  // intermediate bytes, or too many parameters
    }
    return;
  }
  if (state_ == State::csi && byte == '[' && parameter_count_ == 0 && !malformed_) {
    state_ = State::linux_function_key;
    return;
  }
  Key k = sequence_key(byte);
  to_ground();
  out.push(k);
}

// A control string is taken only as the answer DCS 0 $ r or DCS 1 $ r
// starts: at any other byte there, ESC P was Alt with P, and the byte stands
// alone. Its text ends at ST (ESC \); the room kept for it is bounded.
void KeyDecoder::feed_control_string(std::uint8_t byte, DecodedKeys& out) {
  static constexpr std::string_view answer_start = "$r";
  if (state_ == State::control_string_escape) {
    // An ESC not followed by a backslash ends the string and starts a sequence of its own.
    const bool terminated = byte == '\\';
    out.push(terminated ? control_string_key() : key(KeyCode::ignored));
    to_ground();
    if (!terminated) {
      state_ = State::escape;
      feed_escape(byte, out);
    }
    return;
  }
  const std::size_t at = parameter_count_;
  const bool fits = at == 0                     ? (byte == '0' || byte == '1')
                    : at <= answer_start.size() ? byte == static_cast<std::uint8_t>(answer_start[at - 1])
                                                : byte >= 0x20 && byte < 0x7F;
  if (byte == esc && at > answer_start.size()) {
    state_ = State::control_string_escape;
    return;
  }
  if (!fits) {
    out.push(at <= answer_start.size() ? key(KeyCode::beep_only) : key(KeyCode::ignored));
    to_ground();
    if (at <= answer_start.size() || byte < 0x20 || byte >= 0x7F) feed_ground(byte, out);
    return;
  }
  if (at < parameters_.size()) {
    parameters_[parameter_count_++] = byte;
  } else {
    malformed_ = true;  // too long to be an answer we asked for
  }
}

Key KeyDecoder::control_string_key() const {
  // "1$r" then the shape's number and " q".
  if (malformed_ || parameter_count_ < 6) return key(KeyCode::ignored);
  const std::size_t last = parameter_count_ - 1;
  if (parameters_[last] != 'q' || parameters_[last - 1] != ' ') return key(KeyCode::ignored);
  int shape = 0;
  for (std::size_t i = 3; i < last - 1; ++i) {
    if (parameters_[i] < '0' || parameters_[i] > '9' || i > 4) return key(KeyCode::ignored);
    shape = shape * 10 + (parameters_[i] - '0');
  }
  if (shape > 6) return key(KeyCode::ignored);
  return key(KeyCode::cursor_shape_report, static_cast<std::uint8_t>(shape));
}

Key KeyDecoder::sequence_key(std::uint8_t final_byte) const {
  // DA1, the answer the terminal's attributes come in: CSI ? ... c, long or short.
  if (state_ == State::csi && final_byte == 'c' && parameter_count_ > 0 && parameters_[0] == '?')
    return key(KeyCode::attributes_report);
  if (malformed_) return key(KeyCode::ignored);
  Parameters p = parse_parameters(parameters_.data(), parameter_count_);
  if (!p.valid) return key(KeyCode::ignored);
  bool ss3 = state_ == State::ss3;

  if (ss3) {
    // The keypad in application mode, should a terminal use it.
    static constexpr std::string_view keypad_finals = "jklmnopqrstuvwxyX";
    static constexpr std::string_view keypad_characters = "*+,-./0123456789=";
    if (auto at = keypad_finals.find(static_cast<char>(final_byte)); at != std::string_view::npos) {
      if (p.count != 0) return key(KeyCode::ignored);
      return key(KeyCode::character, static_cast<std::uint8_t>(keypad_characters[at]));
    }
  }
  // rxvt: CSI a..d are Shift with the arrows, SS3 a..d Ctrl with them.
  if (final_byte >= 'a' && final_byte <= 'd') {
    if (p.count != 0) return key(KeyCode::ignored);
    static constexpr Base arrows[] = {Base::up, Base::down, Base::right, Base::left};
    return resolve(arrows[final_byte - 'a'], ss3 ? 5 : 2);
  }
  if (auto base = letter_base(final_byte)) {
    // CSI C, CSI 1;5C, and the older SS3 5C.
    int modifier = 1;
    if (p.count == 1) {
      modifier = p.at(0, 1);
    } else if (p.count == 2) {
      if (p.at(0, 1) != 1) return key(KeyCode::ignored);
      modifier = p.at(1, 1);
    } else if (p.count > 2) {
      return key(KeyCode::ignored);
    }
    auto number = static_cast<std::uint8_t>(*base == Base::function_key ? final_byte - 'P' + 1 : 0);
    return resolve(*base, modifier, number);
  }
  if (ss3) return key(KeyCode::ignored);
  // VT220 form CSI n ~ and CSI n ; m ~; rxvt marks Ctrl, Shift and both with ^ $ @.
  int modifier = 0;
  switch (final_byte) {
    case '~': modifier = p.count == 1 ? 1 : p.count == 2 ? p.at(1, 1) : 0; break;
    case '^': modifier = p.count == 1 ? 5 : 0; break;
    case '$': modifier = p.count == 1 ? 2 : 0; break;
    case '@': modifier = p.count == 1 ? 6 : 0; break;
    default: return key(KeyCode::ignored);
  }
  if (modifier == 0 || p.values[0] < 0) return key(KeyCode::ignored);
  std::uint8_t number = 0;
  auto base = tilde_base(p.values[0], number);
  if (!base) return key(KeyCode::ignored);
  return resolve(*base, modifier, number);
}

}  // namespace zem::host
