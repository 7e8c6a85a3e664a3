// ZEM Finder itself on a terminal and on redirected output: what the user
// sees, the exit status and the terminal left behind.
#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>

#include "harness/memory_limits.h"
#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using harness::Rgb;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::Stream;

constexpr std::string_view prompt = testing::search_prompt;

struct Zem : testing::ScreenTest {
  Zem() : ScreenTest("534  5ESS  CO 1  1 Main St                           SPRINGFIELD \r\n") {}
};

TEST_F(Zem, UpgradeNoticeInWhiteOnBlack) {
  ScreenSession session(zem({"/UPG"}));
  ASSERT_TRUE(session.wait_for_text_at(1, 1, "Not available in beta.")) << session.screen().dump();
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 0);
  const harness::VirtualTerminal& vt = session.screen();
  for (int column = 1; column <= 22; ++column) {
    EXPECT_EQ(vt.cell(1, column).foreground, Rgb::of(0xAAAAAA)) << column;
    EXPECT_EQ(vt.cell(1, column).background, Rgb::of(0x000000)) << column;
  }
  EXPECT_EQ(vt.row_text(2), std::string(80, ' '));
  testing::expect_restored(session);
}

TEST_F(Zem, UpgradeNoticeToAPipeIsPlainText) {
  SessionOptions options = zem({"/UPG"});
  options.output = Stream::pipe;
  ScreenSession session(options);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(session.captured_output(), "Not available in beta.\n");
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "nothing reaches the terminal on the input side";
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

TEST_F(Zem, TerminalOf30RowsIsFoundAs25) {
  ScreenSession session(zem({"/25"}, 30));
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  const harness::VirtualTerminal& vt = session.screen();
  EXPECT_TRUE(vt.find(" 303/719 ZEM Finder [K4R] ")) << vt.dump();
  EXPECT_EQ(vt.text(23, 1, 16), " ZEM Finder 1.01") << "the status bar of the 25-row frame\n" << vt.dump();
  for (int row = 26; row <= 30; ++row) EXPECT_EQ(vt.row_text(row), std::string(80, ' ')) << row;
  EXPECT_EQ(session.output().find("\x1b[8;"), std::string::npos) << "no resize asked for 25 rows";
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
  testing::expect_restored(session);
}

TEST_F(Zem, SignalsAtThePromptRestoreTheTerminal) {
  for (int signal : {SIGTERM, SIGHUP}) {
    ScreenSession session(zem({}));
    ASSERT_TRUE(session.wait_until(testing::at_search_prompt)) << session.screen().dump();
    EXPECT_FALSE(session.screen().autowrap());
    session.kill(signal);
    auto status = session.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled) << *status;
    EXPECT_EQ(status->signal, signal);
    testing::expect_restored(session);
    EXPECT_EQ(session.screen().cursor().style, -1) << "overwrite mode shows the user's own cursor: no shape is sent";
  }
}

// With no row option the program takes the rows the terminal has; LPT2
// names a printer, not a row mode.
TEST_F(Zem, WithoutARowOptionTheLargestModeThatFitsIsUsed) {
  struct Case {
    int rows;
    int status_bar_row;
    std::vector<std::string> arguments;
  };
  for (const Case& c : {Case{24, 23, {}}, Case{30, 23, {}}, Case{49, 38, {}}, Case{50, 48, {}}, Case{24, 23, {"lpt2"}},
                        Case{49, 38, {"/LPT2"}}}) {
    ScreenSession session(zem(c.arguments, c.rows));
    ASSERT_TRUE(session.wait_for_text(prompt)) << c.rows << " rows\n" << session.screen().dump();
    ASSERT_TRUE(session.wait_for_text_at(c.status_bar_row, 2, testing::status_bar_title)) << c.rows << " rows\n"
                                                                                          << session.screen().dump();
    session.kill(SIGTERM);
    ASSERT_TRUE(session.wait_for_exit());
    testing::expect_restored(session);
  }
}

