#pragma once
// Code page 437: the glyph every byte shows on the display, and back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zem::host {

// The Unicode code point shown for each byte (0x00 as a blank, 0xFF a no-break space).
extern const std::array<char32_t, 256> cp437_glyphs;

// The glyph of a byte as UTF-8 (1 to 3 bytes), appended to out.
void append_cp437_utf8(std::string& out, std::uint8_t byte);

// The byte that shows a code point, if code page 437 has one. Printable
// ASCII maps to itself; a code point that only the control range shows
// (U+263A and the like) maps to that control byte.
std::optional<std::uint8_t> cp437_byte_for(char32_t code_point);

}  // namespace zem::host
