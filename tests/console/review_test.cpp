// The rows that leave the console's view, and the review that pages through
// them, against a memory display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "support/memory_display.h"

namespace zem {
namespace {

using testing::MemoryDisplay;

std::string start(const MemoryDisplay& display, int row, std::size_t length) {
  return display.row_text(row).substr(0, length);
}

std::string mark_row() {
  std::string row(Console::review_mark);
  row.resize(Console::columns, ' ');
  return row;
}

// A 25-row screen with a title on row 1, a status line on row 6 and the
// view on rows 2..5: a page is three rows.
struct SmallView {
  explicit SmallView(std::size_t history_rows) : console(display, history_rows) {
    console.clear_view();
    console.locate(1, 1);
    console.print_text("title");
    console.locate(6, 1);
    console.print_text("status");
    console.set_view(2, 5);
  }
  // Prints "row 1" .. "row n", each in a colour of its own.
  void print_rows(int n) {
    for (int i = 1; i <= n; ++i) {
      console.set_colour(i % 16, i % 8);
      console.print_line("row " + std::to_string(i));
    }
  }
  // The view's first three rows, trailing blanks dropped.
  std::vector<std::string> page() const {
    std::vector<std::string> rows;
    for (int row = 2; row <= 4; ++row) {
      std::string text = display.row_text(row);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      rows.push_back(text);
    }
    return rows;
  }
  MemoryDisplay display{25};
  Console console;
};

TEST(ConsoleReview, TheOldestRowGoesOnceTheLimitIsReached) {
  SmallView screen(5);
  screen.print_rows(12);  // rows 1..9 scroll out; 5..9 are kept
  screen.console.show_cursor(CursorShape::underline);
  const std::vector<Cell> live = screen.display.cells;
  const int cursor_row = screen.display.cursor_row, cursor_column = screen.display.cursor_column;

  enum Key { page_up, page_down };
  struct Step {
    Key key;
    std::vector<std::string> page;  // empty: the live screen
    bool beeps;
  };
  const Step steps[] = {
      {page_up, {"row 7", "row 8", "row 9"}, false},
      {page_up, {"row 5", "row 6", "row 7"}, false},  // the oldest kept row at the top
      {page_up, {"row 5", "row 6", "row 7"}, true},
      {page_down, {"row 8", "row 9", "row 10"}, false},  // the live view's rows follow the history
      {page_down, {}, false},
      {page_down, {}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.page));
    const int shows = screen.display.shows, bells = screen.display.bells;
    if (step.key == page_up) {
      screen.console.review_back();
    } else {
      screen.console.review_forward();
    }
    EXPECT_EQ(screen.display.bells, bells + (step.beeps ? 1 : 0));
    if (step.beeps) {
      EXPECT_EQ(screen.display.shows, shows) << "a beep changes nothing";
    }
    if (step.page.empty()) {
      EXPECT_FALSE(screen.console.reviewing());
      EXPECT_EQ(screen.display.cells, live);
      EXPECT_EQ(screen.display.cursor, CursorShape::underline);
      EXPECT_EQ(screen.display.cursor_row, cursor_row);
      EXPECT_EQ(screen.display.cursor_column, cursor_column);
      continue;
    }
    EXPECT_TRUE(screen.console.reviewing());
    EXPECT_EQ(screen.page(), step.page);
    EXPECT_EQ(screen.display.row_text(5), mark_row());
    EXPECT_EQ(screen.display.cursor, CursorShape::hidden);
    EXPECT_EQ(start(screen.display, 1, 5), "title");
    EXPECT_EQ(start(screen.display, 6, 6), "status");
  }
}

TEST(ConsoleReview, KeptRowsKeepTheirColoursAndTheLiveCellsStayAsTheyAre) {
  SmallView screen(100);
  screen.print_rows(3);
  auto rows_2_to_4 = [&] {
    const auto& cells = screen.display.cells;
    return std::vector<Cell>(cells.begin() + Console::columns, cells.begin() + 4 * Console::columns);
  };
  const std::vector<Cell> shown = rows_2_to_4();
  screen.print_rows(3);  // rows 1..3 scroll out
  screen.console.set_colour(14, 3);
  const std::vector<Cell> live = screen.display.cells;
  screen.console.review_back();
  EXPECT_EQ(screen.page(), (std::vector<std::string>{"row 1", "row 2", "row 3"}));
  EXPECT_EQ(rows_2_to_4(), shown) << "cell for cell as they were shown";
  // The mark is readable whatever the current colours, all across the view.
  EXPECT_EQ(screen.display.cell(5, 1).attribute, Console::readable_attribute);
  EXPECT_EQ(screen.display.cell(5, 80).attribute, Console::readable_attribute);
  // A repaint (a resized terminal) shows the review again, not the live screen.
  const std::vector<Cell> review = screen.display.cells;
  screen.console.refresh();
  EXPECT_EQ(screen.display.cells, review);
  screen.console.end_review();
  EXPECT_EQ(screen.display.cells, live);
  const int shows = screen.display.shows;
  screen.console.end_review();  // at the live screen: nothing
  EXPECT_EQ(screen.display.shows, shows);
}

TEST(ConsoleReview, AClearKeepsTheViewDownToTheLastRowThatShowsSomething) {
  MemoryDisplay display(25);
  Console console(display);
  console.clear_view();
  console.set_view(2, 10);  // a page is eight rows
  console.clear_view();     // an empty view keeps nothing
  console.review_back();
  EXPECT_EQ(display.bells, 1);

  console.print_line("first");
  console.print_line("");
  console.print_line("second");
  console.set_colour(7, 1);
  console.print_line("   ");  // blanks on blue show
  console.set_colour(7, 0);
  console.clear_view();           // keeps four rows
  console.clear_view();           // keeps none
  console.print_text("third\f");  // a form feed clears the view as well
  console.print_line("live");

  console.review_back();
  EXPECT_EQ(display.bells, 1);
  const std::vector<std::string> expected = {"first", "", "second", "   ", "third", "live", "", ""};
  for (int row = 2; row <= 9; ++row) {
    std::string text = display.row_text(row);
    text.resize(expected[static_cast<std::size_t>(row - 2)].size());
    EXPECT_EQ(text, expected[static_cast<std::size_t>(row - 2)]) << row;
  }
  EXPECT_EQ(display.cell(5, 1).attribute, 0x17);
  console.review_back();  // "first" is the oldest row and at the top already
  EXPECT_EQ(display.bells, 2);
}

TEST(ConsoleReview, ADisplayThatShowsNoCellsKeepsNoRows) {
  MemoryDisplay display(25);
  display.cells_shown = false;
  Console console(display);
  console.set_view(2, 22);
  for (int i = 0; i < 100; ++i) console.print_line("record " + std::to_string(i));
  console.clear_view();
  const int shows = display.shows;
  console.review_back();
  console.review_forward();
  EXPECT_EQ(display.bells, 2);
  EXPECT_EQ(display.shows, shows);
  EXPECT_FALSE(console.reviewing());
}

TEST(ConsoleReview, AOneRowViewHasNoPage) {
  MemoryDisplay display(25);
  Console console(display);
  console.set_view(3, 3);
  console.print_line("gone");
  console.review_back();
  EXPECT_EQ(display.bells, 1);
  EXPECT_FALSE(console.reviewing());
}

}  // namespace
}  // namespace zem
