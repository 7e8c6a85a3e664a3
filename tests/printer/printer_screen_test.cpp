// ZEM Finder itself printing a listing: the printer's bytes, and the report
// on the screen when the printer fails.
#include <gtest/gtest.h>

#include <string>

#include "harness/screen_session.h"
#include "test_printer.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;

// Runs the real program in a virtual terminal on a small directory file and follows a printed
// search from the keyboard to the printer. The fixture writes three records, two starting with 534
// and one with 535, and points one printer variable at a pty or a device that fails. A test waits
// for the search prompt, types a key and answers the print question. It then compares the
// printer's bytes, or the error report on the screen, and last the exit status. Waiting for each
// prompt before typing is what keeps the keys and the program in step.
const std::string first = "534  5ESS    SPRINGFIELD MAIN   1 MAIN ST                        SPRINGFIELD ";
const std::string other = "535  1AES    SHELBYVILLE DMS    9 OAK AVE                        SHELBYVILLE ";
// Longer than a printed line.
const std::string second = "534  4ESS    SPRINGFIELD WEST   742 EVERGREEN TERRACE AND SOME MORE  SPRINGFIELD ";

struct ZemPrinting : ::testing::Test {
  void SetUp() override {
    // A skip in `SetUp` keeps the test body from running, so no session is started without a
    // program.
    if (!harness::zem_binary()) GTEST_SKIP() << "ZEM_BINARY is not built yet";
    // The 535 record lies between the two matches, so printing a run of neighbouring records
    // instead of the matches would show.
    dir.write("zem.dat", first + "\r\n" + other + "\r\n" + second + "\r\n");
  }
  SessionOptions zem(std::vector<std::string> arguments, const char* variable, const std::string& printer) {
    SessionOptions options;
    options.arguments = std::move(arguments);
    options.directory = dir.path();
    // Both printer variables are listed as unset beside the one under test, so a value from the
    // surrounding environment does not choose the printer.
    options.environment = {{"ZEM_LPT1", std::nullopt}, {"ZEM_LPT2", std::nullopt}, {variable, printer}};
    return options;
  }
  // Keys typed before the search prompt waits are not meant for it.
  static void search(ScreenSession& session, std::string_view key) {
    // The prompt is recognised by a visible cursor at row 6, column 70, so a change of screen
    // layout has to be followed here. A failed ASSERT leaves only this function, not the test that
    // called it.
    ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& vt) {
      const harness::CursorState c = vt.cursor();
      return c.visible && c.row == 6 && c.column == 70;
    })) << session.screen().dump();
    session.send(key);
    session.send("\r");
  }
  // The closing prompt drops keys typed during its pause: keep pressing one.
  static std::optional<harness::ExitStatus> press_until_exit(ScreenSession& session) {
    // 50 tries of 200 ms give the program about 10 seconds; after that the empty result makes the
    // caller's ASSERT fail.
    for (int i = 0; i < 50; ++i) {
      session.send(" ");
      if (auto status = session.wait_for_exit(std::chrono::milliseconds(200))) return status;
    }
    return std::nullopt;
  }
  harness::TempDirectory dir;
};

TEST_F(ZemPrinting, PrintingReRunSendsEveryMatchAsOneLine) {
  testing::PtyPrinter printer;
  printer.start_reading();
  ScreenSession session(zem({}, "ZEM_LPT1", printer.path()));
  search(session, "534");
  ASSERT_TRUE(session.wait_for_text("Print? Y/N")) << session.screen().dump();
  session.send("y\r");
  // The long record is cut after 80 characters and its rest goes on a line of its own; the 535
  // record is not expected at all.
  const std::string printed = first + "\r\n" + second.substr(0, 80) + "\r\n" + second.substr(80) + "\r\n";
  // Takes exactly the expected bytes, so that `received()` at the end shows only what came in
  // addition.
  EXPECT_EQ(printer.next_bytes(printed.size()), printed);
  // No record matches this key, and the program then ends by itself with status 0.
  search(session, "QQQ");
  const auto status = session.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(printer.received(), "") << "nothing but the matching records";
}

TEST_F(ZemPrinting, FailingPrinterEndsTheProgramWithItsReport) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* variable;
    std::string printer;
    const char* report;
    int status;
  };
  // The argument LPT2 makes the program print to the second printer, so that row sets ZEM_LPT2.
  // The numbers are the exit statuses of the two errors.
  const Case cases[] = {
      {"LPT2 with no second printer", {"LPT2"}, "ZEM_LPT2", "/nonexistent/lp1", "Device unavailable", 68},
      {"out of paper", {}, "ZEM_LPT1", "/dev/full", "Out of paper", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenSession session(zem(c.arguments, c.variable, c.printer));
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text("Print? Y/N")) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(session.wait_for_text("Hit any key to return to system")) << session.screen().dump();
    // The comparison stops before the address itself, so the test does not depend on its value.
    EXPECT_TRUE(session.screen().find(std::string(c.report) + " in module ZEM      at address "))
        << session.screen().dump();
    EXPECT_TRUE(session.screen().find(first)) << "the record is on the screen before the echo";
    const auto status = press_until_exit(session);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.status);
  }
}

}  // namespace
}  // namespace zem
