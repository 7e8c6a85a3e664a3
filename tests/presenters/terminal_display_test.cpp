// The terminal presenter, in process: its bytes go into an emulator
// (libvterm) and the emulator's screen is compared with the console model.
#include "presenters/terminal_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "presenters/terminal_colours.h"
#include "harness/virtual_terminal.h"
#include "characters/cp437.h"
#include "errors/program_end.h"

namespace zem {
namespace {

using host::append_cp437_utf8;
using host::cp437_glyphs;
using host::GlyphBytes;
using host::TerminalCharset;
using host::TerminalPort;
using host::TerminalSize;
using host::WriteResult;
using host::WriteStatus;

using harness::Rgb;
using harness::VirtualTerminal;

// A terminal in memory: what the presenter writes goes into an emulator.
class FakePort final : public TerminalPort {
 public:
  // The emulator calls this hook when it reads a size request in the bytes fed to it. The hook
  // holds `this`, so it may only run while the port lives. A null screen gives a port that only
  // records bytes.
  FakePort(std::optional<TerminalSize> terminal_size, VirtualTerminal* screen) : size_(terminal_size), screen_(screen) {
    if (screen_) {
      screen_->on_resize_request = [this](int rows, int columns) {
        if (!honour_requests) return;
        // Both sides change together: the port's answer to size() and the emulator's own grid.
        // Changing just one would leave the presenter drawing for a size the emulator does not
        // have.
        size_ = TerminalSize{rows, columns};
        screen_->resize(rows, columns);
      };
    }
  }
  WriteResult write(std::string_view bytes) override {
    // The failure comes before anything is recorded, so bytes sent after a hangup reach neither
    // `written` nor the emulator.
    if (broken) return {WriteStatus::hung_up, EIO};
    written.append(bytes);
    if (screen_) screen_->feed(bytes);
    return {};
  }
  WriteResult flush() override {
    ++flushes;
    return {};
  }
  std::optional<TerminalSize> size() override { return size_; }
  // Reading clears the flag, so one pending resize is reported to the presenter once and the next
  // call answers false.
  bool take_resize() override { return std::exchange(resize_pending, false); }
  void pause(std::chrono::milliseconds) override {}
  void resize_requested(TerminalSize found, TerminalSize asked) override {
    // Requests are only noted here. The terminal's real change of size goes through the emulator's
    // hook, so a test can have a request recorded that was never followed.
    requests.emplace_back(found.rows, asked.rows);
    request_columns.push_back(asked.columns);
  }
  void size_given_back() override { ++sizes_given_back; }
  std::string_view cursor_shape_taken() override {
    ++shape_questions;
    return shape_question;
  }
  std::string_view user_cursor_shape() override { return user_shape; }

  std::optional<TerminalSize> size_;
  VirtualTerminal* screen_;
  std::string written;
  int flushes = 0;
  bool resize_pending = false;
  // False models a terminal that ignores size requests: the request is still written and recorded,
  // but size() keeps its old answer.
  bool honour_requests = false;
  bool broken = false;
  std::vector<std::pair<int, int>> requests;  // rows found, rows asked
  std::vector<int> request_columns;           // the columns asked, the terminal's own
  int sizes_given_back = 0;
  // A DECRQSS query for the cursor style (DECSCUSR), followed by a primary device attributes
  // request, which terminals answer widely even where they do not know the first query.
  static constexpr std::string_view shape_question = "\x1bP$q q\x1b\\\x1b[c";
  int shape_questions = 0;
  // DECSCUSR 4, a steady underline, stands for the shape the user had. A test may replace it
  // between calls to act out an answer that arrives late.
  std::string user_shape = "\x1b[4 q";
};

// Joins an emulator, a port and a presenter. Tests drive the presenter through a Console or by
// show(), then look at the emulator's cells or at the bytes written.
struct Rig {
  // The size the port reports and the size of the emulator are separate. Without a reported size
  // the emulator is 50 by 80; with screen_rows and screen_columns it can be larger than reported,
  // so that drawing outside the reported area becomes visible.
  explicit Rig(std::optional<TerminalSize> size = TerminalSize{50, 80}, TerminalTraits traits = {}, int screen_rows = 0,
               int screen_columns = 0)
      : vt(screen_rows ? screen_rows : (size ? size->rows : 50),
           screen_columns ? screen_columns : (size ? size->columns : 80)) {
    auto fake = std::make_unique<FakePort>(size, &vt);
    // The plain pointer has to be taken before the move, after which the presenter owns the port
    // and `fake` is empty.
    port = fake.get();
    display = std::make_unique<TerminalDisplay>(std::move(fake), traits);
  }
  // The bytes written since the last call.
  std::string take() {
    // Only the mark moves on; `written` keeps the whole history, so a test can still search
    // everything sent since the start after calling take().
    std::string bytes = port->written.substr(taken);
    taken = port->written.size();
    return bytes;
  }
  // Overwrites the emulator's screen behind the presenter's back (cursor and
  // pen saved and restored), so a test can see which cells get drawn again.
  void scribble(char mark = '#') {
    // The literal is split in two because a hex escape takes in all hex digits that follow:
    // "\x1b7" would be read as one escape instead of ESC and the digit 7. ESC 7 saves cursor and
    // pen, ESC 8 below restores them.
    std::string bytes =
        "\x1b"
        "7";
    for (int row = 1; row <= vt.rows(); ++row)
      bytes += "\x1b[" + std::to_string(row) + "H" + std::string(static_cast<std::size_t>(vt.columns()), mark);
    bytes +=
        "\x1b"
        "8";
    // Fed straight to the emulator, past the port, so the marks do not show up in take() and the
    // presenter has no knowledge of them.
    vt.feed(bytes);
  }

