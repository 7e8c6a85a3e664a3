// The terminal layer in a real pseudo-terminal: raw mode and its restore at
// every end, signals, crashes, the found row count and refused row counts.
// The probe program (tests/harness) runs the console on the terminal
// presenter without the rest of ZEM Finder.
#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"

namespace zem {
namespace {

using harness::Rgb;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::Stream;

// The tests run the probe program on an emulated terminal and compare what it leaves behind with
// what it found. probe() builds the options: the first argument picks the probe's mode, and the
// terminal has 50 rows unless a test asks for another count. A test that needs a pipe or a
// resizing terminal changes those options before it constructs the ScreenSession. Where a test
// sends signals, keys or resizes, it first waits for text that shows how far the program has got.
// The restore check follows wait_for_exit, because the terminal is put back only as the program
// ends.
SessionOptions probe(std::vector<std::string> arguments, int rows = 50) {
  SessionOptions options;
  options.program = HARNESS_PROBE;
  options.arguments = std::move(arguments);
  options.rows = rows;
  return options;
}

// The terminal as it was found, the cursor in the user's shape: never set,
// or xterm-256color's shape reset, a steady block.
void expect_restored(ScreenSession& session) {
  // The qualifier selects the shared check; without it this function would call itself.
  testing::expect_restored(session);
  const int style = session.screen().cursor().style;
  EXPECT_TRUE(style == -1 || style == 2) << style;
}

TEST(TerminalSession, RunsRawWithoutAutowrapAndRestoresAtTheEnd) {
  ScreenSession session(probe({"upg"}));
  ASSERT_TRUE(session.wait_for_text_at(1, 1, "Not available in beta.")) << session.screen().dump();
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const harness::VirtualTerminal& vt = session.screen();
  EXPECT_EQ(vt.cell(1, 1).foreground, Rgb::of(0xAAAAAA));
  EXPECT_EQ(vt.cell(1, 1).background, Rgb::of(0x000000));
  EXPECT_EQ(vt.cell(2, 1).background, Rgb::of(0x000000));
  std::string_view out = session.output();
  // ESC [ ? 7 l switches autowrap off. The order is taken from offsets in the raw output, since
  // the final screen cannot show when the mode changed.
  auto off = out.find("\x1b[?7l");
  ASSERT_NE(off, std::string_view::npos);
  EXPECT_LT(off, out.find("Not available")) << "autowrap is off while the program draws";
  expect_restored(session);
}

TEST(TerminalSession, RawModeWhileRunning) {
  ScreenSession session(probe({"wait"}));
  // The text shows that the program is already drawing; modes read earlier could still be those of
  // the start.
  ASSERT_TRUE(session.wait_for_text("waiting"));
  harness::TerminalModes raw = session.modes_now();
  harness::TerminalModes cooked = session.modes_at_start();
  EXPECT_NE(raw, cooked);
  // Only the OPOST bit may differ: OPOST|ONLCR at the start must read as ONLCR alone here.
  EXPECT_EQ(raw.output, cooked.output & ~static_cast<tcflag_t>(OPOST)) << "output processing off, the rest as it was";
  session.send("x\r");
  EXPECT_FALSE(session.wait_for_text("x", std::chrono::milliseconds(100))) << "no echo";
  // If the terminal still handled signal keys, this byte would become SIGINT and end the probe.
  session.send(harness::keys::ctrl_c);
  EXPECT_FALSE(session.wait_for_exit(std::chrono::milliseconds(100))) << "Ctrl-C is a key, not a signal";
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
}

TEST(TerminalSession, SignalsAndCrashesLeaveTheTerminalAsFound) {
  struct Case {
    const char* mode;
    int signal;  // sent from outside; 0 for a crash
    // The signal the wait status must report; it differs from the one sent only for the crash,
    // where 0 is sent and SIGSEGV is expected.
    int ends_by;
  };
  for (const Case& c : {Case{"wait", SIGTERM, SIGTERM}, Case{"wait", SIGHUP, SIGHUP}, Case{"wait", SIGINT, SIGINT},
                        Case{"wait", SIGQUIT, SIGQUIT}, Case{"crash", 0, SIGSEGV}}) {
    SCOPED_TRACE(c.mode + std::string(" ") + std::to_string(c.signal));
    ScreenSession session(probe({c.mode}));
    if (c.signal != 0) {
      // Output arrives in pieces, so the text alone is not enough: the cursor must also be visible
      // and a steady block before the signal goes out.
      ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& vt) {
        return vt.find("waiting") && vt.cursor().visible && vt.cursor().style == 2;
      })) << session.screen().dump();
      EXPECT_FALSE(session.screen().autowrap());
      session.kill(c.signal);
    }
    auto status = session.wait_for_exit();
    ASSERT_TRUE(status);
    // Restoring the terminal must not turn the death into an ordinary exit: the parent still has
    // to see the signal itself.
    EXPECT_TRUE(status->signalled) << *status;
    EXPECT_EQ(status->signal, c.ends_by);
    expect_restored(session);
  }
}

