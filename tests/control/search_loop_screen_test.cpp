// Whole runs of ZEM Finder on a terminal: the frame, the search loop's
// listings and questions, printing, and the quit sequence.
#include <gtest/gtest.h>

#include <ostream>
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
using testing::quit;
using testing::search;
using testing::wait_for_cursor;
using namespace std::chrono_literals;

// The colours as the terminal shows them: 0xAA is the full level of a normal colour, and the light
// ones use 0x55 and 0xFF. They are compared exactly.
constexpr Rgb black = Rgb::of(0x000000);
constexpr Rgb blue = Rgb::of(0x0000AA);
constexpr Rgb cyan = Rgb::of(0x00AAAA);
constexpr Rgb magenta = Rgb::of(0xAA00AA);
constexpr Rgb light_blue = Rgb::of(0x5555FF);
constexpr Rgb light_cyan = Rgb::of(0x55FFFF);
constexpr Rgb light_magenta = Rgb::of(0xFF55FF);

// A record in the directory's layout: 76 characters.
std::string record(std::string prefix, std::string type, std::string office, std::string city) {
  // Pads a short text with blanks and cuts a long one, so the later fields stay in their columns
  // whatever is passed.
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // The widths add up to 3 + 2 + 4 + 4 + 19 + 32 + 12 = 76.
  return field(prefix, 3) + "  " + field(type, 4) + "    " + field(office, 19) + field("1 MAIN ST", 32) +
         field(city, 12);
}

// Tests name these by index and expect them in this order. 534 and DMS1 each occur twice, at 0 and
// 3 and at 1 and 3, so a search can match records that are not neighbours in the file.
const std::vector<std::string> records = {
    record("534", "5ESS", "ALDER MAIN", "ALDERTON"), record("535", "DMS1", "BRISK EAST", "BRISKVILLE"),
    record("634", "1AES", "CALLOW DMS", "CALLOWAY"), record("534", "DMS1", "DUNMORE", "DUNMORE"),
    record("537", "5ESS", "ELMWOOD", "ELMWOOD"),     record("734", "4ESS", "FARLEY", "FARLEY"),
};

// The last line gets its CR LF too.
std::string directory_file(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct ZemRun : testing::ScreenTest {
  ZemRun() : ScreenTest(directory_file(records)) {}
  static std::string text(ScreenSession& session, int row, int column, int length) {
    return session.screen().text(row, column, length);
  }
  // Both end columns are included, and each cell is checked by itself so that a failure names its
  // column.
  static void expect_colours(ScreenSession& session, int row, int first, int last, Rgb fg, Rgb bg) {
    for (int column = first; column <= last; ++column) {
      const harness::ScreenCell cell = session.screen().cell(row, column);
      EXPECT_EQ(cell.foreground, fg) << "row " << row << " column " << column;
      EXPECT_EQ(cell.background, bg) << "row " << row << " column " << column;
    }
  }
};

// For a prompt that already holds typed characters: after "5", a plain QQQ would make the key 5QQQ
// and start a search. A failed ASSERT leaves only this function, not the test that called it.
void quit_after_entry(ScreenSession& session) {
  session.send("\x15QQQ\r");  // Ctrl-U empties the entry first
  ASSERT_TRUE(session.wait_for_exit(30s));
}

// The status bar is not on the last row: 48 of 50, 38 of 43 and 23 of 25. The rows below it have
// to stay blank.
struct FrameCase {
  const char* option;
  int rows, status_row;
};
// googletest finds this by the argument's namespace, so it has to stay in the same one as
// FrameCase.
void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << "zem" << (*c.option ? " " : "") << c.option << ": " << c.rows << " rows, status bar on row " << c.status_row;
}

