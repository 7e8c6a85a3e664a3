/*
 * Runs the help page, the about page and the quit sequence against a display held in memory, so no
 * terminal or real delay is involved. The display logs palette changes, waits and mode changes as
 * strings in `events`, in the order they happen, and keeps the characters and attributes of its
 * cells. Each test prepares a Console on such a display, calls one screen function and then
 * compares the log for timing and order, and the cells and cursor for the result.
 */
#include "screens/pages.h"
#include "screens/quit_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "screens/main_frame.h"
#include "support/memory_display.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using testing::MemoryDisplay;
using Events = std::vector<std::string>;

TEST(HelpPage, TextIsWrittenInBlackThenFadesThroughItsTenSteps) {
  MemoryDisplay display(25);
  Console console(display);
  console.clear_view();
  show_help_page(console);
  // The whole log is compared, so a missing, extra or misplaced event fails. The fade changes only
  // palette entry 1, never the cells: it starts at 0, peaks at 15 and returns to 1, while the
  // attribute stays 0x01 throughout.
  const Events expected = {
      "palette 1=0",  "wait 18000",   "palette 1=8",  "wait 14000",   "palette 1=1", "wait 12000",   "palette 1=9",
      "wait 10000",   "palette 1=25", "wait 8000",    "palette 1=11", "wait 8000",   "palette 1=15", "wait 25000",
      "palette 1=11", "wait 9000",    "palette 1=25", "wait 8000",    "palette 1=9", "wait 6000",    "palette 1=1",
  };
  EXPECT_EQ(display.events, expected);
  EXPECT_EQ(display.row_text(2).substr(0, 58), std::string(58, '-'));
  EXPECT_EQ(display.row_text(10).substr(0, 21), "Syntax: ZEM /[option]");
  EXPECT_EQ(display.cell(3, 1).attribute, 0x01);  // blue on black
  EXPECT_EQ(console.cursor_row(), 11);
}

TEST(AboutPage, TextIsWrittenInBlackThenFadesThroughItsElevenSteps) {
  MemoryDisplay display(25);
  Console console(display);
  console.clear_view();
  show_about_page(console);
  Events expected = {"palette 4=0"};
  // The two 39s in a row give two waits with no palette event between them. The eleven steps thus
  // make 11 waits and 10 changes, 22 events with the opening "palette 4=0".
  for (int value : {32, 4, 36, 60, 52, 39, 39, 52, 60, 36, 4}) {
    expected.push_back("wait 8000");
    // Setting an entry to the value it already holds shows no change.
    if (expected.size() < 2 || expected[expected.size() - 2] != "palette 4=" + std::to_string(value))
      expected.push_back("palette 4=" + std::to_string(value));
  }
  EXPECT_EQ(display.events, expected);
  EXPECT_EQ(display.row_text(1).substr(0, 28), "Morvane ZEM Finder V1.01beta");
  EXPECT_EQ(display.row_text(4).substr(0, 18), "Data thanks to Vix");
  EXPECT_EQ(display.cell(1, 1).attribute, 0x04);
  EXPECT_EQ(console.cursor_row(), 5);
}

// scroll_bottom is the last row of the scrolling view, and band_steps the number of "wait 700"
// events expected from the sweep.
struct QuitCase {
  int screen_rows, scroll_bottom, band_steps;
};
void PrintTo(const QuitCase& c, std::ostream* out) {
  *out << c.screen_rows << " rows, scrolling to row " << c.scroll_bottom << ", " << c.band_steps << " band steps";
}

class QuitSequence : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitSequence, BandSweepsThenTheModesStepDownTo25Rows) {
  const QuitCase c = GetParam();
  MemoryDisplay display(c.screen_rows);
  Console console(display);
  console.clear_view();
  draw_frame(console, c.scroll_bottom);
  // The view starts at row 2, which keeps row 1 out of it.
  console.set_view(2, c.scroll_bottom);
  run_quit_sequence(console, c.screen_rows, c.scroll_bottom);