TEST(TerminalSession, WindowResizeRepaintsAtTheNextOperation) {
  ScreenSession session(probe({"winch"}));
  ASSERT_TRUE(session.wait_for_text_at(40, 1, "bottom"));
  // Shrinking the emulator drops its rows below 30; only a repaint brings row 40 back.
  session.resize(30, 80);
  // The emulator must really have been at 30 rows before it grows; otherwise row 40 was never lost
  // and finding it again would prove nothing.
  ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& vt) { return vt.rows() == 30 && vt.find("top"); }));
  session.resize(50, 80);
  EXPECT_TRUE(session.wait_for_text_at(40, 1, "bottom")) << session.screen().dump();
  EXPECT_TRUE(session.screen().find("top"));
  session.send("q");
  ASSERT_TRUE(session.wait_for_exit());
  expect_restored(session);
}

TEST(TerminalSession, TerminalOfAnyOtherSizeIsFoundAs25Rows) {
  struct Case {
    int rows;
    const char* found;
  };
  // 30 rows fall short of 43 and count as 25, and 24 rows count as 25 too; 43 and 50 are found as
  // they are.
  for (const Case& c : {Case{30, "rows 25"}, Case{43, "rows 43"}, Case{50, "rows 50"}, Case{24, "rows 25"}}) {
    ScreenSession session(probe({"rows"}, c.rows));
    ASSERT_TRUE(session.wait_for_exit());
    EXPECT_TRUE(session.screen().find(c.found)) << c.rows << "\n" << session.screen().dump();
  }
}

TEST(TerminalSession, TooFewRowsFailsWithAHintOnStandardError) {
  SessionOptions options = probe({"rows", "50"}, 30);
  // A pipe keeps the hint apart from the screen, so its text and its two line ends can be checked
  // exactly.
  options.error = Stream::pipe;
  ScreenSession session(options);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5) << "Illegal function call";
  // ESC [ 8 ; rows ; columns t asks the terminal to resize itself; this one stays at 30 rows, so
  // the program fails after asking.
  EXPECT_NE(session.output().find("\x1b[8;50;80t"), std::string::npos) << "the terminal was asked first, for rows";
  std::string hint = session.captured_error();
  EXPECT_NE(hint.find("/25"), std::string::npos) << hint;
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2) << hint;
  EXPECT_NE(session.output().find("\x1b[8;30;80t"), std::string::npos) << "the rows found, asked for again at the end";
  expect_restored(session);
}

TEST(TerminalSession, TerminalThatResizesOnRequestGetsTheRows) {
  SessionOptions options = probe({"rows", "50"}, 30);
  // The same request on the same 30 rows as in the test above, but now the emulator obeys it, so
  // the exit code is 0 instead of 5.
  options.honour_resize_requests = true;
  ScreenSession session(options);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // Searched in the raw output, because by now the screen has gone from 50 rows back to 30.
  EXPECT_NE(session.output().find("switched to 50"), std::string::npos);
  EXPECT_EQ(session.screen().rows(), 30) << "the end gives the terminal its first size back";
}

}  // namespace
}  // namespace zem