class ZemFrame : public ZemRun, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ZemFrame, TitleStatusAndSearchPanel) {
  const FrameCase c = GetParam();
  ScreenSession session(zem({c.option}, 50));
  // The search prompt fills columns 1 to 69, so a cursor at column 70 means that it waits for a
  // key. Reading the screen before that could catch a half-drawn frame.
  wait_for_cursor(session, 6, 70);
  EXPECT_EQ(text(session, 1, 1, 26), " 303/719 ZEM Finder [K4R] ");
  EXPECT_EQ(text(session, 1, 27, 31), "           Data thanx to Vix   ");
  expect_colours(session, 1, 1, 26, light_magenta, blue);
  expect_colours(session, 1, 27, 57, light_cyan, blue);
  expect_colours(session, 1, 58, 80, magenta, blue);
  EXPECT_EQ(text(session, c.status_row, 1, 80),
            " ZEM Finder 1.01 Beta 12/5/94   Velkora Control: PRN PFX PWC CTY ESS COA ADD SAV");
  expect_colours(session, c.status_row, 1, 48, light_magenta, blue);
  expect_colours(session, c.status_row, 49, 69, light_cyan, blue);
  expect_colours(session, c.status_row, 70, 80, light_blue, blue);
  for (int row = c.status_row + 1; row <= c.rows; ++row) EXPECT_EQ(text(session, row, 1, 80), std::string(80, ' '));

  EXPECT_EQ(text(session, 3, 1, 29), "Valid Wildcards: (Format #XX)");
  expect_colours(session, 3, 1, 29, light_blue, black);
  EXPECT_EQ(text(session, 4, 1, 27), "#XX ##X XX# X##  QQQ Quits.");
  expect_colours(session, 4, 1, 27, cyan, black);
  EXPECT_EQ(text(session, 6, 1, 72), "Prefix to search on, 1st 3 letters of City, or ESS to find switches: ___");
  expect_colours(session, 6, 1, 69, light_cyan, black);
  expect_colours(session, 6, 70, 72, light_magenta, magenta);

  // The first typed character replaces the first underscore; the others stay.
  session.send("5");
  ASSERT_TRUE(session.wait_for_text_at(6, 70, "5__"));
  quit_after_entry(session);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZemFrame,
                         ::testing::Values(FrameCase{"", 50, 48}, FrameCase{"/43", 43, 38}, FrameCase{"/25", 25, 23}),
                         [](const ::testing::TestParamInfo<FrameCase>& test) {
                           // Test names may hold only letters, digits and underscores, so the
                           // slash of an option cannot be used. The row counts differ, which keeps
                           // the names unique.
                           return "Rows" + std::to_string(test.param.rows);
                         });

TEST_F(ZemRun, PrefixSearchListsTheMatchesInFileOrderThenAsksToPrint) {
  ScreenSession session(zem());
  search(session, "534");
  // The question comes after the listing, so once it shows, the rows above it can be read.
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_EQ(text(session, 2, 1, 80), std::string(80, ' '));
  EXPECT_EQ(text(session, 3, 1, 80),
            "Pre  Type    Covering CO        Address                         CO City         ");
  expect_colours(session, 3, 1, 80, light_cyan, blue);
  expect_colours(session, 2, 1, 80, light_cyan, black);
  EXPECT_EQ(text(session, 4, 1, 76), records[0]);
  // The other 534 is the fourth record of the file; the two between them take no row.
  EXPECT_EQ(text(session, 5, 1, 76), records[3]);
  expect_colours(session, 4, 1, 76, light_magenta, black);
  EXPECT_EQ(text(session, 6, 1, 80), std::string(80, ' '));
  EXPECT_EQ(text(session, 7, 1, 10), testing::print_question);
  expect_colours(session, 7, 1, 10, cyan, black);
  // The question is ten characters wide, so its answer starts in column 11.
  wait_for_cursor(session, 7, 11);
  session.send("n\r");
  quit(session);
}

