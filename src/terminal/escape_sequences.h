#pragma once
// The escape sequences the program sends to a terminal, by name: every
// presenter and every give-back writes them from here. All are xterm's (and
// the VT's before it); the presenter sends the parameterised ones (moves,
// colours, counts) as `csi`, its numbers, and the final byte.
#include <string>
#include <string_view>

namespace zem::host::sequence {

inline constexpr std::string_view csi = "\x1b[";

inline constexpr std::string_view reset_attributes = "\x1b[0m";    // SGR 0: the terminal's own colours
inline constexpr std::string_view whole_screen_region = "\x1b[r";  // DECSTBM reset; homes the cursor
inline constexpr std::string_view cursor_home = "\x1b[H";          // CUP to row 1, column 1
inline constexpr std::string_view erase_screen = "\x1b[2J";        // ED 2
inline constexpr std::string_view erase_below = "\x1b[J";          // ED 0: from the cursor to the end
inline constexpr std::string_view hide_cursor = "\x1b[?25l";       // DECTCEM
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view autowrap_off = "\x1b[?7l";  // DECAWM
inline constexpr std::string_view autowrap_on = "\x1b[?7h";
inline constexpr std::string_view block_cursor = "\x1b[2 q";    // DECSCUSR 2, steady block
inline constexpr std::string_view default_cursor = "\x1b[0 q";  // DECSCUSR 0, the terminal's default
// DECRQSS for DECSCUSR: the terminal answers with its cursor's shape.
inline constexpr std::string_view cursor_shape_request = "\x1bP$q q\x1b\\";
inline constexpr std::string_view device_attributes_request = "\x1b[c";  // DA1, which every terminal answers

// DECSCUSR with that shape (0 to 6).
inline std::string cursor_shape(int shape) { return std::string(csi) + std::to_string(shape) + " q"; }
// Cursor to the row's first column.
inline std::string row_start(int row) { return std::string(csi) + std::to_string(row) + "H"; }
// XTWINOPS 8: the window to that many rows and columns.
inline std::string window_size(int rows, int columns) {
  return std::string(csi) + "8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

}  // namespace zem::host::sequence
