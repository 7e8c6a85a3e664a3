// The help and about pages on a terminal: written invisibly, faded in, left
// on the screen in their final colour.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"

namespace zem {
namespace {

using harness::Rgb;
using harness::ScreenSession;
using harness::VirtualTerminal;
using namespace std::chrono_literals;

// last_text is expected to start in column 1 of last_row, and it is the final line of the page, so
// its arrival means the whole page has been written.
struct PageCase {
  const char* name;
  const char* option;
  int last_row;
  const char* last_text;
  Rgb final_colour;
};

void PrintTo(const PageCase& c, std::ostream* out) {
  *out << "zem " << c.option << ": ends with \"" << c.last_text << "\" on row " << c.last_row;
}

// Uses WithParamInterface because ScreenTest already brings the GoogleTest base class;
// TestWithParam would add a second one.
class Page : public testing::ScreenTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Page, IsWrittenInvisiblyThenFadesInAndStays) {
  const PageCase c = GetParam();
  ScreenSession session(zem({c.option}, 25));

  const std::string_view last(c.last_text);
  ASSERT_TRUE(session.wait_for_text_at(c.last_row, 1, last)) << session.screen().dump();
  // The first palette change comes after a pause: the text is still black on black.
  EXPECT_EQ(session.screen().cell(c.last_row, 1).foreground, Rgb::of(0x000000));
  EXPECT_EQ(session.screen().cell(c.last_row, 1).background, Rgb::of(0x000000));

  // Any colour other than black ends this wait, so a step in the middle of the fade is enough. The
  // final colour is checked after the program has exited.
  ASSERT_TRUE(session.wait_until([&](const VirtualTerminal& vt) {
    return vt.cell(c.last_row, 1).foreground != Rgb::of(0x000000);
  })) << "the text never appeared";

  const auto status = session.wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const VirtualTerminal& screen = session.screen();
  EXPECT_EQ(screen.text(c.last_row, 1, static_cast<int>(last.size())), last);
  EXPECT_EQ(screen.cell(c.last_row, 1).foreground, c.final_colour);
  // The row below the page must be blank and hold the cursor: for the help page, which ends on row
  // 10, that is row 11. The shell prompt can then follow without overwriting text.
  EXPECT_EQ(screen.text(c.last_row + 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen.cursor().row, c.last_row + 1);
  EXPECT_TRUE(screen.cursor().visible);
  // The program has to leave autowrap on and the terminal modes as it found them.
  EXPECT_TRUE(screen.autowrap());
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

INSTANTIATE_TEST_SUITE_P(Pages, Page,
                         ::testing::Values(PageCase{"Help", "/?", 10, "Syntax: ZEM /[option]", Rgb::of(0x0000AA)},
                                           PageCase{"Version", "/ver", 4, "Data thanks to Vix", Rgb::of(0xAA0000)}),
                         [](const ::testing::TestParamInfo<PageCase>& test) { return std::string(test.param.name); });

using HelpPage = testing::ScreenTest;

TEST_F(HelpPage, LinesStandOnRowsOneToTen) {
  ScreenSession session(zem({"/?"}, 25));
  ASSERT_TRUE(session.wait_for_exit(10s));
  const VirtualTerminal& screen = session.screen();
  EXPECT_EQ(screen.text(1, 1, 80), std::string(80, ' '));
  // One column more than the 58 dashes is read, so a rule that is too long fails as well as one
  // that is too short.
  EXPECT_EQ(screen.text(2, 1, 59), std::string(58, '-') + " ");
  EXPECT_EQ(screen.text(6, 1, 52), "/LPT2 - Start with LPT2 as printer [Default is LPT1]");
  EXPECT_EQ(screen.text(8, 1, 46), "/UPG - Upgrade ZEM.DAT [Not available in beta]");
}

}  // namespace
}  // namespace zem