// All keys run in one session, so each case also checks that the answer to the one before led back
// to the search prompt.
TEST_F(ZemRun, EveryKeyFormFindsItsRecords) {
  struct Case {
    const char* key;
    std::vector<int> matches;  // indices into records, in file order
  };
  const Case cases[] = {
      {"5XX", {0, 1, 3, 4}},                // first digit
      {"53X", {0, 1, 3, 4}},                // first two digits
      {"XX4", {0, 2, 3, 5}},                // third digit
      {"X34", {0, 2, 3, 5}},                // last two digits
      {"X37", {4}},          {"535", {1}},  // prefix
      {"bri", {1}},                         // city, upper-cased
      {"Dun", {3}},          {"5xx", {}},   // a lower-case x is no wildcard
      {"2E2", {}},                          // a prefix by value, compared as typed
  };
  ScreenSession session(zem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    search(session, c.key);
    if (c.matches.empty()) {
      ASSERT_TRUE(session.wait_for_text("Press ENTER.")) << session.screen().dump();
      // The message takes 40 columns before the key, so the length read is 40 plus the key's own
      // and ends exactly where the key does.
      EXPECT_EQ(text(session, 4, 1, 40 + static_cast<int>(std::string_view(c.key).size())),
                std::string("Match not found for prefix/city/switch: ") + c.key);
      wait_for_cursor(session, 5, 13);
      session.send("\r");
      continue;
    }
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    // After the loop, row is the blank row below the listing. With the four matches of 5XX the
    // records take rows 4 to 7, row 8 is blank and the question is on row 9.
    int row = 4;
    for (int index : c.matches) EXPECT_EQ(text(session, row++, 1, 76), records[static_cast<std::size_t>(index)]);
    EXPECT_EQ(text(session, row, 1, 80), std::string(80, ' '));
    EXPECT_EQ(text(session, row + 1, 1, 10), testing::print_question);
    wait_for_cursor(session, row + 1, 11);
    session.send("x\r");
  }
  quit(session);
}

TEST_F(ZemRun, SwitchSearchAsksForTheTypeAndItsPrintingReRunPrintsTheSameRecords) {
  testing::PtyPrinter printer;
  // Reading starts before the session, so the printer's end is already being drained when the
  // program writes to it.
  printer.start_reading();
  SessionOptions o = zem();
  // The printer has to be named before the session is made, because the session is started from
  // these options.
  o.environment = {{"ZEM_LPT1", printer.path()}};
  ScreenSession session(o);
  search(session, "ESS");
  // The type is asked for on row 4, where a prefix search has its first record, so this listing
  // starts on row 5 and its question is on row 8.
  wait_for_cursor(session, 4, 27);
  EXPECT_EQ(text(session, 4, 1, 26), "Switch type to search for:");
  expect_colours(session, 4, 1, 26, light_cyan, blue);
  session.send("DMS1\r");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_EQ(text(session, 4, 27, 4), "DMS1");
  EXPECT_EQ(text(session, 5, 1, 76), records[1]);
  EXPECT_EQ(text(session, 6, 1, 76), records[3]);
  wait_for_cursor(session, 8, 11);
  session.send("y\r");
  // Only the records go to the printer, without the column header: twice 76 characters and CR LF,
  // 156 bytes in all.
  const std::string printed = records[1] + "\r\n" + records[3] + "\r\n";
  EXPECT_EQ(printer.next_bytes(printed.size()), printed);
  // The re-run goes straight back to the search prompt.
  wait_for_cursor(session, 6, 70);
  // Checked only now that the search prompt is back and the printing pass is over; any earlier,
  // extra bytes such as a form feed could still be on their way.
  EXPECT_EQ(printer.received(), "");
  quit(session);
}

