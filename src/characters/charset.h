#pragma once
// The terminal's character set, decided once from the locale: the bytes that
// show each byte's code page 437 glyph, and the code page 437 bytes the
// terminal's bytes stand for. The display and the keyboard take both halves
// from here, so glyphs go out and come back in one encoding.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zem::host {

// Whether a locale name names UTF-8: "en_US.UTF-8", "C.utf8", "UTF-8" (macOS), in any letter case.
bool names_utf8(std::string_view locale_name);

// Whether the locale's character set is UTF-8: names_utf8 of the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty. The name decides,
// whether that locale is installed or not.
bool locale_is_utf8();

// What the terminal is sent for each byte's glyph: 1 to 3 bytes of UTF-8, or
// one printable byte of a single-byte character set.
class GlyphBytes {
 public:
  // Every glyph as UTF-8.
  static GlyphBytes utf8();
  // One byte for each byte's glyph.
  static GlyphBytes single_byte(const std::array<char, 256>& stand_ins);

  std::string_view operator[](std::uint8_t byte) const { return {entries_[byte].bytes.data(), entries_[byte].length}; }
  // Writes the byte's glyph at `at`, and may write up to `max_put` bytes
  // there in all; returns where the glyph ends. One copy of a fixed size,
  // for a presenter that draws a row at a time.
  static constexpr std::size_t max_put = 4;
  char* put(std::uint8_t byte, char* at) const {
    std::memcpy(at, &entries_[byte], max_put);
    return at + entries_[byte].length;
  }

 private:
  struct Entry {
    std::array<char, 3> bytes;
    std::uint8_t length;
  };
  static_assert(sizeof(Entry) == max_put);
  std::array<Entry, 256> entries_{};
};

// What each byte a single-byte terminal sends stands for: the code page 437
// byte of the character it encodes, or none where code page 437 has no such
// character. Bytes below 128 stand for themselves (the controls and ASCII).
using TypedBytes = std::array<std::optional<std::uint8_t>, 256>;
// Every byte for itself, as on a terminal whose bytes are code page 437.
TypedBytes own_typed_bytes();

struct TerminalCharset {
  bool utf8 = true;
  std::string codeset = "UTF-8";  // as the C library names it ("ANSI_X3.4-1968" under C)
  GlyphBytes glyphs = GlyphBytes::utf8();
  // What each typed byte stands for when the terminal is not UTF-8.
  TypedBytes typed = own_typed_bytes();
};

// UTF-8 when locale_is_utf8(); otherwise single_byte_charset("").
TerminalCharset terminal_charset();

// The character set of a locale ("" for the one the locale variables select;
// one that cannot be loaded counts as C), as a single-byte terminal: each
// glyph becomes the C library's conversion of it to that character set, with
// the locale's transliteration, when that gives exactly one printable byte,
// else our own ASCII stand-in; bytes 0 and 255 are blanks. Typed bytes
// 0..127 stand for themselves; a byte above 127 for the code page 437 byte
// of the character it encodes, or none (under C, for every such byte).
TerminalCharset single_byte_charset(const std::string& locale_name);

}  // namespace zem::host