// /50 and /43 are strict: the report, and a hint the user reads while the
// closing prompt waits: on standard error when that is not the screen, else
// on the screen below the report.
TEST_F(Zem, RowModeTheTerminalCannotShowGivesTheReportAndAHint) {
  for (bool error_elsewhere : {true, false}) {
    SessionOptions options = zem({"/50"}, 24);
    if (error_elsewhere) options.error = Stream::pipe;
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_for_text("Illegal function call in module ZEM      at address "))
        << session.screen().dump();
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system));
    EXPECT_TRUE(session.running()) << "the closing prompt waits for a key";
    if (error_elsewhere) {
      std::string hint = session.captured_error();
      EXPECT_NE(hint.find("/25"), std::string::npos) << hint;
      EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2) << hint;
      EXPECT_FALSE(session.screen().find("zem: start without")) << "not on the screen as well";
    } else {
      EXPECT_TRUE(session.screen().find("zem: start without a row option")) << session.screen().dump();
    }
    // Keys typed during the prompt's pause are discarded: type until one counts.
    const auto status = session.press_until_exit("k");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 5);
    testing::expect_restored(session);
  }
}

// Only a row option the terminal lacks the rows for asks it to grow.
TEST_F(Zem, TerminalThatFollowsTheResizeRequestRunsIn50Rows) {
  SessionOptions options = zem({"/50"}, 30);
  options.honour_resize_requests = true;
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  EXPECT_EQ(session.screen().rows(), 50);
  EXPECT_EQ(session.screen().text(48, 1, 16), " ZEM Finder 1.01") << session.screen().dump();
  testing::quit(session);
  EXPECT_EQ(session.screen().rows(), 30) << "the end gives the terminal its first size back";
  testing::expect_restored(session);
}

TEST_F(Zem, ASignalEndGivesTheSizeBackToo) {
  SessionOptions options = zem({"/50"}, 30);
  options.honour_resize_requests = true;
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  ASSERT_EQ(session.screen().rows(), 50);
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
  EXPECT_EQ(session.screen().rows(), 30) << "a signal end gives the size back too";
  testing::expect_restored(session);
}

TEST_F(Zem, ResizeWhileThePromptWaitsRepaintsAtOnce) {
  ScreenSession session(zem({}));
  ASSERT_TRUE(session.wait_for_text_at(48, 2, testing::status_bar_title)) << session.screen().dump();
  // Shrinking loses the lower rows; growing back shows them only if the
  // program draws them again.
  session.resize(30, 80);
  session.resize(50, 80);
  // Each resize repaints; wait for the one after the last.
  ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& vt) {
    return vt.text(48, 2, 20) == testing::status_bar_title && vt.text(6, 1, static_cast<int>(prompt.size())) == prompt;
  })) << session.screen().dump();
  testing::quit(session);
}

// A terminal that cannot address its cursor (TERM=dumb, an editor's shell
// buffer) gets the text as a redirected output does, and keeps its own line
// editing: the program reads whole lines.
TEST_F(Zem, TerminalThatCannotAddressItsCursorGetsPlainText) {
  SessionOptions options = zem({});
  options.environment.emplace_back("TERM", "dumb");
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text("Prefix to search on")) << session.screen().dump();
  session.send("534\r");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_NE(session.output().find("534  5ESS  CO 1"), std::string::npos);
  // The terminal's echo shows the typed line; the program does not repeat it.
  EXPECT_NE(session.output().find("switches: 534\r\n"), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find("534\r\n534"), std::string::npos) << session.output();
  // The terminal's own line editing and echo, without the signal keys.
  const harness::TerminalModes running = session.modes_now();
  EXPECT_TRUE((running.local & ICANON) != 0 && (running.local & ECHO) != 0) << running;
  EXPECT_EQ(running.local & ISIG, 0u) << running;
  session.send("N\r");
  session.send("QQQ\r");
  auto status = session.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << *status;
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "no escape sequence at all";
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

// Every allocation of the start-up may fail, terminfo's too: under an
// address-space limit stepped 16 KiB at a time, from where the program
// cannot be loaded to where it runs (here to a break at its first prompt),
// each run ends by a loader that fails (127), "Out of memory" (7) or
// normally, with the terminal as it was found; never by a crash.
TEST_F(Zem, StartUpUnderEveryMemoryLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than these limits leave";
#else
  const auto runs = harness::runs_over_memory_limits(zem({}), "\x03", 0);
  EXPECT_EQ(harness::unclean_runs(runs, {127, 7, 0}), "");
  EXPECT_TRUE(harness::some_run_ended_with(runs, 7)) << "no limit between the loader's and the run's";
#endif
}

}  // namespace
}  // namespace zem