// The message has to name the type that was typed, not the key ESS that led to it.
TEST_F(ZemRun, SwitchSearchThatFindsNothingShowsTheTypedSwitchType) {
  ScreenSession session(zem());
  search(session, "ESS");
  wait_for_cursor(session, 4, 27);
  session.send("XYZW\r");
  ASSERT_TRUE(session.wait_for_text("Press ENTER.")) << session.screen().dump();
  // Row 4 still holds the question for the type, so the message is one row lower than after a
  // prefix search. The typed type starts in column 41 and is the part that blinks.
  EXPECT_EQ(text(session, 5, 1, 44), "Match not found for prefix/city/switch: XYZW");
  expect_colours(session, 5, 1, 40, light_cyan, black);
  EXPECT_TRUE(session.screen().cell(5, 41).blink);
  EXPECT_EQ(session.screen().cell(5, 41).foreground, cyan);
  // A word is no number: refused, and asked again.
  wait_for_cursor(session, 6, 13);
  session.send("word\r");
  ASSERT_TRUE(session.wait_for_text("Redo from start")) << session.screen().dump();
  EXPECT_EQ(text(session, 7, 1, 80), std::string(80, ' '));
  EXPECT_EQ(text(session, 8, 1, 15), "Redo from start");
  EXPECT_EQ(text(session, 9, 1, 12), "Press ENTER.");
  wait_for_cursor(session, 9, 13);
  session.send("\r");
  quit(session);
}

TEST_F(ZemRun, LongKeyInTheNotFoundMessageStartsOnTheNextRow) {
  ScreenSession session(zem());
  // The message takes 40 of the 80 columns, which leaves room for a key of 40. With 41 characters
  // the key moves to the next row as a whole instead of being split at the edge.
  const std::string key(41, 'k');
  search(session, key);
  ASSERT_TRUE(session.wait_for_text("Press ENTER.")) << session.screen().dump();
  EXPECT_EQ(text(session, 4, 1, 80), "Match not found for prefix/city/switch: " + std::string(40, ' '));
  EXPECT_EQ(text(session, 5, 1, 41), key);
  EXPECT_TRUE(session.screen().cell(5, 1).blink);
  EXPECT_EQ(text(session, 6, 1, 12), "Press ENTER.");
}