  // Declared before the presenter and so destroyed after it: whatever the presenter still writes
  // while it is torn down finds a living emulator.
  VirtualTerminal vt;
  // Not owned: valid for as long as `display` holds the port.
  FakePort* port;
  std::unique_ptr<TerminalDisplay> display;
  std::size_t taken = 0;
};

// Searches the code page table backwards, from glyph to byte, for use in failure messages. Where
// several bytes share a glyph the lowest one wins; a character outside the table comes out as a
// question mark.
std::string to_utf8(char32_t cp) {
  std::string out;
  for (int byte = 0; byte < 256; ++byte) {
    if (cp437_glyphs[static_cast<std::size_t>(byte)] == cp) {
      append_cp437_utf8(out, static_cast<std::uint8_t>(byte));
      return out;
    }
  }
  return "?";
}

// The model's screen drawn from scratch on a fresh terminal of the same
// kind: what an indexed terminal should show after any history.
std::unique_ptr<VirtualTerminal> repainted(const Console& console, const VirtualTerminal& vt, TerminalTraits traits) {
  std::vector<Cell> cells;
  for (int row = 1; row <= console.rows(); ++row) {
    for (int column = 1; column <= 80; ++column) cells.push_back(console.cell(row, column));
  }
  Screen screen;
  screen.rows = console.rows();
  screen.cells = cells;
  screen.palette = console.palette();
  // The fresh emulator takes its size from the emulator under test, so a clipped screen is clipped
  // in the same way in both.
  auto fresh = std::make_unique<VirtualTerminal>(vt.rows(), vt.columns());
  // The presenter and its port end with this function while the emulator is handed back, so
  // callers only read its cells.
  TerminalDisplay display(std::make_unique<FakePort>(TerminalSize{vt.rows(), vt.columns()}, fresh.get()), traits);
  display.show(screen);
  return fresh;
}

// Every cell of the model as the emulator shows it: glyph, blink and colours
// (exact RGB in direct colour; on an indexed terminal, the entries a fresh
// repaint of the model shows).
::testing::AssertionResult shows_model(const Console& console, const VirtualTerminal& vt, TerminalTraits traits = {}) {
  // Direct colour can be checked against the palette's RGB values alone. The other depths need the
  // repaint, which tests that the diff agrees with a full drawing, not that the colour table picks
  // the right entries; IndexedTerminalsShowTheEntryOfEachPaletteColour tests that.
  const bool direct = traits.colours == ColourDepth::direct;
  const std::unique_ptr<VirtualTerminal> reference = direct ? nullptr : repainted(console, vt, traits);
  // Only the part both sides have is compared. A 25-row model on a 24-row terminal is checked for
  // 24 rows, and rows or columns beyond the model need a check of their own in the test.
  for (int row = 1; row <= std::min(console.rows(), vt.rows()); ++row) {
    for (int column = 1; column <= std::min(80, vt.columns()); ++column) {
      Cell cell = console.cell(row, column);
      harness::ScreenCell shown = vt.cell(row, column);
      // Without colours, dark on dark is a blank, as a fresh repaint shows it.
      char32_t glyph = traits.colours == ColourDepth::monochrome ? reference->cell(row, column).character
                                                                 : cp437_glyphs[cell.character];
      // The attribute's low four bits choose the foreground entry, the next three the background,
      // and the top bit is blink. For 0x9E that gives foreground 14, background 1 and blink on.
      std::uint8_t fg_value = console.palette()[cell.attribute & 15];
      std::uint8_t bg_value = console.palette()[(cell.attribute >> 4) & 7];
      bool colours_right =
          direct ? shown.foreground == Rgb::of(ega_rgb(fg_value)) && shown.background == Rgb::of(ega_rgb(bg_value))
                 : shown.foreground_index == reference->cell(row, column).foreground_index &&
                       shown.background_index == reference->cell(row, column).background_index;
      bool blink = (cell.attribute & 0x80) != 0;
      if (shown.character != glyph || !colours_right || shown.blink != blink) {
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << ": model '" << to_utf8(glyph) << "' " << Rgb::of(ega_rgb(fg_value))
               << " on " << Rgb::of(ega_rgb(bg_value)) << (blink ? " blink" : "") << ", terminal '"
               << to_utf8(shown.character) << "' " << shown.foreground << " (" << shown.foreground_index << ") on "
               << shown.background << " (" << shown.background_index << ")" << (shown.blink ? " blink" : "") << "\n"
               << vt.dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Counts the CSI sequences that end in 'm' by skipping digits and semicolons to the final byte. In
// "\x1b[0;44mA\x1b[4C" the first counts and the second, ending in C, does not; "\x1b[?25l" stops
// at the question mark and is not counted either.
int count_sgr(std::string_view bytes) {
  int count = 0;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 2)) {
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end != std::string_view::npos && bytes[end] == 'm') ++count;
  }
  return count;
}

// A screen made by hand, for cells the console's rules would not store.
struct HandScreen {
  explicit HandScreen(int rows = 25) : cells(static_cast<std::size_t>(rows * 80)) {
    screen.rows = rows;
    screen.palette = Console::default_palette;
  }
  // Rows and columns start at 1, as in the console: at(3, 2) is index 2 * 80 + 1 = 161. There is
  // no range check, so the row must be within the rows given to the constructor.
  Cell& at(int row, int column) { return cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)]; }
  // Edits made through at() land in `cells`, and this call puts them into the screen. Call it
  // again for each show() rather than keeping the earlier result.
  const Screen& get() {
    screen.cells = cells;
    return screen;
  }
  std::vector<Cell> cells;
  Screen screen;
};

TEST(TerminalDisplay, SendsOnlyWhatChanged) {
  Rig rig;
  Console console(*rig.display);
  console.set_colour(14, 1);
  console.clear_view();
  console.print_line("Hello, terminal");
  EXPECT_TRUE(shows_model(console, rig.vt));
  EXPECT_EQ(rig.port->flushes, 0) << "written when the program waits, not per operation";
  console.flush();
  EXPECT_EQ(rig.port->flushes, 1);
  // Drops the bytes of the set-up, so that the next take() holds just what the following operation
  // sent.
  rig.take();

  console.locate(console.cursor_row(), console.cursor_column());
  EXPECT_EQ(rig.take(), "") << "nothing changed, nothing sent";

  console.locate(1, 8);
  // Column 8 holds the 't' of "terminal", so exactly one cell changes, and it changes its letter
  // but not its colour.
  console.print_text("T");
  std::string bytes = rig.take();
  EXPECT_NE(bytes.find('T'), std::string::npos);
  // The limit leaves room for a cursor move, hiding the cursor and one letter, but not for drawing
  // the row again.
  EXPECT_LT(bytes.size(), 20u) << bytes;
  EXPECT_EQ(count_sgr(bytes), 0) << "the pen is still right";
  EXPECT_TRUE(shows_model(console, rig.vt));
}

// After clear_view() every cell is a blank in one attribute, so a second pen sequence, for
// instance one per row, would mean the presenter forgets which pen it has set.
TEST(TerminalDisplay, OneColourChangePerRunOfOneColour) {
  Rig rig;
  Console console(*rig.display);
  console.set_colour(11, 1);
  console.clear_view();
  EXPECT_EQ(count_sgr(rig.take()), 2) << "the clear's SGR 0, then one pen for the whole screen";
  EXPECT_TRUE(shows_model(console, rig.vt));
}

TEST(TerminalDisplay, DirectColoursAreTheEgaValues) {
  // Default palette entries as RGB: each channel 0, 1/3, 2/3 or full.
  const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  Rig rig;
  HandScreen hand;
  for (int index = 0; index < 16; ++index) {
    hand.at(1, index + 1) = Cell{'A', static_cast<std::uint8_t>(index)};
    // The background has only three bits, hence the modulo: index 10 gives 2 << 4 | 15 = 0x2F,
    // white on entry 2. Without it the value would run into the blink bit.
    hand.at(2, index + 1) = Cell{'B', static_cast<std::uint8_t>((index % 8) << 4 | 15)};
  }
  rig.display->show(hand.get());
  for (int index = 0; index < 16; ++index) {
    EXPECT_EQ(rig.vt.cell(1, index + 1).foreground, Rgb::of(expected[index])) << "foreground " << index;
    EXPECT_EQ(rig.vt.cell(2, index + 1).background, Rgb::of(expected[index % 8])) << "background " << index;
  }
}

// An indexed terminal shows each cell, foreground and background, in the
// entry its colour table gives for the palette value, whatever the palette
// holds, and is sent no 24-bit colour.
TEST(TerminalDisplay, IndexedTerminalsShowTheEntryOfEachPaletteColour) {
  for (ColourDepth depth : {ColourDepth::indexed256, ColourDepth::standard16}) {
    Rig rig(TerminalSize{50, 80}, TerminalTraits{depth});
    // Four palettes of 16 neighbouring values take the foreground through all 64 values. The same
    // rig is kept, so the second to fourth palettes reach a screen that is already drawn and test
    // the change as well as the colours.
    for (int first = 0; first < 64; first += 16) {
      HandScreen hand;
      for (int index = 0; index < 16; ++index) {
        hand.screen.palette[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(first + index);
        // Foreground and background use different entries from index 8 on: index 10 gives 0x2A,
        // which with first = 16 means palette value 26 on palette value 18.
        hand.at(1, index + 1) = Cell{'A', static_cast<std::uint8_t>(index | (index % 8) << 4)};
      }
      rig.display->show(hand.get());
      // "38;2;" introduces a 24-bit foreground in SGR. Every cell of the first row has a
      // foreground to set, so a presenter that ignored the depth would show up here.
      EXPECT_EQ(rig.take().find("38;2;"), std::string::npos);
      for (int index = 0; index < 16; ++index) {
        const harness::ScreenCell cell = rig.vt.cell(1, index + 1);
        const auto foreground = static_cast<std::uint8_t>(first + index);
        const auto background = static_cast<std::uint8_t>(first + index % 8);
        EXPECT_EQ(cell.foreground_index, static_cast<int>(colour_sent_for(foreground, depth))) << "EGA " << +foreground;
        EXPECT_EQ(cell.background_index, static_cast<int>(colour_sent_for(background, depth))) << "EGA " << +background;
      }
    }
  }
}

TEST(TerminalDisplay, EveryByteShowsItsCodePage437Glyph) {
  Rig rig;
  HandScreen hand;
  // Bytes run on from row to row, 80 to each: 0xB0 is 176, so it stands at row 3, column 17. The
  // last 16 bytes are in row 4.
  for (int byte = 0; byte < 256; ++byte)
    hand.at(1 + byte / 80, 1 + byte % 80) = Cell{static_cast<std::uint8_t>(byte), 7};
  rig.display->show(hand.get());
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(rig.vt.cell(1 + byte / 80, 1 + byte % 80).character, cp437_glyphs[static_cast<std::size_t>(byte)])
        << "byte " << byte;
  }
  EXPECT_EQ(rig.vt.cell(1, 1 + 0x1B).character, U'\u2190') << "ESC is an arrow, not a control";
  EXPECT_EQ(rig.vt.cell(1 + 0xB0 / 80, 1 + 0xB0 % 80).character, U'\u2591');
  // Read as unsigned, so that UTF-8 bytes from 0x80 up count as large values and pass. Code page
  // bytes below 32 have glyphs of their own and must arrive as those, leaving only the presenter's
  // own ESC, CR and LF as controls.
  for (unsigned char c : rig.take()) {
    EXPECT_TRUE(c >= 32 || c == 0x1B || c == '\r' || c == '\n') << "control byte " << int(c) << " sent";
    EXPECT_NE(c, 0x7F);
  }
}

TEST(TerminalDisplay, SingleByteTerminalsUnderCGetPrintableAsciiOnly) {
  // The set of substitutes comes from the host code for the locale name "C", so the test checks
  // the presenter together with the real table.
  TerminalCharset charset = host::single_byte_charset("C");
  Rig rig(TerminalSize{25, 80}, TerminalTraits{ColourDepth::direct, charset.glyphs});
  HandScreen hand;
  for (int byte = 0; byte < 256; ++byte)
    hand.at(1 + byte / 80, 1 + byte % 80) = Cell{static_cast<std::uint8_t>(byte), 7};
  rig.display->show(hand.get());
  std::string bytes = rig.take();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The presenter's own controls: sequences and CR LF moves.
    if (c == 0x1B) {
      // Looking one past the last byte is defined for std::string and gives a null character, so
      // an ESC at the very end fails here. The rest of each sequence goes on through the loop and
      // has to be printable ASCII too.
      EXPECT_EQ(bytes[i + 1], '[') << "every ESC starts a sequence";
      continue;
    }
    if (c == '\r') {
      EXPECT_TRUE(bytes[i + 1] == '\n' || bytes[i + 1] == '\x1b') << "CR is a move";
      continue;
    }
    if (c == '\n') {
      EXPECT_EQ(bytes[i - 1], '\r');
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " sent: not printable ASCII";
  }
  for (int byte = 0; byte < 256; ++byte) {
    // In a single-byte set the first byte of an entry is the whole glyph. The step through
    // unsigned char keeps a high byte from turning into a huge char32_t by sign extension.
    auto shown = static_cast<char32_t>(static_cast<unsigned char>(charset.glyphs[static_cast<std::uint8_t>(byte)][0]));
    EXPECT_EQ(rig.vt.cell(1 + byte / 80, 1 + byte % 80).character, shown) << "byte " << byte << " shows its stand-in";
  }
}

// Between two changes on a row the cursor moves forward by CSI n C, or by
// the cells in between again when they are fewer bytes in the current pen.
TEST(TerminalDisplay, AMoveAlongARowTakesTheFewestBytes) {
  constexpr std::uint8_t plain = 7, other = 0x1F, shade = 0xB0;  // shade: three bytes in UTF-8
  struct Case {
    const char* what;
    std::vector<std::pair<int, Cell>> before;  // cells drawn first
    std::vector<int> changed;                  // columns that then change to 'x'
    std::string expected;                      // the bytes from the first change on
    bool cursor_shown = false;                 // the cursor waits visible where the first change is
  };
  // "\x1b[4C" takes four bytes, so three blanks are cheaper and are sent again, while four blanks
  // tie and the move wins. One shade glyph is three bytes, as long as "\x1b[C", and again the move
  // wins. Blanks in another pen would need a colour change first, so the move is used even for
  // two.
  const Case cases[] = {
      {"one blank between", {}, {1, 3}, "x x"},
      {"three blanks between", {}, {1, 5}, "x   x"},
      {"four blanks between", {}, {1, 6}, "x\x1b[4Cx"},
      {"a gap in another pen", {{2, Cell{' ', other}}, {3, Cell{' ', other}}}, {1, 4}, "x\x1b[2Cx"},
      {"a gap of longer glyphs", {{2, Cell{shade, plain}}}, {1, 3}, "x\x1b[Cx"},
      {"a long gap", {}, {1, 70}, "x\x1b[68Cx"},
      // Typed at the cursor, the first needs no hiding; the move past the gap does.
      {"a gap after the cursor", {}, {1, 3}, "x \x1b[?25lx", true},
  };
  for (const Case& c : cases) {
    Rig rig;
    HandScreen hand;
    for (const auto& [column, cell] : c.before) hand.at(3, column) = cell;
    if (c.cursor_shown) {
      hand.screen.cursor_row = 3;
      hand.screen.cursor = CursorShape::underline;
    }
    rig.display->show(hand.get());
    // The cursor is only placed on flush(). Without it the visible-cursor case would not start
    // with the cursor waiting at the first change.
    rig.display->flush();
    rig.take();
    for (const int column : c.changed) hand.at(3, column) = Cell{'x', plain};
    rig.display->show(hand.get());
    const std::string bytes = rig.take();
    const std::size_t first = bytes.find('x');
    ASSERT_NE(first, std::string::npos) << c.what;
    // Cuts from the first x to the last, which leaves out how the presenter got to the first
    // change and what it sent after the second.
    EXPECT_EQ(bytes.substr(first, bytes.rfind('x') + 1 - first), c.expected) << c.what;
  }
}

TEST(TerminalDisplay, ScrollUsesTheRegionAndKeepsTheFrame) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  console.set_colour(13, 1);
  console.locate(1, 1);
  console.print_text(" title bar ");
  console.locate(48, 1);
  console.print_text(" status bar ");
  console.set_colour(13, 0);
  console.set_view(2, 47);
  // The view's rows 2 to 47 hold 46 lines, so the last of these already scrolls. Region, pen and
  // cursor position are then in place, which is why the next record can be expected without any
  // sequence at all.
  for (int i = 1; i <= 46; ++i) console.print_line("record " + std::to_string(i));
  rig.take();

