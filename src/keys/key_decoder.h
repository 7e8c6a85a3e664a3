#pragma once
// A terminal's input bytes turned into keys: a pure state machine with no I/O.
// Bytes go in one at a time, the passing of time is told explicitly (a lone
// ESC is the Esc key only once no further byte has come for escape_timeout),
// keys come out.
//
// Every escape sequence, known or not, comes out as exactly one key; an
// unknown or malformed one as KeyCode::ignored, never as its bytes. The
// terminal's answers to a question about the cursor's shape come out as
// report keys: DECRPSS (DCS 1 $ r Ps SP q ST, a control string that the
// decoder takes only when it starts as an answer does) and DA1 (CSI ? ... c). With
// UTF-8 decoding on, a multi-byte character is one key: the code page 437
// byte that shows it, or KeyCode::unmappable when there is none. Bytes that
// cannot be UTF-8 (a stray continuation byte, C0, C1, F5..FF, an overlong
// form, a surrogate, a sequence cut short) are KeyCode::unmappable too: they
// beep and store nothing, as a character the display cannot show would.
// Without UTF-8 decoding every byte outside a sequence is one key, looked up
// in a table: key_for_byte's, or one a single-byte character set gives.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "characters/charset.h"
#include "keys/keyboard.h"

namespace zem::host {

// The key one byte stands for outside any escape sequence. The stream
// keyboard of a redirected input uses the same table.
Key key_for_byte(std::uint8_t byte);

// The key each byte of a single-byte terminal stands for outside any escape
// sequence (ESC itself always starts one).
using ByteKeys = std::array<Key, 256>;
// Every byte its own key (key_for_byte), as for a terminal whose bytes are code page 437.
ByteKeys own_byte_keys();
// The keys of a single-byte terminal's bytes: below 128 key_for_byte's, above
// it the character of the code page 437 byte each stands for (as its glyph
// where that byte is a control code), KeyCode::unmappable where none.
ByteKeys byte_keys_of(const TypedBytes& typed);

// The keys one step of the decoder gives: none, one, or two when a byte cuts
// a pending sequence short (that sequence's key, then the byte's own).
class DecodedKeys {
 public:
  void push(Key key) {
    if (count_ < keys_.size()) keys_[count_++] = key;
  }
  const Key* begin() const { return keys_.data(); }
  const Key* end() const { return keys_.data() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Key& operator[](std::size_t i) const { return keys_[i]; }

 private:
  std::array<Key, 2> keys_{};
  std::size_t count_ = 0;
};

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds escape_timeout{50};
  // Parameter bytes kept of one sequence; a longer sequence is still consumed
  // whole, up to its final byte, and ignored.
  static constexpr std::size_t max_parameters = 16;

  // utf8: characters arrive as UTF-8; otherwise every byte is its own key (key_for_byte).
  explicit KeyDecoder(bool utf8) : utf8_(utf8), byte_keys_(own_byte_keys()) {}
  // A single-byte terminal whose bytes stand for the keys of the table.
  explicit KeyDecoder(const ByteKeys& byte_keys) : utf8_(false), byte_keys_(byte_keys) {}

  DecodedKeys feed(std::uint8_t byte);
  // elapsed more time has passed with no byte; gives up on a pending sequence
  // once escape_timeout has passed since its last byte.
  DecodedKeys time_passed(std::chrono::microseconds elapsed);

  // Whether bytes of an unfinished key are held.
  bool pending() const { return state_ != State::ground; }
  // How long until the pending bytes are given up on (zero when none are held).
  std::chrono::microseconds time_left() const;
  // Forgets the pending bytes, as discarding type-ahead does.
  void reset();
  // Bytes held for the unfinished key (bounded, whatever comes in).
  std::size_t held_bytes() const;

 private:
  enum class State { ground, escape, csi, ss3, linux_function_key, utf8, control_string, control_string_escape };

  void start_utf8(std::uint8_t lead, bool alt, DecodedKeys& out);
  void feed_ground(std::uint8_t byte, DecodedKeys& out);
  void feed_escape(std::uint8_t byte, DecodedKeys& out);
  void feed_sequence(std::uint8_t byte, DecodedKeys& out);
  void feed_utf8(std::uint8_t byte, DecodedKeys& out);
  void feed_control_string(std::uint8_t byte, DecodedKeys& out);
  // The key of a finished control string (DCS ... ST).
  Key control_string_key() const;
  // The key of a finished CSI or SS3 sequence.
  Key sequence_key(std::uint8_t final_byte) const;
  // The key of a sequence given up on (timeout) or cut short.
  Key abandoned_key() const;
  void to_ground();

  bool utf8_;
  ByteKeys byte_keys_;
  State state_ = State::ground;
  std::chrono::microseconds idle_{0};
  std::array<std::uint8_t, max_parameters> parameters_{};
  std::size_t parameter_count_ = 0;
  bool malformed_ = false;  // too long, or intermediate bytes
  // UTF-8 character in progress.
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
  int continuation_seen_ = 0;
  char32_t minimum_ = 0;
  bool alt_ = false;  // the character came after an ESC
};

// The decoder for a terminal's character set.
KeyDecoder key_decoder_for(const TerminalCharset& charset);

}  // namespace zem::host