// The work area is rows 2 to 22, between the title and the status bar on row 23.
TEST_F(ZemRun, ListingThatFillsTheWorkAreaScrollsOnlyTheWorkArea) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(record("534", "5ESS", "OFFICE " + std::to_string(i), "CITY"));
  // Replaces the fixture's file before the session starts, so the first search already reads the
  // 40 records.
  dir.write("zem.dat", directory_file(many));
  ScreenSession session(zem({"/25"}));
  search(session, "534");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_EQ(text(session, 1, 1, 26), " 303/719 ZEM Finder [K4R] ");
  EXPECT_EQ(text(session, 23, 1, 29), " ZEM Finder 1.01 Beta 12/5/94");
  EXPECT_EQ(text(session, 24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(text(session, 22, 1, 10), testing::print_question);
  EXPECT_EQ(text(session, 21, 1, 80), std::string(80, ' '));
  EXPECT_EQ(text(session, 20, 1, 76), many.back());
  // The last record, index 39, is on row 20. Row 2 is 18 rows higher and so shows index 39 - 18 =
  // 21; the earlier ones and the column header have scrolled out.
  EXPECT_EQ(text(session, 2, 1, 76), many[21]);
  session.send("n\r");
  quit(session);
}

TEST_F(ZemRun, DirectoryFileChangedBetweenPassesIsReadAfresh) {
  ScreenSession session(zem());
  search(session, "734");
  ASSERT_TRUE(session.wait_for_text(testing::print_question));
  // Written while the question waits for its answer, between the first pass over the file and the
  // second.
  dir.write("zem.dat", directory_file({records[5], records[5]}));
  session.send("n\r");
  search(session, "734");
  // One match puts the question on row 6 and two put it on row 7. Waiting for the row, and not
  // just for the text, makes sure that the second listing is the one being read.
  ASSERT_TRUE(session.wait_until([](const VirtualTerminal& vt) {
    return vt.find(testing::print_question) == std::pair{7, 1};
  })) << session.screen().dump();
  EXPECT_EQ(text(session, 5, 1, 76), records[5]);
}

// Standard error elsewhere: the report's rows alone, with nothing of the
// explanation between them.
TEST_F(ZemRun, MissingDirectoryFileEndsTheFirstSearchEvenQuit) {
  // Without the file even QQQ ends in the error, so the key does not get to quit before the file
  // is needed.
  std::filesystem::remove(dir.path() / "zem.dat");
  SessionOptions with_error_elsewhere = zem();
  with_error_elsewhere.error = harness::Stream::pipe;
  ScreenSession session(with_error_elsewhere);
  search(session, "QQQ");
  ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
  EXPECT_EQ(text(session, 7, 1, 80), std::string(80, ' '));
  // The text stops before the address itself, which the test leaves open.
  EXPECT_EQ(text(session, 8, 1, 45), "File not found in module ZEM      at address ");
  EXPECT_EQ(text(session, 10, 1, 31), testing::return_to_system);
  const auto status = session.press_until_exit();
  ASSERT_TRUE(status);
  // The same number that --find gives for a file that is not there.
  EXPECT_EQ(status->code, 53);
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

struct QuitCase {
  const char* option;
};
void PrintTo(const QuitCase& c, std::ostream* out) { *out << "zem" << (*c.option ? " " : "") << c.option; }

class ZemQuit : public ZemRun, public ::testing::WithParamInterface<QuitCase> {};

// Found in 25 rows on a terminal that grows when asked, so the end needs no
// switch back and the final screen stays.
TEST_P(ZemQuit, EndsOnTheFinalScreenWithTheTerminalRestored) {
  SessionOptions o = zem({GetParam().option}, 25);
  // With this the terminal takes on the size the program asks for, so the run can use its own row
  // count although it started in 25.
  o.honour_resize_requests = true;
  ScreenSession session(o);
  quit(session);
  const VirtualTerminal& screen = session.screen();
  EXPECT_EQ(screen.text(4, 1, 36), testing::farewell);
  EXPECT_EQ(screen.text(5, 1, 17), "Origin: Dunmo BBS");
  EXPECT_EQ(screen.text(6, 1, 16), "Version 1.01beta");
  EXPECT_EQ(screen.text(7, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen.text(8, 1, 15), "Screen Reset...");
  // Nothing of the frame may be left above or below the farewell text.
  for (int row : {1, 2, 3, 9, 20, 25}) EXPECT_EQ(screen.text(row, 1, 80), std::string(80, ' ')) << row;
  EXPECT_EQ(screen.cell(4, 1).foreground, light_cyan);
  EXPECT_EQ(screen.cell(8, 1).foreground, light_magenta);
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
  EXPECT_TRUE(screen.autowrap());
  EXPECT_TRUE(screen.cursor().visible);
  // The row below "Screen Reset...", so what the shell prints next does not overwrite the final
  // screen.
  EXPECT_EQ(screen.cursor().row, 9);
  EXPECT_EQ(screen.cursor().column, 1);
}

TEST_F(ZemRun, QuitFoundIn50RowsSwitchesBackAndLeavesABlankScreen) {
  ScreenSession session(zem());
  quit(session);
  const VirtualTerminal& screen = session.screen();
  // Here the switch back clears the farewell text too, so rows 4 and 8, which hold text in the
  // test above, are blank and the cursor is at the top left.
  for (int row : {1, 4, 8, 25, 50}) EXPECT_EQ(screen.text(row, 1, 80), std::string(80, ' ')) << row;
  EXPECT_EQ(screen.cursor().row, 1);
  EXPECT_EQ(screen.cursor().column, 1);
  EXPECT_TRUE(screen.cursor().visible);
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

INSTANTIATE_TEST_SUITE_P(Rows, ZemQuit, ::testing::Values(QuitCase{""}, QuitCase{"/43"}, QuitCase{"/25"}),
                         [](const ::testing::TestParamInfo<QuitCase>& test) {
                           const std::string option = test.param.option;
                           // Drops the slash, which a test name may not hold: /43 becomes
                           // Option43. The empty option needs its own name, as substr(1) of an
                           // empty string throws.
                           return option.empty() ? std::string("NoOption") : "Option" + option.substr(1);
                         });

}  // namespace
}  // namespace zem