  // 76 characters stay clear of column 80, so no wrap mixes into the expected bytes.
  std::string record(76, 'r');
  record.replace(0, 3, "534");
  console.print_line(record);
  std::string bytes = rig.take();
  EXPECT_EQ(bytes, record + "\r\n") << "a record at the view's bottom is its text and a line end in the region";
  EXPECT_TRUE(shows_model(console, rig.vt));
  console.print_line("");
  EXPECT_EQ(rig.take(), "\r\n") << "the region stays set; the blank row came with the line feed";
  EXPECT_TRUE(shows_model(console, rig.vt));
  EXPECT_EQ(rig.vt.text(1, 1, 11), " title bar ");
  EXPECT_EQ(rig.vt.text(48, 1, 12), " status bar ");
}

TEST(TerminalDisplay, SeveralScrollsWithinOneOperation) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  console.set_view(2, 47);
  for (int i = 1; i <= 50; ++i) console.print_line("line " + std::to_string(i));
  std::string wrapping;
  for (int i = 0; i < 250; ++i) wrapping += static_cast<char>('a' + i % 26);
  console.set_colour(10, 0);
  rig.take();
  // 250 characters wrap into rows of 80, 80, 80 and 10. The size limit below is those 250 bytes
  // plus room for scrolling and one change of pen.
  console.print_line(wrapping);  // four rows, four scrolls
  EXPECT_TRUE(shows_model(console, rig.vt));
  EXPECT_LT(rig.take().size(), 600u) << "the view scrolled by four rows, then four new rows";
  console.set_colour(12, 4);
  // 5000 characters make 63 rows, more than the 46 of the view, so the first rows printed have
  // scrolled away again before the terminal is brought up to date.
  console.print_line(std::string(5000, 'x'));  // more scrolls than the view has rows
  EXPECT_TRUE(shows_model(console, rig.vt));
  console.write_report("\r\nreport\r\n");  // the report scrolls the whole screen
  console.write_report(std::string(60, 'z') + "\r\n\r\n\r\n");
  EXPECT_TRUE(shows_model(console, rig.vt));
}

