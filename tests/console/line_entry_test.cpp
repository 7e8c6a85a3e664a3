/*
 * Types scripted keys into a line entry and checks the answer, the screen cells held in memory,
 * the bells and the cursor. A Bench joins display, console, keyboard and entry; its helpers queue
 * a script, run one entry and hand back the answer or the ProgramEnd it threw. The keyboard notes
 * the cursor just before it gives out a key, so waits[i] is the cursor as the first i keys left
 * it, and many tests index waits by counting keys. Scripts are joined with +, and finish with
 * Enter, a break key or simply no more keys.
 */
#include "console/line_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/memory_display.h"
#include "support/scripted_keyboard.h"
#include "errors/program_end.h"

namespace zem {
namespace {

using host::Key;
using host::KeyCode;

using Script = std::vector<Key>;

// The left script is taken by value and extended, so shared constants such as left and enter stay
// unchanged however often they appear in a sum.
Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The cast keeps bytes from 0x80 up as they are where char is signed. A literal passed here ends
// at its first zero byte, so a zero character has to be made with P(KeyCode::character, 0).
Script T(std::string_view text) {
  Script s;
  for (char c : text) s.push_back({KeyCode::character, static_cast<std::uint8_t>(c)});
  return s;
}
Script P(KeyCode code, int byte = 0) { return {{code, static_cast<std::uint8_t>(byte)}}; }
// Keeps the low five bits, as a terminal does for Ctrl: 'C' (0x43) gives 3, '[' (0x5B) gives 27
// and ']' (0x5D) gives 0x1D. The key arrives as an ordinary character, so the entry has to
// recognise it by its byte.
Script Ctrl(char letter) { return P(KeyCode::character, letter & 0x1F); }
Script repeat(const Script& s, int n) {
  Script r;
  for (int i = 0; i < n; ++i) r = r + s;
  return r;
}

const Script enter = P(KeyCode::enter);
const Script left = P(KeyCode::left);
const Script right = P(KeyCode::right);
const Script home = P(KeyCode::home);
const Script end_key = P(KeyCode::end);
const Script ins = P(KeyCode::insert);
const Script del = P(KeyCode::del);
const Script backspace = P(KeyCode::backspace);
const Script tab = P(KeyCode::tab);
const Script esc = P(KeyCode::escape);

// The cursor as the user sees it while line entry waits for a key.
struct Wait {
  CursorShape shape;
  int row;
  int column;
};

class RecordingKeyboard : public testing::ScriptedKeyboard {
 public:
  explicit RecordingKeyboard(const testing::MemoryDisplay& display) : display_(display) {}
  Key read_key() override {
    // Noted before the base class is asked for a key, so the wait counts even when the script has
    // run out and the entry ends there.
    waits.push_back({display_.cursor, display_.cursor_row, display_.cursor_column});
    return ScriptedKeyboard::read_key();
  }
  // Appends, so a second call before the entry runs continues the same script, and keys left over
  // from one entry would go to the next.
  void play(const Script& script) { keys.insert(keys.end(), script.begin(), script.end()); }
  std::vector<Wait> waits;

 private:
  // A reference, so the display must outlive the keyboard; Bench declares it first for that
  // reason.
  const testing::MemoryDisplay& display_;
};

// What a redirected output shows: printed bytes, except those printed while
// an entry runs, which shows once, as its finished line.
class EntryEchoLog : public testing::MemoryDisplay {
 public:
  EntryEchoLog() : MemoryDisplay(25) {}
  void printed(std::string_view bytes) override {
    if (!in_entry) log += bytes;
  }
  void line_end() override { log += '\n'; }
  // The '<' marks where the entry began and the brackets hold its finished line, so a log such as
  // "<[ac]\n" shows the order of the calls as well as the text.
  void begin_entry() override {
    in_entry = true;
    log += '<';
  }
  void end_entry(std::string_view line) override {
    in_entry = false;
    log.append("[").append(line).append("]");
  }
  // Compares the cells left by the previous show with those of the new screen, so the check has to
  // run before the base class takes the new screen. The first show has nothing to be compared with
  // and is let through.
  void show(const Screen& screen) override {
    // The cells may change only while the cursor is hidden.
    if (shows > 0 && screen.cursor != CursorShape::hidden && cells != cells_of(screen)) ++changes_with_cursor_shown;
    MemoryDisplay::show(screen);
  }
  bool in_entry = false;
  std::string log;
  int changes_with_cursor_shown = 0;
};

// One line entry on a 25-row screen with the view at rows 2..22.
struct Bench {
  // Members are built in the order they are declared: the console and the keyboard need the
  // display, and the entry needs both of them. Reordering these lines would hand out references to
  // objects not yet constructed.
  EntryEchoLog display;
  Console console{display};
  RecordingKeyboard keyboard{display};
  LineEntry entry{console, keyboard};

