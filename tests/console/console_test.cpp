/*
 * These tests drive a Console over an in-memory display, then compare the console's own state with
 * the cells, palette, bells, scrolls and stream bytes the display recorded. Rows and columns count
 * from 1, and cursor column 81 means a full row whose wrap is still pending. The fixture supplies
 * a 50-row display with a cleared view, so its tests start from the top left corner. Calls that
 * must be refused go through one helper, which compares the state before and after.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_display.h"
#include "errors/program_end.h"

namespace zem {
namespace {

using testing::MemoryDisplay;

// Runs an operation that must fail with error 5 and checks that nothing changed.
template <typename Op>
void expect_illegal(Console& console, MemoryDisplay& display, Op op) {
  // This state must be read before op runs, as the comparisons after the catch need the earlier
  // values.
  auto cells = display.cells;
  int row = console.cursor_row(), column = console.cursor_column();
  int top = console.view_top(), bottom = console.view_bottom();
  auto attribute = console.attribute();
  auto palette = console.palette();
  // Both ways out of this block reach the checks below, so an operation that wrongly succeeds also
  // reports what it changed. An exception of another type escapes and fails the test.
  try {
    op();
    ADD_FAILURE() << "operation did not fail";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::fatal);
    EXPECT_EQ(end.error, 5);
  }
  EXPECT_EQ(display.cells, cells);
  EXPECT_EQ(console.cursor_row(), row);
  EXPECT_EQ(console.cursor_column(), column);
  EXPECT_EQ(console.view_top(), top);
  EXPECT_EQ(console.view_bottom(), bottom);
  EXPECT_EQ(console.attribute(), attribute);
  EXPECT_EQ(console.palette(), palette);
}

struct ConsoleTest : ::testing::Test {
  MemoryDisplay display{50};
  Console console{display};
  void SetUp() override { console.clear_view(); }
  std::string row(int r) { return display.row_text(r); }
  std::string row_start(int r, std::size_t n) { return row(r).substr(0, n); }
};

TEST_F(ConsoleTest, StartsInTheFoundModeWithTheLastRowOutsideTheView) {
  EXPECT_EQ(console.rows(), 50);
  EXPECT_EQ(console.view_top(), 1);
  EXPECT_EQ(console.view_bottom(), 49);
  EXPECT_EQ(console.attribute(), 7);
  EXPECT_EQ(display.palette, Console::default_palette);
}

// A 30-row display is not kept as found: the console falls back to 25 rows, with the last again
// outside the view.
TEST(ConsoleFound, AnyOtherGeometryIsSwitchedTo25Rows) {
  MemoryDisplay display(30);
  Console console(display);
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(console.view_bottom(), 24);
}

TEST_F(ConsoleTest, FitRuleStartsANewRowOnlyForATextThatDoesNotFit) {
  struct Case {
    int column;
    std::size_t length;
    int row_after, column_after;
  };
  // The room is 81 minus the column. From column 41 it is 40, so 41 characters start on row 2 and
  // end with the cursor at 42. The 100 characters from column 1 fill row 1 and put 20 on row 2,
  // leaving the cursor at 21.
  const Case cases[] = {
      {41, 40, 1, 81},  // exactly fits
      {41, 41, 2, 42},  // one too many: new row first
      {58, 23, 1, 81},  // room 23
      {1, 100, 2, 21},  // longer than 80 at column 1 wraps without a line end first
      {81, 0, 1, 81},   // an empty text always fits
  };
  for (const Case& c : cases) {
    console.clear_view();
    // locate refuses column 81, so that state is reached by filling the row with 80 characters.
    if (c.column <= 80) {
      console.locate(1, c.column);
    } else {
      console.print_text(std::string(80, 'a'));
    }
    console.print_text(std::string(c.length, 'x'));
    EXPECT_EQ(console.cursor_row(), c.row_after) << c.column << "/" << c.length;
    EXPECT_EQ(console.cursor_column(), c.column_after) << c.column << "/" << c.length;
  }
}

TEST_F(ConsoleTest, ColumnEightyLeavesTheCursorOnTheRowUntilTheNextByte) {
  console.print_text(std::string(57, '-'));
  console.print_text(std::string(23, 'b'));
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 81);
  // The pending wrap happens now: the byte lands at row 2, column 1, and the cursor stops at
  // column 2.
  console.print_text("c");
  EXPECT_EQ(console.cursor_row(), 2);
  EXPECT_EQ(console.cursor_column(), 2);
  EXPECT_EQ(row_start(2, 1), "c");

  // print_line of 80 characters: no blank row between.
  console.clear_view();
  // The line end uses up the pending wrap. If both took effect, "next" would land on row 3.
  console.print_line(std::string(80, 'x'));
  console.print_line("next");
  EXPECT_EQ(row_start(2, 4), "next");
}

TEST_F(ConsoleTest, TabAdvancesToTheNextStopWithSpaces) {
  struct Case {
    int from, to;
  };
  // Stops are eight columns apart: 1, 9, 17 and so on to 73. Column 8 needs one space, column 9 a
  // full eight. From 73 the spaces fill the row and leave the cursor at 81, without wrapping.
  for (Case c : {Case{1, 9}, Case{8, 9}, Case{73, 81}, Case{9, 17}}) {
    console.locate(1, c.from);
    console.print_text("\t");
    EXPECT_EQ(console.cursor_column(), c.to) << c.from;
  }
}

TEST_F(ConsoleTest, ControlBytesMoveTheCursorWithinTheView) {
  // With this view neither edge is an edge of the screen, so a cursor stopped at row 10 or 20 was
  // stopped by the view.
  console.set_view(10, 20);
  struct Case {
    int row, column;
    char byte;
    int row_after, column_after;
  };
  const Case cases[] = {
      {12, 80, 28, 13, 1},                        // right from column 80 to the next row
      {20, 80, 28, 20, 80},                       // ... but not from the view's bottom row
      {12, 5, 28, 12, 6},   {12, 1, 29, 11, 80},  // left from column 1 to the previous row
      {10, 1, 29, 10, 1},                         // ... but not from the top row
      {12, 5, 30, 11, 5},                         // up
      {10, 5, 30, 10, 5},   {12, 5, 31, 13, 5},   // down
      {20, 5, 31, 20, 5},   {15, 30, 11, 10, 1},  // home to the view's top
  };
  for (const Case& c : cases) {
    console.locate(c.row, c.column);
    console.print_text(std::string(1, c.byte));
    EXPECT_EQ(console.cursor_row(), c.row_after) << int(c.byte) << " at " << c.row << "," << c.column;
    EXPECT_EQ(console.cursor_column(), c.column_after) << int(c.byte) << " at " << c.row << "," << c.column;
  }
}

TEST_F(ConsoleTest, FormFeedClearsTheViewButNotTheLastRow) {
  console.locate(50, 1);
  console.print_text("last");
  console.locate(5, 1);
  // The form feed acts after the text before it is printed, so row 5 is written first and then
  // blanked. Unlike clear_view, it leaves row 50 alone.
  console.print_text("five\f");
  EXPECT_EQ(row_start(5, 4), "    ");
  EXPECT_EQ(row_start(50, 4), "last");
  EXPECT_EQ(console.cursor_row(), 1);
}

TEST_F(ConsoleTest, BellRingsAndOtherLowBytesShowTheirGlyphs) {
  console.print_text(std::string("\a\x01\x1b\x08", 4));
  EXPECT_EQ(display.bells, 1);
  // Four bytes but three cells: the bell takes no column, while escape and backspace are drawn,
  // not obeyed.
  EXPECT_EQ(console.cursor_column(), 4);
  EXPECT_EQ(display.cell(1, 1).character, 0x01);
  EXPECT_EQ(display.cell(1, 2).character, 0x1b);
  EXPECT_EQ(display.cell(1, 3).character, 0x08);
}

TEST_F(ConsoleTest, LineEndScrollsOnlyTheView) {
  console.locate(1, 1);
  console.print_text("title");
  console.locate(48, 1);
  console.print_text("status");
  // Setting the view also moves the cursor to its top row, which is why the loop's first line
  // lands on row 2. Its 45 lines fill rows 2 to 46 and leave the cursor on row 47, with no scroll
  // yet.
  console.set_view(2, 47);
  for (int i = 0; i < 45; ++i) console.print_line("line " + std::to_string(i));
  EXPECT_EQ(row_start(2, 6), "line 0");
  EXPECT_TRUE(display.scrolls.empty());
  console.print_line("line 45");  // on row 47: its line end scrolls the view
  EXPECT_EQ(row_start(1, 5), "title");
  EXPECT_EQ(row_start(48, 6), "status");
  EXPECT_EQ(row_start(2, 6), "line 1");
  EXPECT_EQ(row_start(46, 7), "line 45");
  EXPECT_EQ(row_start(47, 7), std::string(7, ' '));
  EXPECT_EQ(console.cursor_row(), 47);
  ASSERT_FALSE(display.scrolls.empty());
  EXPECT_EQ(display.scrolls.back(), (std::pair<int, int>{2, 47}));
}

TEST_F(ConsoleTest, LineEndBelowTheViewMovesDownWithoutScrolling) {
  // View 1..49 after the switch; row 48 moves to 49 without a scroll.
  console.locate(48, 1);
  console.print_line("");
  EXPECT_EQ(console.cursor_row(), 49);
  EXPECT_TRUE(display.scrolls.empty());
  // From the screen's last row, a line end goes to the view's bottom and scrolls.
  console.set_view(2, 47);
  // Row 50 can be reached although it lies outside the view 2..47. The single scroll counted below
  // comes from this line end alone.
  console.locate(50, 1);
  console.print_line("x");
  EXPECT_EQ(console.cursor_row(), 47);
  ASSERT_EQ(display.scrolls.size(), 1u);
}

TEST_F(ConsoleTest, ClearViewBlanksTheViewAndTheLastRowInTheCurrentColours) {
  // Marks every row but the last, so rows 1, 48 and 49 can show that clearing stays within the
  // view.
  for (int r = 1; r <= 49; ++r) {
    console.locate(r, 1);
    console.print_text("x");
  }
  console.set_view(2, 47);
  console.set_colour(2, 13);
  console.clear_view();
  EXPECT_EQ(display.cell(1, 1).character, 'x');
  EXPECT_EQ(display.cell(48, 1).character, 'x');
  EXPECT_EQ(display.cell(49, 1).character, 'x');
  // Row 50 never held an x; its new attribute is what proves it was blanked too.
  for (int r : {2, 30, 47, 50}) {
    EXPECT_EQ(display.cell(r, 1), (Cell{' ', 0x52})) << r;
    EXPECT_EQ(display.cell(r, 80), (Cell{' ', 0x52})) << r;
  }
  EXPECT_EQ(console.cursor_row(), 2);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ConsoleTest, AttributeFromColours) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The low four bits hold the foreground, the next three the background modulo 8, and the top bit
  // is set for foregrounds from 16 up. So 2 on 13 gives 0x52, as 13 modulo 8 is 5, and 19 on 0
  // gives 0x83, as 19 is 16 + 3.
  const Case cases[] = {{2, 13, 0x52}, {2, 5, 0x52}, {19, 0, 0x83}, {13, 9, 0x1d}, {31, 15, 0xff}, {7, 0, 0x07}};
  for (const Case& c : cases) {
    console.set_colour(c.foreground, c.background);
    EXPECT_EQ(console.attribute(), c.attribute) << c.foreground << " on " << c.background;
  }
  console.set_colour(7, 13);
  // With one argument the background stays. It is remembered as 13, though the attribute can only
  // show 5.
  console.set_colour(4);
  EXPECT_EQ(console.background(), 13);
  EXPECT_EQ(console.attribute(), 0x54);
}

TEST_F(ConsoleTest, SelectTextModeSwitchesOnlyWhenTheGeometryChanges) {
  console.set_view(2, 47);
  console.set_colour(11, 1);
  console.print_text("keep");
  console.set_palette(3, 0);
  // Asking for the geometry already in use keeps the text, the view and the changed palette.
  console.select_text_mode(80, 50);
  EXPECT_EQ(row_start(2, 4), "keep");
  EXPECT_EQ(console.view_top(), 2);
  EXPECT_EQ(console.palette()[3], 0);

  // A real switch resets the view, cursor and palette and blanks the screen in attribute 7. The
  // chosen colours survive for later output, but the blanking does not use them: 11 on 1 would
  // give 0x1b.
  console.select_text_mode(80, 43);
  EXPECT_EQ(console.rows(), 43);
  EXPECT_EQ(console.view_top(), 1);
  EXPECT_EQ(console.view_bottom(), 42);
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(console.palette(), Console::default_palette);
  EXPECT_EQ(display.cell(2, 1), (Cell{' ', 7}));
  EXPECT_EQ(console.foreground(), 11);
  EXPECT_EQ(console.background(), 1);
}

// Each step reads the display's own palette with no output in between, so a change held back until
// the next print would fail.
TEST_F(ConsoleTest, PaletteChangesShowAtOnce) {
  console.set_palette(1, 0);
  EXPECT_EQ(display.palette[1], 0);
  console.set_palette(1, -1);  // -1 changes nothing
  EXPECT_EQ(display.palette[1], 0);
  console.set_palette(1, 1);
  EXPECT_EQ(display.palette[1], 1);
}

TEST_F(ConsoleTest, LocateLimits) {
  console.locate(48, 1);  // inside the view 1..49
  console.locate(50, 1);  // the screen's last row
  console.set_view(2, 47);
  console.locate(50, 1);
  // Row 49 was inside the first view, but now lies between the view's bottom and the last row,
  // where the cursor may not go.
  expect_illegal(console, display, [&] { console.locate(49, 1); });
  expect_illegal(console, display, [&] { console.locate(1, 1); });
  expect_illegal(console, display, [&] { console.locate(5, 0); });
  expect_illegal(console, display, [&] { console.locate(5, 81); });
  // While the key labels are shown they own row 50, so the locate that worked above is refused.
  console.toggle_key_labels();
  expect_illegal(console, display, [&] { console.locate(50, 1); });
}

TEST_F(ConsoleTest, IllegalArgumentsFailWithError5AndChangeNothing) {
  console.set_view(2, 47);
  // Gives the helper a screen with text and a cursor away from the corner, so an unwanted clear or
  // cursor move would show.
  console.print_text("some text");
  expect_illegal(console, display, [&] { console.set_colour(32, 0); });
  expect_illegal(console, display, [&] { console.set_colour(-1); });
  expect_illegal(console, display, [&] { console.set_colour(7, 16); });
  expect_illegal(console, display, [&] { console.set_palette(16, 3); });
  expect_illegal(console, display, [&] { console.set_palette(3, 64); });
  expect_illegal(console, display, [&] { console.set_view(0, 10); });
  expect_illegal(console, display, [&] { console.set_view(10, 9); });
  expect_illegal(console, display, [&] { console.set_view(1, 51); });
  expect_illegal(console, display, [&] { console.select_text_mode(80, 30); });
  expect_illegal(console, display, [&] { console.select_text_mode(40, 25); });
  // The same 43-row request succeeds on a display that allows it; here the display's limit makes
  // it illegal.
  display.max_rows = 25;
  expect_illegal(console, display, [&] { console.select_text_mode(80, 43); });
  // Without a settable palette even -1 fails, although it would change nothing.
  display.palette_settable = false;
  expect_illegal(console, display, [&] { console.set_palette(1, -1); });
}

TEST_F(ConsoleTest, KeyLabelLineOnTheLastRow) {
  console.set_view(2, 47);
  // Each of the ten labels takes eight columns, which fills the 80-column row exactly.
  console.toggle_key_labels();
  EXPECT_EQ(row(50), "1       2       3       4       5       6       7       8       9       10      ");
  console.clear_view();  // redrawn, not blanked
  EXPECT_EQ(row_start(50, 3), "1  ");
  // The label line follows the last row, from 50 to 25. Switching it off below leaves that row
  // blank.
  console.select_text_mode(80, 25);  // kept across a mode switch
  EXPECT_EQ(display.row_text(25).substr(0, 3), "1  ");
  console.toggle_key_labels();
  EXPECT_EQ(display.row_text(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, ReportTextIgnoresTheViewAndScrollsTheWholeScreen) {
  console.locate(1, 1);
  console.print_text("top");
  console.set_view(2, 47);
  console.locate(50, 1);
  // Starting on row 50, the first line end scrolls the whole screen and the text goes on row 50.
  // The second scrolls again, lifting the text to row 49 and leaving the cursor at the start of
  // row 50.
  console.write_report("\r\nFile not found\r\n");
  EXPECT_EQ(console.cursor_row(), 50);
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(row_start(48, 14), "              ");
  EXPECT_EQ(row_start(49, 14), "File not found");
  EXPECT_EQ(row_start(1, 3), std::string(3, ' '));  // the title scrolled away
}

TEST_F(ConsoleTest, StreamGetsPrintedBytesAndLineEnds) {
  console.print_line("abc");
  console.print_text("d\te");
  // The stream gets the tab as one byte, not as the spaces drawn on screen, and a newline only
  // where a line was ended.
  EXPECT_EQ(display.stream, "abc\nd\te");
}

}  // namespace
}  // namespace zem