TEST(TerminalDisplay, PaletteChangeRedrawsExactlyTheCellsOfThatEntry) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  console.set_colour(1, 0);
  console.print_text("blue on black");
  console.set_colour(2, 1);
  console.print_text("green on blue");
  console.set_colour(2, 0);
  console.print_text("green on black");
  rig.scribble();
  // Entry 1 becomes palette value 4, red. It is the foreground of columns 1 to 13 and the
  // background of columns 14 to 26, so those are drawn over the marks. Columns 27 to 80 and the
  // rows below keep theirs, because their cells do not use the entry.
  console.set_palette(1, 4);
  for (int column = 1; column <= 80; ++column) {
    Cell cell = console.cell(1, column);
    bool uses_entry = (cell.attribute & 15) == 1 || ((cell.attribute >> 4) & 7) == 1;
    EXPECT_EQ(rig.vt.cell(1, column).character != U'#', uses_entry) << "column " << column;
  }
  for (int row = 2; row <= 50; ++row) EXPECT_EQ(rig.vt.cell(row, 1).character, U'#') << "row " << row;
  EXPECT_EQ(rig.vt.cell(1, 1).foreground, Rgb::of(0xAA0000));
  EXPECT_EQ(rig.vt.cell(1, 14).background, Rgb::of(0xAA0000));
}

