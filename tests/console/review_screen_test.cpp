// PgUp and PgDn at the prompts, on the real program's terminal: a listing
// longer than the work area pages back to its column headings and to the
// previous pass, and forward again to the live screen.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"
#include "support/test_printer.h"

namespace zem {
namespace {

using harness::Rgb;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::VirtualTerminal;
namespace keys = harness::keys;
using namespace std::chrono_literals;

constexpr Rgb black = Rgb::of(0x000000);
constexpr Rgb blue = Rgb::of(0x0000AA);
constexpr Rgb light_cyan = Rgb::of(0x55FFFF);
constexpr Rgb light_magenta = Rgb::of(0xFF55FF);

// In 25 rows the work area is rows 2..22: a page is rows 2..21, the mark row 22.
constexpr int first_view_row = 2;
constexpr int mark_row = 22;
constexpr int page_rows = mark_row - first_view_row;

std::string padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// A record in the directory's layout: 76 characters.
std::string record(const std::string& prefix, int number, const std::string& city) {
  const std::string office = padded("OFFICE " + std::to_string(number)).substr(0, 19);
  return prefix + "  5ESS    " + office + padded("1 MAIN ST").substr(0, 32) + padded(city).substr(0, 12);
}

// Fifty records whose prefix starts with 5, in file order, among ten others;
// one of the others is the only city that starts with BRI.
struct Directory {
  std::vector<std::string> all, fives;
  std::string brisk;
  Directory() {
    for (int i = 1; i <= 60; ++i) {
      if (i % 6 == 0) {
        all.push_back(record(std::to_string(610 + i), i, i == 30 ? "BRISKVILLE" : "TOWN " + std::to_string(i)));
        if (i == 30) brisk = all.back();
      } else {
        all.push_back(record(std::to_string(510 + i), i, "TOWN " + std::to_string(i)));
        fives.push_back(all.back());
      }
    }
  }
  std::string file() const {
    std::string text;
    for (const std::string& line : all) text += line + "\r\n";
    return text;
  }
};

const std::string headings = padded("Pre  Type    Covering CO        Address                         CO City");
const std::string searching = padded("Searching....");
const std::string blank = padded("");

// The rows of the search panel that a search start clears, with the key typed.
std::vector<std::string> panel(const std::string& key) {
  return {blank, padded("Valid Wildcards: (Format #XX)"), padded("#XX ##X XX# X##  QQQ Quits."), blank,
          padded("Prefix to search on, 1st 3 letters of City, or ESS to find switches: " + key)};
}

void append(std::vector<std::string>& rows, const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
}

// Every cell as the terminal shows it, for comparing whole screens.
std::vector<std::string> cells_of(const VirtualTerminal& vt) {
  std::vector<std::string> cells;
  for (int row = 1; row <= vt.rows(); ++row) {
    for (int column = 1; column <= vt.columns(); ++column) {
      const harness::ScreenCell c = vt.cell(row, column);
      std::ostringstream out;
      out << static_cast<unsigned>(c.character) << ' ' << c.foreground << ' ' << c.background << ' ' << c.blink;
      cells.push_back(out.str());
    }
  }
  return cells;
}

struct ReviewScreen : testing::ScreenTest {
  void SetUp() override {
    ScreenTest::SetUp();
    if (IsSkipped()) return;
    dir.write("zem.dat", directory.file());
    printer.start_reading();
    SessionOptions options = zem({"/25"}, 25);
    options.environment = {{"ZEM_LPT1", printer.path()}};
    session.emplace(options);
  }
  std::string dump() { return session->screen().dump(); }
  bool prompt_at(int row, int column) {
    return session->wait_until([&](const VirtualTerminal& vt) { return testing::cursor_shown_at(vt, row, column); });
  }
  // Waits until the work area shows these rows above the mark, the cursor hidden.
  bool shows_page(const std::vector<std::string>& rows) {
    return session->wait_until([&](const VirtualTerminal& vt) {
      if (vt.cursor().visible) return false;
      if (vt.text(mark_row, 1, static_cast<int>(mark.size())) != mark) return false;
      for (int i = 0; i < page_rows; ++i) {
        if (vt.row_text(first_view_row + i) != rows[static_cast<std::size_t>(i)]) return false;
      }
      return true;
    });
  }
  bool beeps(const std::string& key) {
    const int bells = session->screen().bells();
    session->send(key);
    return session->wait_until([&](const VirtualTerminal& vt) { return vt.bells() == bells + 1; });
  }