  // Foreground 13 on background 5 is attribute 5 * 16 + 13 = 0x5D, which the colour test expects.
  // The cursor is placed last, so the entry starts at the given position whatever the earlier
  // calls did to it.
  Bench(int row = 6, int column = 1) {
    console.clear_view();
    console.set_view(2, 22);
    console.set_colour(13, 5);
    console.locate(row, column);
  }
  std::string row(int r) const { return display.row_text(r); }
  // Row r from column c, trailing blanks dropped.
  std::string shown(int r, int c = 1) const {
    // Columns count from 1 and string positions from 0. Blanks at the end of the row are lost
    // here, so a test that cares about blanks typed at the end has to look at the cursor instead.
    std::string text = row(r).substr(static_cast<std::size_t>(c - 1));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  std::string line(std::string_view prompt, const Script& script) {
    keyboard.play(script);
    // A text no test expects, so an entry that returned without storing an answer is told apart
    // from one that stored an empty text.
    std::string answer = "unchanged";
    entry.input_line(prompt, answer);
    return answer;
  }
  // For entries that must finish by throwing. The answer belongs to the caller, who can then check
  // that it kept its old value.
  ProgramEnd line_ending(std::string_view prompt, const Script& script, std::string& answer) {
    keyboard.play(script);
    try {
      entry.input_line(prompt, answer);
    } catch (const ProgramEnd& end) {
      return end;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned; the ASSERT macros cannot be used in a function that returns one.
    ADD_FAILURE() << "input_line returned";
    return {};
  }
  float number(std::string_view prompt, const Script& script) {
    keyboard.play(script);
    // Differs from 0, the answer to Enter alone, so a number that was not stored is noticed.
    float answer = -99;
    entry.input_number(prompt, answer);
    return answer;
  }
};

struct EditCase {
  const char* name;
  Script keys;
  std::string shown;  // row 6 after the entry, trailing blanks dropped
  std::string answer;
  int bells = 0;
};

TEST(LineEntry, EditingKeys) {
  // Screen and answer are given separately because blanks at both ends are dropped from the
  // answer: Tab at 0 and then x shows eight blanks and x but answers "x". Tab goes to the next
  // multiple of 8 counted from the entry's start, 2 to 8 and 8 to 16. The beep-only case counts
  // nine key codes, four Ctrl characters and the zero character, 14 bells. Of the glyphs, 3 and 8
  // are stored while 13 and 12 beep.
  const std::vector<EditCase> cases = {
      {"typing", T("abc"), "abc", "abc"},
      {"overwrite", T("abc") + left + left + T("X"), "aXc", "aXc"},
      {"insert", T("abc") + left + left + ins + T("X"), "aXbc", "aXbc"},
      {"Ctrl-R inserts", T("abc") + home + Ctrl('R') + T("XY"), "XYabc", "XYabc"},
      {"Ins twice is overwrite", T("abc") + home + ins + ins + T("X"), "Xbc", "Xbc"},
      {"Backspace", T("abc") + backspace, "ab", "ab"},
      {"Ctrl-H", T("abc") + Ctrl('H'), "ab", "ab"},
      {"Backspace inside", T("abc") + left + backspace, "ac", "ac"},
      {"Backspace at 0 deletes the first character", T("abc") + home + backspace, "bc", "bc"},
      {"Backspace on nothing", backspace, "", ""},
      {"Del", T("abc") + home + del, "bc", "bc"},
      {"Del at the end", T("abc") + del, "abc", "abc"},
      {"Left at 0", T("ab") + home + left + T("X"), "Xb", "Xb"},
      {"Ctrl-] is Left", T("ab") + Ctrl(']') + T("X"), "aX", "aX"},
      {"Right inside", T("abc") + home + right + T("X"), "aXc", "aXc"},
      {"Right at the end adds a blank", T("ab") + right + T("c"), "ab c", "ab c"},
      {"Ctrl-\\ is Right", T("ab") + Ctrl('\\') + T("c"), "ab c", "ab c"},
      {"Home and End", T("abc") + home + T("X") + end_key + T("Y"), "XbcY", "XbcY"},
      {"Ctrl-K and Ctrl-N", T("abc") + Ctrl('K') + T("X") + Ctrl('N') + T("Y"), "XbcY", "XbcY"},
      {"Ctrl-Left to the word's start", T("one two") + P(KeyCode::ctrl_left) + T("X"), "one Xwo", "one Xwo"},
      {"Ctrl-Left twice", T("one two") + P(KeyCode::ctrl_left) + P(KeyCode::ctrl_left) + T("X"), "Xne two", "Xne two"},
      {"Ctrl-B over punctuation", T("a-b  ") + Ctrl('B') + T("X"), "a-X", "a-X"},
      {"Ctrl-Right to the next word", T("one two") + home + P(KeyCode::ctrl_right) + T("X"), "one Xwo", "one Xwo"},
      {"Ctrl-F over punctuation", T("one  ..two") + home + Ctrl('F') + T("X"), "one  ..Xwo", "one  ..Xwo"},
      {"Ctrl-Right at the last word", T("ab") + home + P(KeyCode::ctrl_right) + T("c"), "abc", "abc"},
      {"Ctrl-End", T("abcdef") + home + right + right + P(KeyCode::ctrl_end), "ab", "ab"},
      {"Ctrl-E", T("abcdef") + left + left + Ctrl('E'), "abcd", "abcd"},
      {"Esc", T("abc") + esc + T("d"), "d", "d"},
      {"Ctrl-U", T("abc") + Ctrl('U') + T("d"), "d", "d"},
      {"Ctrl-[ as a character is Esc", T("abc") + P(KeyCode::character, 27) + T("d"), "d", "d"},
      {"Tab to the entry's tab stop", T("ab") + tab + T("c"), "ab      c", "ab      c"},
      {"Tab at 0", tab + T("x"), "        x", "x"},
      {"Ctrl-I", T("abcdefgh") + Ctrl('I') + T("x"), "abcdefgh        x", "abcdefgh        x"},
      {"Tab overwrites", T("abcdefghij") + home + tab, "        ij", "ij"},
      {"Tab inserts", T("abcdefghij") + home + ins + tab, "        abcdefghij", "abcdefghij"},
      {"Ctrl-J only switches insert off", T("ab") + home + ins + Ctrl('J') + T("X"), "Xb", "Xb"},
      {"ignored keys",
       T("ab") + P(KeyCode::function_key, 1) + P(KeyCode::function_key, 12) + P(KeyCode::ignored) + T("c"), "abc",
       "abc"},
      {"beep-only keys",
       T("ab") + P(KeyCode::up) + P(KeyCode::down) + P(KeyCode::page_up) + P(KeyCode::page_down) +
           P(KeyCode::ctrl_home) + P(KeyCode::ctrl_page_down) + P(KeyCode::shift_tab) + P(KeyCode::beep_only) +
           P(KeyCode::unmappable) + Ctrl('^') + Ctrl('_') + Ctrl('G') + Ctrl('L') + P(KeyCode::character, 0) + T("c"),
       "abc", "abc", 14},
      {"ordinary control characters are stored", T("\x01\x04\x0f\x10\x11\x13\x16\x1a"),
       "\x01\x04\x0f\x10\x11\x13\x16\x1a", "\x01\x04\x0f\x10\x11\x13\x16\x1a"},
      {"high bytes are stored", T("\x7f\x82\xff"), "\x7f\x82\xff", "\x7f\x82\xff"},
      {"a glyph is stored unless the console acts on its code",
       P(KeyCode::glyph, 3) + P(KeyCode::glyph, 13) + P(KeyCode::glyph, 8) + P(KeyCode::glyph, 12), "\x03\x08",
       "\x03\x08", 2},
  };
  for (const EditCase& c : cases) {
    // A new Bench for each case, as bells and cursor-shown changes add up over the life of the
    // display.
    Bench bench;
    EXPECT_EQ(bench.line("", c.keys + enter), c.answer) << c.name;
    EXPECT_EQ(bench.shown(6), c.shown) << c.name;
    EXPECT_EQ(bench.display.bells, c.bells) << c.name;
    EXPECT_EQ(bench.display.changes_with_cursor_shown, 0) << c.name;
  }
}

TEST(LineEntry, InsertModeIsSwitchedOffOnlyByTheNamedKeys) {
  struct Case {
    const char* name;
    Script key;
    bool stays_on;
  };
  const std::vector<Case> cases = {
      {"Home", home, false},
      {"End", end_key, false},
      {"Left", left, false},
      {"Right", right, false},
      {"Ctrl-Left", P(KeyCode::ctrl_left), false},
      {"Ctrl-Right", P(KeyCode::ctrl_right), false},
      {"Ctrl-K", Ctrl('K'), false},
      {"Ctrl-B", Ctrl('B'), false},
      {"Ctrl-End", P(KeyCode::ctrl_end), false},
      {"Esc", esc, false},
      {"Ctrl-J", Ctrl('J'), false},
      {"Backspace", backspace, true},
      {"Del", del, true},
      {"Tab", tab, true},
      {"a character", T("x"), true},
      {"Ctrl-T", Ctrl('T'), true},
      {"F1", P(KeyCode::function_key, 1), true},
      {"Up", P(KeyCode::up), true},
  };
  for (const Case& c : cases) {
    Bench bench;
    // Two Lefts put the index at 2 of 4, so the moving and deleting keys have text on both sides.
    // The key under test comes after Ins, and the wait for Enter then shows the mode it left: a
    // block for insert, an underline for overwrite.
    bench.line("", T("abcd") + left + left + ins + c.key + enter);
    ASSERT_GE(bench.keyboard.waits.size(), 2u);
    const Wait& before_enter = bench.keyboard.waits[bench.keyboard.waits.size() - 1];
    EXPECT_EQ(before_enter.shape, c.stays_on ? CursorShape::block : CursorShape::underline) << c.name;
  }
}

TEST(LineEntry, TheCursorIsShownOnlyWhileWaitingAndFollowsTheIndex) {
  Bench bench(6, 10);
  // Five keys give five waits: column 10 at the start, 11 after a, 12 after b, 10 again after
  // Home, and the block shape after Ins.
  bench.line("", T("ab") + home + ins + enter);
  const auto& w = bench.keyboard.waits;
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].shape, CursorShape::underline);
  EXPECT_EQ(w[0].column, 10);
  EXPECT_EQ(w[1].column, 11);
  EXPECT_EQ(w[2].column, 12);
  EXPECT_EQ(w[3].column, 10);
  EXPECT_EQ(w[4].shape, CursorShape::block);
  EXPECT_EQ(bench.display.cursor, CursorShape::hidden);
  EXPECT_EQ(bench.console.cursor_row(), 7);
  EXPECT_EQ(bench.console.cursor_column(), 1);
}

TEST(LineEntry, PgUpAndPgDnPageBackAndLeaveTheEntryAsItWas) {
  Bench bench;
  for (int i = 1; i <= 30; ++i) bench.console.print_line("earlier " + std::to_string(i));
  bench.console.clear_view();  // 30 rows kept: 9 scrolled out, 21 cleared
  bench.console.locate(6, 1);
  const Script page_up = P(KeyCode::page_up), page_down = P(KeyCode::page_down);
  // The waits by key: 0 to 3 are for a, b, Left and Ins, 4 for the first PgUp, 5 to 7 fall inside
  // the review, and 8 is for Enter. Two pages back and one forward leave the review still open, so
  // X has to close it and then be inserted at index 1, giving "aXb".
  EXPECT_EQ(bench.line("", T("ab") + left + ins + page_up + page_up + page_down + T("X") + enter), "aXb");
  EXPECT_EQ(bench.shown(6), "aXb") << "the key after the review is handled once, on the live screen";
  EXPECT_EQ(bench.display.bells, 0);
  EXPECT_EQ(bench.display.changes_with_cursor_shown, 0);
  const auto& w = bench.keyboard.waits;
  ASSERT_EQ(w.size(), 9u);
  // Insert mode and the cursor index survive the review; the cursor is hidden during it.
  EXPECT_EQ(w[4].shape, CursorShape::block);
  EXPECT_EQ(w[4].column, 2);
  for (std::size_t i : {5u, 6u, 7u}) EXPECT_EQ(w[i].shape, CursorShape::hidden) << i;
  EXPECT_EQ(w[8].shape, CursorShape::block);
  EXPECT_EQ(w[8].column, 3);

  // The break key during a review: "*Break*" after the entry on the live screen.
  Bench breaking;
  for (int i = 1; i <= 30; ++i) breaking.console.print_line("earlier " + std::to_string(i));
  breaking.console.locate(22, 1);
  std::string answer;
  EXPECT_EQ(breaking.line_ending("Print? Y/N", T("y") + page_up + P(KeyCode::break_key), answer).kind,
            EndKind::break_key);
  EXPECT_FALSE(breaking.console.reviewing());
  EXPECT_EQ(breaking.shown(22), "Print? Y/Ny*Break*");
}

TEST(LineEntry, TheLineHoldsAtMost255Characters) {
  struct Case {
    const char* name;
    Script keys;
    std::size_t length;
    int bells;
  };
  const std::string a255(255, 'a');
  // A Tab is taken whole or refused with a beep. From 247 it reaches 248; from 250 the next stop
  // is 256, past 255, so nothing is added. Four Lefts from 252 give index 248, whose next stop is
  // also 256. With insert on at index 0 the eight blanks would make 250 into 258.
  const std::vector<Case> cases = {
      {"the 256th character beeps", T(a255) + T("b"), 255, 1},
      {"overwriting a full line", T(a255) + home + T("b"), 255, 0},
      {"inserting into a full line", T(a255) + home + ins + T("b"), 255, 1},
      {"Right at the end of a full line", T(a255) + right, 255, 1},
      {"Tab that would pass the limit", T(std::string(250, 'a')) + tab, 250, 1},
      {"Tab up to the limit", T(std::string(247, 'a')) + tab, 248, 0},
      {"Tab overwriting inside a full line", T(a255) + home + tab, 255, 0},
      {"Tab overwriting past the end", T(std::string(252, 'a')) + repeat(left, 4) + tab, 252, 1},
      {"Tab inserting near the limit", T(std::string(250, 'a')) + home + ins + tab, 250, 1},
  };
  for (const Case& c : cases) {
    Bench bench(6, 1);
    // End is added so that the last wait, the one for Enter, has the cursor just past the text
    // whatever the case did before.
    bench.line("", c.keys + end_key + enter);
    // The length, from where End put the cursor.
    const Wait& at_end = bench.keyboard.waits.back();
    // The entry starts at row 6, column 1, so a full line puts End at row 9, column 16: 3 * 80 +
    // 16 - 1 = 255. Measuring by the cursor also counts blanks, which the trimmed row and the
    // answer would lose.
    EXPECT_EQ(static_cast<std::size_t>((at_end.row - 6) * 80 + at_end.column - 1), c.length) << c.name;
    EXPECT_EQ(bench.display.bells, c.bells) << c.name;
  }
}

TEST(LineEntry, EchoIsInTheCallersColoursRightAfterThePrompt) {
  Bench bench(6, 1);
  bench.console.set_colour(3, 0);
  EXPECT_EQ(bench.line("Print? Y/N", T("y") + enter), "y");
  EXPECT_EQ(bench.shown(6), "Print? Y/Ny");
  EXPECT_EQ(bench.display.cell(6, 1).attribute, 0x03);
  // The prompt is 10 characters long, so the first typed character falls on column 11.
  EXPECT_EQ(bench.display.cell(6, 11), (Cell{'y', 0x03}));
  EXPECT_EQ(bench.console.cursor_row(), 7);

  Bench panel(6, 70);  // the search panel: empty prompt, 13 on 5
  EXPECT_EQ(panel.line("", T("534") + enter), "534");
  EXPECT_EQ(panel.display.cell(6, 70), (Cell{'5', 0x5D}));
  EXPECT_EQ(panel.display.cell(6, 72), (Cell{'4', 0x5D}));
}

TEST(LineEntry, ALongPromptWrapsInsteadOfStartingANewRow) {
  Bench bench(6, 60);
  bench.console.set_colour(11, 1);
  // Columns 60 to 80 hold 21 characters, exactly "Switch type to search". The other five, " for:",
  // go to the start of row 7 and the entry follows at column 6.
  EXPECT_EQ(bench.line("Switch type to search for:", T("5ESS") + enter), "5ESS");
  EXPECT_EQ(bench.shown(6, 60), "Switch type to search");
  EXPECT_EQ(bench.shown(7), " for:5ESS");
}

TEST(LineEntry, ARedrawBlanksTheOldTailAndTouchesNothingElse) {
  Bench bench(6, 1);
  // Puts "keep" at columns 31 to 34, on the entry's own row but beyond its longest text. After Del
  // the redraw must blank column 6, where f stood, in the entry's colours (14 on 1 is 0x1E), and
  // stop there; blanking to the end of the row would wipe "keep".
  bench.console.print_text(std::string(30, ' ') + "keep");
  bench.console.locate(6, 1);
  bench.console.set_colour(14, 1);
  bench.line("", T("abcdef") + home + del + enter);
  EXPECT_EQ(bench.shown(6), "bcdef" + std::string(25, ' ') + "keep");
  EXPECT_EQ(bench.display.cell(6, 6), (Cell{' ', 0x1E}));
}

TEST(LineEntry, AnEntryWrapsOntoTheNextRow) {
  Bench bench(6, 70);
  std::string text = "abcdefghijklmnopqrst";
  // From column 70, row 6 takes 11 of the 20 characters and row 7 the other nine. The inserted X
  // pushes k from the end of row 6 down to the start of row 7.
  bench.line("", T(text) + repeat(left, 9) + left + home + ins + T("X") + enter);
  EXPECT_EQ(bench.shown(6, 70), "Xabcdefghij");
  EXPECT_EQ(bench.shown(7), "klmnopqrst");
  const auto& w = bench.keyboard.waits;
  // After typing: row 7, column 10; nine Lefts reach row 7, column 1; one
  // more goes to the last column of the row above.
  EXPECT_EQ(w[20].row, 7);
  EXPECT_EQ(w[20].column, 10);
  EXPECT_EQ(w[29].row, 7);
  EXPECT_EQ(w[29].column, 1);
  EXPECT_EQ(w[30].row, 6);
  EXPECT_EQ(w[30].column, 80);
  EXPECT_EQ(bench.console.cursor_row(), 8);  // past the end, then a line end

  Bench shrink(6, 70);
  // The reverse of the insertion: deleting a pulls l up from row 7 to the end of row 6, and the
  // row below is left one character shorter.
  shrink.line("", T(text) + home + del + enter);
  EXPECT_EQ(shrink.shown(6, 70), "bcdefghijkl");
  EXPECT_EQ(shrink.shown(7), "mnopqrst");
}

TEST(LineEntry, AnEntryEndingAtColumn80LeavesNoEmptyRow) {
  Bench bench(6, 1);
  bench.line("", T(std::string(80, 'q')) + enter);
  EXPECT_EQ(bench.keyboard.waits.back().row, 6);
  // Column 81 means just past a full row: the wrap waits for the next character. Enter therefore
  // goes from row 6 to row 7, where an early wrap would have ended on row 8.
  EXPECT_EQ(bench.keyboard.waits.back().column, 81);
  EXPECT_EQ(bench.console.cursor_row(), 7);
  EXPECT_EQ(bench.console.cursor_column(), 1);
}

TEST(LineEntry, AnEntryWrappingAtTheViewsBottomRowScrollsWithTheView) {
  Bench bench(22, 70);
  bench.keyboard.play(T("abcdefghijklmnopqrst") + home + T("X"));
  std::string answer;
  bench.keyboard.play(esc + T("z") + enter);
  bench.entry.input_line("", answer);
  EXPECT_EQ(answer, "z");
  // One scroll when the entry wrapped; Home found its start again on row 21.
  const auto& w = bench.keyboard.waits;
  // The text's twelfth character scrolls the view, so the entry's start moves from row 22 to row
  // 21. Wait 20 follows the typing, 21 follows Home and 23 follows Esc; a start row that did not
  // move with the scroll would put Home and Esc one row too low.
  EXPECT_EQ(w[20].row, 22);
  EXPECT_EQ(w[20].column, 10);
  EXPECT_EQ(w[21].row, 21);
  EXPECT_EQ(w[21].column, 70);
  EXPECT_EQ(w[23].row, 21);  // after Esc: the entry's start
  EXPECT_EQ(w[23].column, 70);
  EXPECT_EQ(bench.shown(21, 70), "z");
  EXPECT_EQ(bench.shown(22), "");
  // Enter on row 21 moves to row 22 without a second scroll.
  EXPECT_EQ(bench.display.scrolls.size(), 1u);
  EXPECT_EQ(bench.console.cursor_row(), 22);
}

TEST(LineEntry, AFullLineAtTheViewsBottomRow) {
  Bench bench(22, 70);
  std::string text;
  // As 80 is not a multiple of 26, successive full rows begin with different letters, and a row
  // drawn in the wrong place is noticed.
  for (int i = 0; i < 255; ++i) text += static_cast<char>('a' + i % 26);
  std::string typed_over = text;  // Home, then X types over the first character
  typed_over[0] = 'X';
  // Enter is pressed with the index at 1, near the top of the text, so the entry has to go past
  // its last character before the line end; otherwise the next output would overwrite the rows
  // below.
  EXPECT_EQ(bench.line("", T(text) + home + T("X") + enter), typed_over);
  // 11 + 80 + 80 + 80 + 4 characters: four scrolls while typing, one for Enter.
  EXPECT_EQ(bench.display.scrolls.size(), 5u);
  EXPECT_EQ(bench.shown(17, 70), typed_over.substr(0, 11));
  EXPECT_EQ(bench.shown(18), text.substr(11, 80));
  EXPECT_EQ(bench.shown(21), text.substr(251));
  EXPECT_EQ(bench.shown(22), "");
  const auto& w = bench.keyboard.waits;
  EXPECT_EQ(w[256].row, 18);  // Home, before the last scroll of Enter
  EXPECT_EQ(w[256].column, 70);
}

TEST(LineEntry, APromptFillingItsRowPutsTheEntryOnTheNextRow) {
  Bench bench(22, 1);
  std::string prompt(80, 'P');
  // The start of the entry stays tied to the end of the prompt, even though its first character is
  // drawn at column 1 of the next row. That is why Esc returns to column 81 of the prompt's row.
  EXPECT_EQ(bench.line(prompt, T("ab") + esc + T("c") + enter), "c");
  const auto& w = bench.keyboard.waits;
  EXPECT_EQ(w[0].row, 22);
  EXPECT_EQ(w[0].column, 81);
  EXPECT_EQ(w[1].row, 22);  // "a" scrolled the prompt up
  EXPECT_EQ(w[1].column, 2);
  EXPECT_EQ(w[3].row, 21);  // after Esc: just past the prompt
  EXPECT_EQ(w[3].column, 81);
  // "c" went to row 22 without a scroll; Enter scrolled once more.
  EXPECT_EQ(bench.display.scrolls.size(), 2u);
  EXPECT_EQ(bench.shown(20), prompt);
  EXPECT_EQ(bench.shown(21), "c");
  EXPECT_EQ(bench.shown(22), "");
}

TEST(LineEntry, RefusedNumbersAreAskedAgain) {
  struct Case {
    const char* name;
    Script first;
    std::string message;
  };
  // 1E39 fits a double but not a float, whose largest value is about 3.4E38, so the range has to
  // be checked for single precision too. An empty message means that "Redo from start" follows the
  // blank row directly.
  const std::vector<Case> cases = {
      {"a word", T("abc"), ""},
      {"a comma", T("12,"), ""},
      {"too large", T("1E999"), "Overflow"},
      {"too large for single precision", T("1E39"), "Overflow"},
      {"a contradicting type mark", T("1.5%"), "Type mismatch"},
  };
  for (const Case& c : cases) {
    Bench bench(10, 1);
    bench.console.set_colour(5, 0);
    // The accepted second answer also shows that blanks inside a number are skipped: "1 2 3" is
    // 123.
    EXPECT_EQ(bench.number("Press ENTER.", c.first + enter + T("1 2 3") + enter), 123) << c.name;
    int row = 10;
    std::string typed;
    // Works because the first scripts hold character keys alone, whose bytes are the text as
    // echoed.
    for (const Key& k : c.first) typed += static_cast<char>(k.byte);
    EXPECT_EQ(bench.shown(row++), "Press ENTER." + typed) << c.name;
    EXPECT_EQ(bench.shown(row++), "") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(bench.shown(row++), c.message) << c.name;
    }
    // The row counter moves on with each row checked, so the same checks fit both layouts: the
    // cursor ends on row 14 without a message and on row 15 with one.
    EXPECT_EQ(bench.shown(row++), "Redo from start") << c.name;
    EXPECT_EQ(bench.shown(row++), "Press ENTER.1 2 3") << c.name;
    EXPECT_EQ(bench.console.cursor_row(), row) << c.name;
    EXPECT_EQ(bench.console.cursor_column(), 1) << c.name;
  }
}

TEST(LineEntry, EnterAloneIsZeroOrTheEmptyText) {
  Bench number;
  EXPECT_EQ(number.number("Press ENTER.", enter), 0);
  Bench text;
  EXPECT_EQ(text.line("", enter), "");
}

TEST(LineEntry, ARefusedTextIsAskedAgainAndTheQuotedFormAccepted) {
  Bench bench(6, 1);
  // A comma outside quotes makes the text refused; inside quotes it is kept. The quotes stay on
  // the screen but are not part of the answer.
  EXPECT_EQ(bench.line("? ", T("3,03") + enter + T("\"3,03\"") + enter), "3,03");
  EXPECT_EQ(bench.shown(6), "? 3,03");
  EXPECT_EQ(bench.shown(7), "");
  EXPECT_EQ(bench.shown(8), "Redo from start");
  EXPECT_EQ(bench.shown(9), "? \"3,03\"");
}

TEST(LineEntry, BreakWritesBreakAfterTheEntryAndDiscardsTypeAhead) {
  // The third script breaks with the index at 0, yet "*Break*" must still follow the y and not
  // overwrite it.
  for (const Script& keys :
       {T("y") + P(KeyCode::break_key), T("y") + Ctrl('C'), T("y") + home + P(KeyCode::break_key)}) {
    Bench bench(6, 1);
    bench.console.set_colour(3, 0);
    std::string answer = "old";
    ProgramEnd end = bench.line_ending("Print? Y/N", keys + T("more") + enter, answer);
    EXPECT_EQ(end.kind, EndKind::break_key);
    EXPECT_EQ(answer, "old");
    EXPECT_EQ(bench.shown(6), "Print? Y/Ny*Break*");
    // The characters of "more" and the Enter: five keys typed ahead that must not reach a later
    // prompt.
    EXPECT_EQ(bench.keyboard.discarded, 5);
    EXPECT_EQ(bench.console.cursor_row(), 6);
    // Ten characters of prompt, one y and seven of "*Break*" end at column 18. The cursor stays on
    // that row, as no line end is written.
    EXPECT_EQ(bench.console.cursor_column(), 19);
  }
}

TEST(LineEntry, TheEndOfTheInputIsError62PastTheEntry) {
  Bench bench(6, 1);
  std::string answer = "old";
  // With no Enter in the script, the keys run out while the index is at 1. The cursor must still
  // end at column 4, past the whole text, so that a message printed next would not cover it.
  ProgramEnd end = bench.line_ending("", T("abc") + left + left, answer);
  EXPECT_EQ(end.kind, EndKind::fatal);
  EXPECT_EQ(end.error, err_input_past_end);
  EXPECT_EQ(answer, "old");
  EXPECT_EQ(bench.console.cursor_row(), 6);
  EXPECT_EQ(bench.console.cursor_column(), 4);
}

TEST(LineEntry, CtrlTSwitchesTheKeyLabelLine) {
  Bench bench(6, 1);
  // Ctrl-T acts at once and is not stored, so the answer is "ab". The labels stay on after the
  // entry, which lets the second one on the same Bench switch them off.
  EXPECT_EQ(bench.line("", T("a") + Ctrl('T') + T("b") + enter), "ab");
  EXPECT_TRUE(bench.console.key_labels_on());
  EXPECT_EQ(bench.row(25).substr(0, 17), "1       2       3");
  EXPECT_EQ(bench.line("", Ctrl('T') + enter), "");
  EXPECT_FALSE(bench.console.key_labels_on());
  EXPECT_EQ(bench.shown(25), "");
}

TEST(LineEntry, ARedirectedOutputShowsTheFinishedLineOnce) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> run;
    std::string log;
  };
  // Characters echoed or erased during the entry leave no trace, as the deleted b shows. In the
  // last two cases the entry is closed before the exception leaves it; if it were not, "*Break*"
  // would count as echo and be missing from the log.
  const std::vector<Case> cases = {
      {"an answer", [](Bench& b) { b.line("Print? Y/N", T("ab") + backspace + T("c") + enter); }, "Print? Y/N<[ac]\n"},
      {"a refusal", [](Bench& b) { b.number("Press ENTER.", T("x") + enter + enter); },
       "Press ENTER.<[x]\n\nRedo from start\nPress ENTER.<[]\n"},
      {"a break",
       [](Bench& b) {
         std::string answer;
         b.line_ending("Print? Y/N", T("y") + P(KeyCode::break_key), answer);
       },
       "Print? Y/N<[y]*Break*"},
      {"the end of the input",
       [](Bench& b) {
         std::string answer;
         b.line_ending("", T("ab"), answer);
       },
       "<[ab]"},
  };
  for (const Case& c : cases) {
    Bench bench;
    // Removes whatever setting up the Bench has logged, so the comparison starts at the prompt.
    bench.display.log.clear();
    c.run(bench);
    EXPECT_EQ(bench.display.log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace zem