TEST(TerminalDisplay, BlinkIsSgr5) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  // Colour 30 is 16 + 14: the 16 asks for blink and 14 is the colour. The next letter has the same
  // colours without blink, so the pen has to switch blink off again.
  console.set_colour(30, 1);
  console.print_text("B");
  console.set_colour(14, 1);
  console.print_text("s");
  EXPECT_TRUE(rig.vt.cell(1, 1).blink);
  EXPECT_FALSE(rig.vt.cell(1, 2).blink);
  EXPECT_TRUE(shows_model(console, rig.vt));
}

// Overwrite mode is the user's own cursor, insert mode a block; the first
// block asks the terminal for the user's shape first, and the way back
// sends it, again when a better answer comes later.
TEST(TerminalDisplay, CursorStandsAtTheModelCursorInItsShape) {
  // Expected state after one show() and flush(). A style of -1 means that no shape has been set
  // yet.
  struct Case {
    CursorShape shape;
    int column;
    std::string_view user_shape;
    bool visible;
    int style;
    int shown_column;
  };
  Rig rig;
  HandScreen hand;
  // The cases share one rig and build on each other, so their order matters. No shape is sent
  // until the first block; hiding leaves the style at 2; the way back to underline gives the
  // user's 4. Column 81, past the last one, is shown at 80. In the last case only the user's shape
  // changes, and 6 is sent though the mode is still underline.
  for (const Case& c :
       {Case{CursorShape::hidden, 5, "\x1b[4 q", false, -1, 5},
        Case{CursorShape::underline, 12, "\x1b[4 q", true, -1, 12},
        Case{CursorShape::block, 81, "\x1b[4 q", true, 2, 80}, Case{CursorShape::hidden, 3, "\x1b[4 q", false, 2, 3},
        Case{CursorShape::underline, 1, "\x1b[4 q", true, 4, 1}, Case{CursorShape::block, 2, "\x1b[4 q", true, 2, 2},
        Case{CursorShape::underline, 3, "\x1b[4 q", true, 4, 3},
        Case{CursorShape::underline, 4, "\x1b[6 q", true, 6, 4}}) {
    rig.port->user_shape = c.user_shape;
    hand.screen.cursor = c.shape;
    hand.screen.cursor_row = 7;
    hand.screen.cursor_column = c.column;
    rig.display->show(hand.get());
    rig.display->flush();  // the cursor is placed when the program waits
    harness::CursorState cursor = rig.vt.cursor();
    EXPECT_EQ(cursor.visible, c.visible) << c.column;
    EXPECT_EQ(cursor.style, c.style) << c.column;
    EXPECT_EQ(cursor.row, 7);
    EXPECT_EQ(cursor.column, c.shown_column);
  }
  EXPECT_EQ(rig.port->shape_questions, 1) << "asked once";
  const std::string& written = rig.port->written;
  EXPECT_LT(written.find(FakePort::shape_question), written.find("\x1b[2 q")) << "asked before the first shape";
}

// Where terminfo cannot set the cursor's shape, no shape is ever sent.
TEST(TerminalDisplay, NoCursorShapeWhereTheTerminalCannotSetOne) {
  TerminalTraits traits;
  traits.sets_cursor_shape = false;
  Rig rig(TerminalSize{50, 80}, traits);
  HandScreen hand;
  for (CursorShape shape : {CursorShape::block, CursorShape::underline, CursorShape::block}) {
    hand.screen.cursor = shape;
    rig.display->show(hand.get());
    rig.display->flush();
  }
  // " q" ends every DECSCUSR sequence and also occurs in the shape question, so this one search
  // rules out both.
  EXPECT_EQ(rig.port->written.find(" q"), std::string::npos) << "no DECSCUSR";
  EXPECT_EQ(rig.port->shape_questions, 0);
  EXPECT_TRUE(rig.vt.cursor().visible);
}