  // The earlier rows, oldest first, followed by the live work area's rows.
  std::vector<std::string> rows_back_to(std::size_t first, const std::vector<std::string>& kept,
                                        const std::vector<std::string>& live) const {
    std::vector<std::string> all = kept;
    append(all, live);
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(first + page_rows)};
  }

  const std::string mark = "-- Earlier rows";
  Directory directory;
  testing::PtyPrinter printer;
  std::optional<ScreenSession> session;
};

TEST_F(ReviewScreen, PgUpReachesTheHeadingsAndThePreviousPassPgDnTheLiveScreen) {
  // A first pass that does not scroll: one record, answered N.
  ASSERT_TRUE(prompt_at(6, 70)) << dump();
  EXPECT_TRUE(beeps(std::string(keys::page_up))) << "nothing has left the view yet";
  EXPECT_TRUE(beeps(std::string(keys::page_down)));
  session->send("bri\r");
  ASSERT_TRUE(prompt_at(6, 11)) << dump();
  session->send("n\r");

  // Fifty records: the headings and the first 31 scroll out of the view.
  ASSERT_TRUE(prompt_at(6, 70)) << dump();
  session->send("5XX\r");
  ASSERT_TRUE(prompt_at(mark_row, 11)) << dump();
  std::vector<std::string> kept = panel("bri");
  append(kept, {blank, searching});
  append(kept, {blank, headings, padded(directory.brisk), blank, padded("Print? Y/Nn")});
  append(kept, panel("5XX"));
  append(kept, {blank, searching});
  append(kept, {blank, headings});
  for (std::size_t i = 0; i < 31; ++i) kept.push_back(padded(directory.fives[i]));
  std::vector<std::string> live;
  for (std::size_t i = 31; i < 50; ++i) live.push_back(padded(directory.fives[i]));
  append(live, {blank, padded(std::string(testing::print_question))});
  for (int row = first_view_row; row <= mark_row; ++row) {
    ASSERT_EQ(session->screen().row_text(row), live[static_cast<std::size_t>(row - first_view_row)]) << dump();
  }
  const std::vector<std::string> live_cells = cells_of(session->screen());
  const std::string title = session->screen().row_text(1), status = session->screen().row_text(23);

  // Back a page at a time; the last step stops at the oldest row kept.
  const std::size_t n = kept.size();
  for (std::size_t first : {n - 20, n - 40, std::size_t{0}}) {
    session->send(keys::page_up);
    ASSERT_TRUE(shows_page(rows_back_to(first, kept, live))) << "from row " << first << " of the history\n" << dump();
    EXPECT_EQ(session->screen().row_text(1), title);
    EXPECT_EQ(session->screen().row_text(23), status);
    // The kept rows keep their colours; the mark is light grey on black,
    // readable whatever colours the view was left in.
    EXPECT_EQ(session->screen().cell(mark_row, 1).foreground, Rgb::of(0xAAAAAA));
    EXPECT_EQ(session->screen().cell(mark_row, 1).background, black);
    if (first == n - 40) {
      const int heading_row = first_view_row + static_cast<int>(n - 31 - 1 - first);
      ASSERT_EQ(session->screen().row_text(heading_row), headings) << dump();
      EXPECT_EQ(session->screen().cell(heading_row, 1).foreground, light_cyan);
      EXPECT_EQ(session->screen().cell(heading_row, 1).background, blue);
      EXPECT_EQ(session->screen().cell(heading_row + 1, 1).foreground, light_magenta);
      EXPECT_EQ(session->screen().cell(heading_row + 1, 1).background, black);
    }
  }
  EXPECT_TRUE(beeps(std::string(keys::page_up))) << "at the oldest row";
  EXPECT_TRUE(shows_page(rows_back_to(0, kept, live))) << dump();

  // Forward a page at a time, the last review page running into the live rows.
  for (std::size_t first : {std::size_t{20}, std::size_t{40}}) {
    session->send(keys::page_down);
    ASSERT_TRUE(shows_page(rows_back_to(first, kept, live))) << "from row " << first << "\n" << dump();
  }
  session->send(keys::page_down);
  ASSERT_TRUE(prompt_at(mark_row, 11)) << dump();
  EXPECT_EQ(cells_of(session->screen()), live_cells) << "the live screen, cell for cell\n" << dump();
  EXPECT_TRUE(beeps(std::string(keys::page_down))) << "at the live screen";

  // A typed key first brings the live screen back, then goes into the entry once.
  session->send(keys::page_up);
  ASSERT_TRUE(shows_page(rows_back_to(n - 20, kept, live))) << dump();
  session->send("y");
  ASSERT_TRUE(prompt_at(mark_row, 12)) << dump();
  EXPECT_EQ(session->screen().row_text(mark_row), padded("Print? Y/Ny"));
  for (int row = first_view_row; row < mark_row; ++row)
    EXPECT_EQ(session->screen().row_text(row), live[static_cast<std::size_t>(row - 2)]);

  // Y prints the listing as before and goes on to the search prompt.
  session->send("\r");
  std::string printed;
  for (const std::string& line : directory.fives) printed += line + "\r\n";
  EXPECT_EQ(printer.next_bytes(printed.size()), printed);
  ASSERT_TRUE(prompt_at(6, 70)) << dump();
  // There, PgUp shows the end of the re-run's listing.
  std::vector<std::string> rerun_end;
  for (std::size_t i = 30; i < 50; ++i) rerun_end.push_back(padded(directory.fives[i]));
  session->send(keys::page_up);
  ASSERT_TRUE(shows_page(rerun_end)) << dump();
  session->send("\x15QQQ\r");
  ASSERT_TRUE(session->wait_for_exit(30s));
}

TEST_F(ReviewScreen, AResizeDuringAReviewRepaintsTheReview) {
  ASSERT_TRUE(prompt_at(6, 70)) << dump();
  session->send("5XX\r");
  ASSERT_TRUE(prompt_at(mark_row, 11)) << dump();
  std::vector<std::string> page;
  for (std::size_t i = 11; i < 31; ++i) page.push_back(padded(directory.fives[i]));
  session->send(keys::page_up);
  ASSERT_TRUE(shows_page(page)) << dump();

  // A narrower terminal loses the right half; the repaint at full width brings it back.
  session->resize(25, 40);
  ASSERT_TRUE(session->wait_until([&](const VirtualTerminal& vt) { return vt.text(mark_row, 1, 15) == mark; }))
      << dump();
  session->resize(25, 80);
  ASSERT_TRUE(shows_page(page)) << dump();
  // The review goes on from that page: back to the oldest row, forward, and to the live screen.
  std::vector<std::string> oldest = panel("5XX");
  append(oldest, {blank, searching, blank, headings});
  for (std::size_t i = 0; i < 11; ++i) oldest.push_back(padded(directory.fives[i]));
  session->send(keys::page_up);
  ASSERT_TRUE(shows_page(oldest)) << dump();
  session->send(keys::page_down);
  ASSERT_TRUE(shows_page(page)) << dump();
  session->send(keys::page_down);
  ASSERT_TRUE(prompt_at(mark_row, 11)) << dump();
  session->send("n\r");
  testing::quit(*session);
}

}  // namespace
}  // namespace zem