  EXPECT_EQ(std::count(display.events.begin(), display.events.end(), "wait 700"), c.band_steps);
  EXPECT_EQ(std::count(display.events.begin(), display.events.end(), "wait 100000"), 2);
  Events modes;
  for (const std::string& e : display.events) {
    // rfind() with position 0 can match only at the start, so this keeps the events that begin
    // with "mode".
    if (e.rfind("mode", 0) == 0) modes.push_back(e);
  }
  Events expected_modes;
  // A display already at 50 rows logs no change to 50. One with 43 rows goes up first: 50, 43, 25.
  if (c.screen_rows != 50) expected_modes.push_back("mode 50");
  expected_modes.push_back("mode 43");
  expected_modes.push_back("mode 25");
  EXPECT_EQ(modes, expected_modes);

  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(display.row_text(4).substr(0, 36), testing::farewell);
  EXPECT_EQ(display.row_text(5).substr(0, 17), "Origin: Dunmo BBS");
  EXPECT_EQ(display.row_text(6).substr(0, 16), "Version 1.01beta");
  EXPECT_EQ(display.row_text(7), std::string(80, ' '));
  EXPECT_EQ(display.row_text(8).substr(0, 15), "Screen Reset...");
  EXPECT_EQ(display.cell(4, 1).attribute, 0x0b);
  EXPECT_EQ(display.cell(8, 1).attribute, 0x0d);
  EXPECT_EQ(console.cursor_row(), 9);
  EXPECT_EQ(console.cursor_column(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitSequence,
                         ::testing::Values(QuitCase{50, 47, 82}, QuitCase{43, 37, 68}, QuitCase{25, 22, 32}),
                         [](const ::testing::TestParamInfo<QuitCase>& test) {
                           return "Rows" + std::to_string(test.param.screen_rows);
                         });

TEST(QuitSequence50, FarewellAndMagentaRowsStayThroughTheFirstPause) {
  // Stop at the first long pause to look at the screen there.
  struct Stop {};
  // Throwing from the pause hook abandons run_quit_sequence() midway and leaves the cells as they
  // were at that moment. Shorter waits pass through, so the sweep before the pause runs in full.
  class StopDisplay : public MemoryDisplay {
   public:
    using MemoryDisplay::MemoryDisplay;
    void pausing(long count) override {
      if (count == 100'000) throw Stop{};
    }
  } stopper(50);
  Console stopped(stopper);
  stopped.clear_view();
  draw_frame(stopped, 47);
  stopped.set_view(2, 47);
  // Expecting the throw also proves that the long pause was reached; otherwise the checks below
  // would look at the finished screen.
  EXPECT_THROW(run_quit_sequence(stopped, 50, 47), Stop);
  EXPECT_EQ(stopper.row_text(5).substr(0, 36), testing::farewell);
  EXPECT_EQ(stopper.row_text(9).substr(0, 28), "Resetting Screen Defaults...");
  EXPECT_EQ(stopper.row_text(1), std::string(80, ' '));                                    // the title bar is gone
  // The mask 0x70 keeps the background bits of an attribute: 0x5f, for example, gives 0x50. Rows
  // 47 and 50 must be black, so the band is exactly two rows high.
  for (int row : {48, 49}) EXPECT_EQ(stopper.cell(row, 1).attribute & 0x70, 0x50) << row;  // magenta
  for (int row : {47, 50}) EXPECT_EQ(stopper.cell(row, 1).attribute & 0x70, 0x00) << row;
}

TEST(QuitSequenceSmallDisplay, ModesItCannotShowArePassedOver) {
  MemoryDisplay display(25);
  // Rules out the 50 and 43 row modes, unlike the 25-row case above. Both long pauses and the
  // final text must come all the same.
  display.max_rows = 25;
  Console console(display);
  console.clear_view();
  draw_frame(console, 22);
  console.set_view(2, 22);
  run_quit_sequence(console, 25, 22);
  EXPECT_EQ(std::count(display.events.begin(), display.events.end(), "wait 100000"), 2);
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(display.row_text(4).substr(0, 36), testing::farewell);
  EXPECT_EQ(display.row_text(8).substr(0, 15), "Screen Reset...");
  EXPECT_EQ(display.row_text(9), std::string(80, ' '));  // the earlier farewell's row 9 was cleared
}

}  // namespace
}  // namespace zem