TEST(TerminalDisplay, ModeSwitchClearsTheRowsLeftBehind) {
  Rig rig;
  Console console(*rig.display);
  console.select_text_mode(80, 50);
  console.clear_view();
  console.locate(45, 1);
  console.print_text("low down");
  console.select_text_mode(80, 25);
  console.print_text("top");
  EXPECT_TRUE(shows_model(console, rig.vt));
  // shows_model() stops at the model's 25 rows, so the rows below need this loop. They must be
  // blank in the terminal's default background, not in a console colour.
  for (int row = 26; row <= 50; ++row) {
    EXPECT_EQ(rig.vt.row_text(row), std::string(80, ' ')) << "row " << row;
    EXPECT_TRUE(rig.vt.cell(row, 1).default_background);
  }
}

TEST(TerminalDisplay, SmallTerminalShowsTheTopLeftPart) {
  // The port reports 20 by 70 while the emulator has 30 by 100. Text that ran past the reported
  // edge would land in real cells and be seen, instead of being cut off by the emulator.
  Rig rig(TerminalSize{20, 70}, {}, 30, 100);
  HandScreen hand;
  for (Cell& cell : hand.cells) cell = Cell{'X', 0x1F};
  hand.screen.cursor = CursorShape::block;
  // Row 25 and column 81 both lie outside the reported size, so the cursor is held at the last
  // visible cell, 20 and 70.
  hand.screen.cursor_row = 25;
  hand.screen.cursor_column = 81;
  rig.display->show(hand.get());
  rig.display->flush();
  for (int row = 1; row <= 30; ++row) {
    for (int column = 1; column <= 100; ++column) {
      bool inside = row <= 20 && column <= 70;
      ASSERT_EQ(rig.vt.cell(row, column).character, inside ? U'X' : U' ') << row << "," << column;
    }
  }
  EXPECT_EQ(rig.vt.cursor().row, 20);
  EXPECT_EQ(rig.vt.cursor().column, 70);
}

TEST(TerminalDisplay, FoundRowsAreTheTerminalsOnlyWhenTheyAreAMode) {
  struct Case {
    std::optional<TerminalSize> size;
    int found;
  };
  // Only exactly 25, 43 or 50 rows count as found; the width does not matter. 60 rows give 25
  // here, although largest_rows() gives 50 for the same terminal.
  for (const Case& c : {Case{TerminalSize{25, 80}, 25}, Case{TerminalSize{43, 80}, 43}, Case{TerminalSize{50, 132}, 50},
                        Case{TerminalSize{30, 80}, 25}, Case{TerminalSize{24, 80}, 25}, Case{TerminalSize{60, 80}, 25},
                        Case{std::nullopt, 25}}) {
    Rig rig(c.size);
    EXPECT_EQ(rig.display->found_rows(), c.found) << (c.size ? c.size->rows : 0);
  }
}

TEST(TerminalDisplay, RowsTheTerminalHasNeedNoQuestion) {
  Rig rig(TerminalSize{50, 80});
  for (int rows : {25, 43, 50}) EXPECT_TRUE(rig.display->can_show_rows(rows));
  EXPECT_EQ(rig.port->written, "");
  Rig small(TerminalSize{24, 80});
  EXPECT_TRUE(small.display->can_show_rows(25)) << "25 rows always, clipped when need be";
}

// Only a row option asks the terminal for rows, and for rows alone: the
// user's width stays. A terminal that did not follow is not asked again.
TEST(TerminalDisplay, TooFewRowsAsksTheTerminalOnceForRowsThenExplains) {
  Rig rig(TerminalSize{30, 120});
  EXPECT_EQ(rig.display->found_rows(), 25);
  EXPECT_FALSE(rig.display->can_show_rows(50));
  EXPECT_EQ(rig.take(), "") << "looking is not asking";
  // This port does not honour requests, so the terminal stays at 30 rows. That makes the silence
  // of the second call below the proof of asking once, and lets the mode switch fail afterwards.
  rig.display->make_room_for_rows(50);
  EXPECT_EQ(rig.take(), "\x1b[8;50;120t") << "the width it has";
  ASSERT_EQ(rig.port->requests.size(), 1u) << "the ends give the found rows back";
  EXPECT_EQ(rig.port->requests[0], std::make_pair(30, 50));
  rig.display->make_room_for_rows(50);
  EXPECT_EQ(rig.take(), "") << "asked once";
  Console console(*rig.display);
  try {
    console.select_text_mode(80, 50);
    FAIL() << "50 rows on a 30-row terminal";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.error, err_illegal_function_call);
    EXPECT_NE(end.explanation.find("50"), std::string::npos) << end.explanation;
    EXPECT_NE(end.explanation.find("30"), std::string::npos) << end.explanation;
    EXPECT_NE(end.explanation.find("/25"), std::string::npos) << end.explanation;
    std::size_t start = 0;
    // Walks the explanation line by line. A last line without a line feed ends at the string's
    // size, which moves `start` past the end and stops the loop; an empty explanation passes as
    // one line of length 0.
    for (std::size_t line_end = end.explanation.find('\n'); start <= end.explanation.size();
         line_end = end.explanation.find('\n', start)) {
      if (line_end == std::string::npos) line_end = end.explanation.size();
      EXPECT_LE(line_end - start, 80u) << "an explanation line fits 80 columns: "
                                       << end.explanation.substr(start, line_end - start);
      start = line_end + 1;
    }
  }
}

// Without a row option the terminal is used as it is: the largest mode it
// has room for, and never a question.
TEST(TerminalDisplay, LargestRowsAreWhatTheTerminalHasWithoutAsking) {
  struct Case {
    int rows;
    int largest;
  };
  // Each height is rounded down to a mode: 49 rows are one short of 50 and give 43. Below 25 the
  // answer stays 25, since that mode is shown clipped.
  for (const Case& c : {Case{50, 50}, Case{60, 50}, Case{49, 43}, Case{43, 43}, Case{30, 25}, Case{24, 25}}) {
    Rig rig(TerminalSize{c.rows, 80});
    // With requests honoured, a request would succeed unnoticed in the result, so the empty output
    // below is what proves that none was made.
    rig.port->honour_requests = true;
    EXPECT_EQ(rig.display->largest_rows(), c.largest) << c.rows << " rows";
    EXPECT_EQ(rig.take(), "") << c.rows << " rows: no request";
  }
}

