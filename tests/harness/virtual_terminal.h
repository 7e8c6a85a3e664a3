#pragma once
// A terminal emulator in memory (libvterm): feed it the bytes a program
// writes, then read the screen back cell by cell. Rows and columns count
// from 1, as the console does.
//
//   VirtualTerminal vt(50, 80);
//   vt.feed(bytes);
//   vt.cell(1, 1).character;   // U+0020 for an empty cell
//   vt.cell(1, 1).foreground;  // Rgb{0xAA, 0xAA, 0xAA}
//   vt.row_text(1);            // the row as UTF-8
//
// Besides the screen it follows the modes a program sets: autowrap
// (CSI ? 7 h/l), the cursor's visibility and DECSCUSR style, the pen, bells.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace zem::harness {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  static constexpr Rgb of(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
  }
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& rgb);  // RRGGBB

struct ScreenCell {
  char32_t character = U' ';  // an empty cell reads as a space
  Rgb foreground;             // default colours converted too
  Rgb background;
  int foreground_index = -1;  // palette index when the colour was sent indexed (SGR 30-37, 38;5), else -1
  int background_index = -1;
  bool default_foreground = false;  // never coloured since the last SGR 0
  bool default_background = false;
  bool blink = false;
  bool reverse = false;  // SGR 7
};

struct CursorState {
  int row = 1;
  int column = 1;
  bool visible = true;
  int style = -1;  // the last DECSCUSR parameter (CSI n SP q), -1 before any
};

class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int columns);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  // Bytes from the program, split anywhere.
  void feed(std::string_view bytes);
  void resize(int rows, int columns);

  // Called, in stream order, when the program asks for a new size (CSI 8;r;c t).
  std::function<void(int rows, int columns)> on_resize_request;
  // Bytes the terminal answers with (cursor position reports and the like).
  std::function<void(std::string_view bytes)> on_reply;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  ScreenCell cell(int row, int column) const;
  std::string row_text(int row) const;
  std::string text(int row, int column, int length) const;
  // The first position (row, column) where the text (UTF-8) starts.
  std::optional<std::pair<int, int>> find(std::string_view text) const;
  // Every row, numbered, for failure messages.
  std::string dump() const;

  CursorState cursor() const;
  bool autowrap() const { return autowrap_; }
  // Whether the pen is the terminal's default (SGR 0): no colour, no blink.
  bool pen_is_default() const;
  int bells() const { return bells_; }
  // The rows that scrolled off the top into the scrollback, oldest first, as
  // UTF-8; a screen that grows takes the newest back.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Modes and texts only a terminal's control sequences can change.
  bool alternate_screen() const { return alternate_screen_; }
  bool reverse_video() const { return reverse_video_; }
  int mouse_mode() const { return mouse_mode_; }  // 0: no mouse reports
  const std::string& title() const { return title_; }
  const std::string& icon_name() const { return icon_name_; }

 private:
  friend struct VirtualTerminalCallbacks;
  void finish_sequence(char final_byte);
  bool between_characters() const;
  void apply_pending_size();

  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  int cursor_style_ = -1;
  int bells_ = 0;
  bool alternate_screen_ = false;
  bool reverse_video_ = false;
  int mouse_mode_ = 0;
  std::string title_;
  std::string icon_name_;
  std::vector<std::string> scrollback_;
  std::vector<std::string> scrollback_cells_;  // the same lines' libvterm cells as bytes, for a screen that grows

  // A small scanner of the raw stream for the modes libvterm keeps to itself.
  enum class Scan { ground, escape, csi } scan_ = Scan::ground;
  std::string params_;
  std::string intermediates_;
  int continuation_left_ = 0;                        // bytes still to come of the UTF-8 character being fed
  std::optional<std::pair<int, int>> pending_size_;  // rows, columns
};

}  // namespace zem::harness