TEST(TerminalDisplay, TerminalThatFollowsTheRequestIsUsedAtItsWidth) {
  Rig rig(TerminalSize{30, 100});
  rig.port->honour_requests = true;
  Console console(*rig.display);
  // The room is made before the mode is selected, and the text printed in between is still in the
  // earlier mode. The switch then finds 50 rows and does not end the program.
  console.make_room_for_rows(50);
  console.clear_view();
  console.print_text("before");
  console.select_text_mode(80, 50);
  console.locate(49, 1);
  console.print_text("row 49");
  EXPECT_EQ(rig.vt.rows(), 50);
  EXPECT_EQ(rig.vt.columns(), 100) << "the width is the user's";
  EXPECT_TRUE(shows_model(console, rig.vt));
}

// The end: the cursor at the start of the row after the last one written
// (a fresh one scrolled in below the terminal's last row), everything from
// there down in default colours, the rows above as drawn; whatever the
// scrolling region was, and on a terminal that does not tell its size.
TEST(TerminalDisplay, FinishGoesOnBelowTheLastRowWritten) {
  struct Case {
    std::optional<TerminalSize> size;
    int cursor_row, cursor_column;
    int row_after;
  };
  // At column 1 nothing has been written on the cursor's row, so row 9 itself is used; at column
  // 20 it is row 10. On 24 rows the cursor at 25 lies below the screen, and on 25 rows the row
  // after 25 does not exist: in both a fresh row is scrolled in at the bottom.
  for (const Case& c :
       {Case{TerminalSize{30, 80}, 9, 1, 9}, Case{TerminalSize{30, 80}, 9, 20, 10},
        Case{TerminalSize{24, 80}, 25, 1, 24}, Case{TerminalSize{25, 80}, 25, 7, 25}, Case{std::nullopt, 12, 3, 13}}) {
    SCOPED_TRACE(std::to_string(c.cursor_row) + "," + std::to_string(c.cursor_column));
    // When the port reports no size, the emulator is given 30 rows, so row 13 exists and the
    // presenter cannot learn the height from the port.
    Rig rig(c.size, {}, c.size ? 0 : 30);
    Console console(*rig.display);
    console.set_colour(15, 1);
    console.clear_view();
    console.set_view(2, 20);  // a scrolling region the end must not keep
    console.set_colour(14, 4);
    console.clear_view();
    console.move_cursor(c.cursor_row, c.cursor_column);
    console.flush();
    console.finish();
    const VirtualTerminal& vt = rig.vt;
    EXPECT_EQ(vt.cursor().row, c.row_after) << vt.dump();
    EXPECT_EQ(vt.cursor().column, 1);
    for (int row = c.row_after; row <= vt.rows(); ++row) {
      for (int column = 1; column <= vt.columns(); ++column)
        ASSERT_TRUE(vt.cell(row, column).default_background) << row << "," << column;
    }
    EXPECT_FALSE(vt.cell(c.row_after - 1, 1).default_background) << "the rows above as drawn";
    EXPECT_TRUE(vt.pen_is_default());
    // 0x18 is CAN, which makes a terminal abandon a sequence. An ordinary finish sends none.
    EXPECT_EQ(rig.take().find('\x18'), std::string::npos);
    // A line feed at the bottom now scrolls the whole screen: no region is left.
    rig.vt.feed("\x1b[" + std::to_string(vt.rows()) + "Hlast\r\nnext");
    // With a region of rows 2 to 20 still set, the line feed on the last row would not scroll, and
    // "next" would overwrite "last" where it stands.
    EXPECT_EQ(rig.vt.text(rig.vt.rows() - 1, 1, 4), "last") << rig.vt.dump();
  }
}

// The size found comes back at the first switch to a mode it can show,
// before that mode is drawn.
TEST(TerminalDisplay, TheSizeFoundComesBackAtASwitchItCanShow) {
  Rig rig(TerminalSize{24, 80});
  rig.port->honour_requests = true;
  Console console(*rig.display);
  console.make_room_for_rows(50);
  console.select_text_mode(80, 50);
  console.print_text("fifty");
  console.select_text_mode(80, 43);
  EXPECT_EQ(rig.vt.rows(), 50) << "24 rows cannot show 43";
  EXPECT_EQ(rig.port->sizes_given_back, 0);
  rig.take();
  // The 25-row mode counts as one that 24 rows can show, clipped, so the size goes back here and
  // not at the switch to 43.
  console.select_text_mode(80, 25);
  console.locate(4, 1);
  console.print_text("last page");
  const std::string sent = rig.take();
  EXPECT_EQ(rig.vt.rows(), 24);
  EXPECT_EQ(rig.port->sizes_given_back, 1);
  // Had the page been drawn first, the shrinking terminal could have moved or cut rows the
  // presenter believes to be in place.
  EXPECT_LT(sent.find("\x1b[8;24;80t"), sent.find("last page"));
  EXPECT_TRUE(shows_model(console, rig.vt));
}

TEST(TerminalDisplay, WindowResizeRepaintsEverything) {
  Rig rig;
  Console console(*rig.display);
  console.set_colour(15, 2);
  console.clear_view();
  console.print_text("something");
  rig.scribble();
  console.locate(1, 1);
  EXPECT_FALSE(shows_model(console, rig.vt)) << "the scribbles are not the presenter's";
  // The next operation picks the flag up through take_resize(). The size itself is unchanged, so
  // the notice alone has to be enough for a full repaint; the locate() before it left the marks
  // standing.
  rig.port->resize_pending = true;
  console.locate(1, 2);
  EXPECT_TRUE(shows_model(console, rig.vt));
}

// Whatever mix of writes, scrolls, palette changes and moves came before,
// the terminal shows the model: the presenter's diff skips nothing.
TEST(TerminalDisplay, AnyOperationSequenceLeavesTheTerminalShowingTheModel) {
  struct Kind {
    TerminalTraits traits;
    unsigned seeds;
  };
  // Every colour depth, and a terminal whose line feed does not fill in colour.
  const Kind kinds[] = {{{ColourDepth::direct, GlyphBytes::utf8(), true}, 20},
                        {{ColourDepth::indexed256, GlyphBytes::utf8(), true}, 8},
                        {{ColourDepth::standard16, GlyphBytes::utf8(), true}, 8},
                        {{ColourDepth::monochrome, GlyphBytes::utf8(), false}, 8},
                        {{ColourDepth::direct, GlyphBytes::utf8(), false}, 8}};
  for (const Kind& kind : kinds) {
    for (unsigned seed = 1; seed <= kind.seeds; ++seed) {
      Rig rig(TerminalSize{50, 80}, kind.traits);
      Console console(*rig.display);
      console.clear_view();
      // Seeded by number, so a failure can be run again from the seed and step in its message. The
      // distributions are left to the standard library, and another one may give a different
      // sequence for the same seed.
      std::mt19937 random(seed);
      auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      // Words between runs of spaces: cells left as they were, and short gaps
      // between changed ones, which a row is drawn across.
      auto words = [&pick](int length, int lowest) {
        std::string text;
        while (static_cast<int>(text.size()) < length) {
          // With `lowest` at 33 the runs hold no spaces of their own; with 32 a run may be blank
          // too, which joins gaps into longer ones. The text is cut to the exact length at the
          // end, and length 0 gives an empty string.
          text.append(static_cast<std::size_t>(pick(1, 8)), static_cast<char>(pick(lowest, 126)));
          text.append(static_cast<std::size_t>(pick(1, 5)), ' ');
        }
        text.resize(static_cast<std::size_t>(length));
        return text;
      };
      int view_top = 1;
      // Views end at row 49 at the lowest, and locate() draws its rows from the current view, so
      // both bounds must follow every set_view().
      int view_bottom = 49;
      for (int step = 0; step < 300; ++step) {
        switch (pick(0, 7)) {
          case 0: console.set_colour(pick(0, 31), pick(0, 7)); break;
          case 1: console.locate(pick(view_top, view_bottom), pick(1, 80)); break;
          case 2:
            // Half of the prints are words; the others repeat one byte from 32 to 255, which
            // brings in the upper half of the code page and glyphs of several bytes in UTF-8.
            console.print_text(
                pick(0, 1) == 0 ? words(pick(1, 30), 33)
                                : std::string(static_cast<std::size_t>(pick(1, 30)), static_cast<char>(pick(32, 255))));
            break;
          case 3: console.print_line(words(pick(0, 200), 32)); break;
          case 4: console.set_palette(pick(0, 15), pick(0, 63)); break;
          case 5:
            view_top = pick(1, 49);
            // Drawn from the top just picked, so the view is never upside down but may be a single
            // row, where each new line scrolls the whole view.
            view_bottom = pick(view_top, 49);
            console.set_view(view_top, view_bottom);
            break;
          case 6: console.write_report("line\r\n"); break;
          case 7:
            // Clearing is kept to one in four of these steps, so that content builds up between
            // clears. The other steps put the cursor outside the view as well, down to row 50 and
            // to column 81, past the last cell.
            if (pick(0, 3) == 0)
              console.clear_view();
            else
              console.move_cursor(pick(1, 50), pick(1, 81));
            break;
        }
        // Checked after every step, so the step named in the message is the one that broke the
        // picture, and the test stops there.
        ASSERT_TRUE(shows_model(console, rig.vt, kind.traits))
            << "seed " << seed << ", step " << step << ", depth " << static_cast<int>(kind.traits.colours)
            << (kind.traits.erases_in_colour ? "" : ", no bce");
      }
    }
  }
}

TEST(TerminalDisplay, HangupEndsOnceThenOutputIsDropped) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  // Set after the first drawing, so the hangup strikes a presenter that is already at work.
  rig.port->broken = true;
  try {
    console.print_text("lost");
    FAIL() << "a hangup ends the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::hangup);
  }
  // The first failed write throws; from then on output goes nowhere without a second exception.
  // Code that still prints or switches modes while the program ends can therefore run through.
  EXPECT_NO_THROW(console.print_text("after"));
  EXPECT_NO_THROW(console.bell());
  EXPECT_NO_THROW(console.select_text_mode(80, 25));
}

TEST(TerminalDisplay, BellIsABelByte) {
  Rig rig;
  Console console(*rig.display);
  console.clear_view();
  rig.take();
  console.bell();
  // The byte is there without a flush(), and no cursor move or pen comes with it.
  EXPECT_EQ(rig.take(), "\a");
  EXPECT_EQ(rig.vt.bells(), 1);
}

// A terminal wider than the grid: a scroll's line feed fills columns past 80
// in default colours, and the new row is the blank's colour to column 80.
TEST(TerminalDisplay, ScrollOnAWideTerminalPaintsNothingPastColumn80) {
  // Terminals with back colour erase fill a scrolled-in row with the pen's background across the
  // full width, others with the default. The first kind could colour columns 81 to 120, the second
  // could leave columns 1 to 80 uncoloured, so both are run.
  for (bool bce : {true, false}) {
    TerminalTraits traits;
    traits.erases_in_colour = bce;
    Rig rig(TerminalSize{50, 120}, traits);
    Console console(*rig.display);
    console.set_colour(7, 1);
    console.clear_view();
    console.set_view(2, 47);
    // 60 lines in a view of 46 rows, so the view scrolls many times over.
    for (int i = 1; i <= 60; ++i) console.print_line("line " + std::to_string(i));
    EXPECT_TRUE(shows_model(console, rig.vt)) << bce;
    for (int row = 1; row <= 50; ++row) {
      for (int column = 81; column <= 120; ++column) {
        ASSERT_TRUE(rig.vt.cell(row, column).default_background) << bce << " row " << row << " column " << column;
      }
    }
    // Row 47 is the last row of the view, just scrolled in and still blank. Its column 80 must
    // have the blue of colour 1 whether or not the terminal fills it by itself.
    EXPECT_EQ(rig.vt.cell(47, 80).background, Rgb::of(0x0000AA)) << bce << ": the scrolled-in row in its colour";
  }
}

}  // namespace
}  // namespace zem
