// The harness itself: the emulator's reading of a byte stream, and the
// session's pty, streams, environment, resizes and end, with a probe program.
#include <gtest/gtest.h>

#include <csignal>

#include "harness/screen_session.h"
#include "support/temp_folder.h"

namespace zem::harness {
namespace {

TEST(VirtualTerminal, ReadsCellsColoursAndText) {
  VirtualTerminal vt(25, 80);
  // Row 2, column 3 gets the A in direct colour 170, 85, 0, which is AA5500, on palette entry 21.
  // The reset comes before the three UTF-8 bytes of U+2591, so the shade at column 4 is plain and
  // the cursor ends at column 5.
  vt.feed("\x1b[2;3H\x1b[38;2;170;85;0;48;5;21;5mA\x1b[0m\xe2\x96\x91");
  ScreenCell a = vt.cell(2, 3);
  EXPECT_EQ(a.character, U'A');
  EXPECT_EQ(a.foreground, Rgb::of(0xAA5500));
  EXPECT_EQ(a.background_index, 21);
  // Entry 21 lies in the 6x6x6 colour cube that starts at 16: 21 - 16 = 5 is no red, no green and
  // full blue.
  EXPECT_EQ(a.background, Rgb::of(0x0000FF));
  EXPECT_TRUE(a.blink);
  ScreenCell shade = vt.cell(2, 4);
  EXPECT_EQ(shade.character, U'\u2591');
  EXPECT_FALSE(shade.blink);
  EXPECT_TRUE(shade.default_foreground);
  EXPECT_EQ(vt.cell(1, 1).character, U' ') << "an empty cell reads as a space";
  EXPECT_EQ(vt.text(2, 3, 2), "A\u2591");
  EXPECT_EQ(vt.find("A\u2591"), (std::pair{2, 3}));
  EXPECT_EQ(vt.cursor().row, 2);
  EXPECT_EQ(vt.cursor().column, 5);
  EXPECT_TRUE(vt.pen_is_default());
}

TEST(VirtualTerminal, FollowsModesAcrossSplitSequences) {
  VirtualTerminal vt(25, 80);
  EXPECT_TRUE(vt.autowrap()) << "a terminal starts with autowrap on";
  // The sequence breaks off after its question mark, so the parser has to carry its state into the
  // next feed. The next feed in turn ends just before the final letter of the cursor style.
  vt.feed("\x1b[?");
  vt.feed("7l\x1b[?25l\x1b[4 ");
  EXPECT_FALSE(vt.autowrap());
  EXPECT_FALSE(vt.cursor().visible);
  // The q completes the style sequence begun in the feed before, and only then does style 4 apply;
  // the BEL after it is counted as a bell and not taken as part of the sequence.
  vt.feed("q\a");
  EXPECT_EQ(vt.cursor().style, 4);
  EXPECT_EQ(vt.bells(), 1);
  vt.feed("\x1b[0 q\x1b[?25h\x1b[?7h");
  EXPECT_TRUE(vt.autowrap());
  EXPECT_TRUE(vt.cursor().visible);
  EXPECT_EQ(vt.cursor().style, 0);
}

TEST(VirtualTerminal, FollowsScreenModesAndTitles) {
  VirtualTerminal vt(25, 80);
  EXPECT_FALSE(vt.alternate_screen());
  EXPECT_EQ(vt.title(), "");
  // Both titles end with BEL, which closes the string here. Code 2 sets the window title and code
  // 1 the icon name, so neither may overwrite the other.
  vt.feed("\x1b[?1049h\x1b[?5h\x1b[?1000h\x1b]2;a title\a\x1b]1;an icon\a");
  EXPECT_TRUE(vt.alternate_screen());
  EXPECT_TRUE(vt.reverse_video());
  EXPECT_NE(vt.mouse_mode(), 0);
  EXPECT_EQ(vt.title(), "a title");
  EXPECT_EQ(vt.icon_name(), "an icon");
  vt.feed("\x1b[?1049l\x1b[?5l\x1b[?1000l");
  EXPECT_FALSE(vt.alternate_screen());
  EXPECT_FALSE(vt.reverse_video());
  EXPECT_EQ(vt.mouse_mode(), 0);
}

TEST(VirtualTerminal, AShrinkDropsTheScrollingRegion) {
  // As xterm does; libvterm alone would scroll a region below its last row.
  VirtualTerminal vt(50, 80);
  // The region covers rows 20 to 47, all below the 10 rows that remain after the resize. The x at
  // row 30, column 5 leaves the cursor at column 6.
  vt.feed("\x1b[20;47r\x1b[30;5Hx");
  vt.resize(10, 40);
  // Row 30 no longer exists, so the cursor is held on the last row while its column stays.
  EXPECT_EQ(vt.cursor().row, 10);
  EXPECT_EQ(vt.cursor().column, 6);
  // The line feed on the last row scrolls the whole screen.
  vt.feed("\x1b[9Ha\nb\nc");
  // A bare line feed keeps the column. The a goes to row 9, column 1, and the b to row 10, column
  // 2, beside the x that the shrink left there. The next line feed scrolls all rows up by one, and
  // the c lands on row 10, column 3.
  EXPECT_EQ(vt.row_text(8).substr(0, 1), "a") << vt.dump();
  EXPECT_EQ(vt.row_text(9).substr(0, 5), " b  x") << vt.dump();
  EXPECT_EQ(vt.row_text(10).substr(0, 3), "  c") << vt.dump();
  // Not inside a character: the glyph split around the resize stays whole.
  vt.feed("\x1b[1H\xe2\x86");
  vt.resize(10, 50);
  vt.feed("\x90");
  EXPECT_EQ(vt.text(1, 1, 1), "\xe2\x86\x90");
}

TEST(VirtualTerminal, AShrinkKeepsTheCursorOnTheScreen) {
  // libvterm alone moves the cursor above the first row here, and the next
  // character writes outside its grid.
  VirtualTerminal vt(50, 80);
  vt.feed("\x1b[50Hbottom\x1b[1;1H");
  vt.resize(26, 80);
  EXPECT_EQ(vt.cursor().row, 1);
  // Neither erase moves the cursor: x leaves it at column 2, the line and then the screen are
  // cleared, and y must appear at column 2.
  vt.feed("x\x1b[K\x1b[2J");
  vt.feed("y");
  EXPECT_EQ(vt.text(1, 2, 1), "y");
}

TEST(VirtualTerminal, ADoubleWidthCharacterFitsNowhereAndBreaksNothing) {
  VirtualTerminal vt(50, 80);
  vt.resize(1, 1);
  vt.feed("\xe4\xb8\x80x\xe4\xb8\x80");  // one CJK ideograph, two columns wide
  EXPECT_EQ(vt.columns(), 1);
  vt.resize(2, 3);
  // After ab only one of the three columns is left, too few for the ideograph, and the two letters
  // must survive the attempt to place it.
  vt.feed("\x1b[1;1Hab\xe4\xb8\x80");
  EXPECT_EQ(vt.text(1, 1, 2), "ab");
}

TEST(VirtualTerminal, ResizeRequestTakesEffectWhereItStands) {
  VirtualTerminal vt(25, 80);
  std::vector<std::pair<int, int>> requests;
  // The handler runs while feed() is still working through its bytes, so the resize happens inside
  // the parser's own call.
  vt.on_resize_request = [&](int rows, int columns) {
    requests.emplace_back(rows, columns);
    vt.resize(rows, columns);
  };
  vt.feed("\x1b[8;50");
  // Were the resize put off until the feed had ended, row 50 would be clamped to the old 25 rows
  // and the Z would land there.
  vt.feed(";80t\x1b[50;1HZ");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::pair{50, 80}));
  EXPECT_EQ(vt.rows(), 50);
  EXPECT_EQ(vt.cell(50, 1).character, U'Z') << "the bytes after the request see the new size";
}

// Builds the options for a run of the probe program, whose first argument picks its behaviour.
// Tests adjust the returned options before they construct the session from them.
struct Probe : ::testing::Test {
  static SessionOptions probe(std::vector<std::string> arguments) {
    SessionOptions options;
    options.program = HARNESS_PROBE;
    options.arguments = std::move(arguments);
    return options;
  }
};

TEST_F(Probe, RunsInThePtyWithTheDefaultTerminalEnvironment) {
  testing::TempFolder dir;
  SessionOptions options = probe({"plain"});
  options.directory = dir.path();
  options.environment = {{"EXTRA", "yes"}, {"LC_ALL", "C"}};
  options.error = Stream::pipe;
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text_at(1, 1, "hello from the probe")) << session.screen().dump();
  // This text comes after the environment, folder and stream lines, so once it is on the screen
  // those can be looked up without waiting.
  ASSERT_TRUE(session.wait_for_text("coloured"));
  const VirtualTerminal& vt = session.screen();
  EXPECT_TRUE(vt.find("TERM=xterm-256color COLORTERM=truecolor LANG=C.UTF-8 LC_ALL=C EXTRA=yes")) << vt.dump();
  // The probe prints getcwd(), which has symbolic links resolved, so the expected path must be
  // resolved too.
  EXPECT_TRUE(vt.find("cwd=" + std::filesystem::canonical(dir.path()).string())) << vt.dump();
  EXPECT_TRUE(vt.find("tty in=1 out=1"));
  auto [row, column] = *vt.find("coloured");
  EXPECT_EQ(vt.cell(row, column).foreground, Rgb::of(0x010203));
  // The probe sets palette entry 196: 196 - 16 = 180 = 5 x 36, full red alone.
  EXPECT_EQ(vt.cell(row, column).background, Rgb::of(0xFF0000));
  EXPECT_TRUE(vt.cell(row, column).blink);
  EXPECT_EQ(vt.bells(), 1);
  EXPECT_NE(session.output().find('\a'), std::string::npos);

  session.send("abc");
  session.send(keys::enter);
  ASSERT_TRUE(session.wait_for_text("got:abc")) << session.screen().dump();
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(session.captured_error(), "to stderr\n");
  // The plain probe leaves the terminal's modes alone, so they must read the same after its exit.
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
}

TEST_F(Probe, RedirectsStandardStreams) {
  testing::TempFolder dir;
  struct Case {
    Stream input, output;
    const char* kinds;
  };
  for (const Case& c :
       {Case{Stream::pipe, Stream::terminal, "tty in=0 out=1"}, Case{Stream::terminal, Stream::pipe, "tty in=1 out=0"},
        Case{Stream::pipe, Stream::file, "tty in=0 out=0"}}) {
    SessionOptions options = probe({"plain"});
    options.input = c.input;
    options.input_bytes = "from a pipe\n";
    options.output = c.output;
    options.output_file = dir.path() / "out.txt";
    ScreenSession session(options);
    // The probe reads one line in either case: a piped input gets it from input_bytes, a terminal
    // needs it typed, with the carriage return that ends a line in cooked mode.
    if (c.input == Stream::terminal) session.send("typed\r");
    auto status = session.wait_for_exit();
    ASSERT_TRUE(status) << c.kinds;
    std::string text = c.output == Stream::terminal ? session.screen().dump() : session.captured_output();
    EXPECT_NE(text.find(c.kinds), std::string::npos) << text;
    EXPECT_NE(text.find(c.input == Stream::pipe ? "got:from a pipe" : "got:typed"), std::string::npos) << text;
    if (c.output != Stream::terminal) {
      EXPECT_EQ(session.screen().find("hello"), std::nullopt) << "the output went elsewhere";
    }
  }
}

// The stream options do what they say to the program: a closed descriptor is
// closed, a non-blocking output does not block, a gone reader fails writes.
TEST_F(Probe, StreamOptionsReachTheProgram) {
  struct Case {
    Stream input, output, error;
    bool nonblocking, reader_gone;
    const char* kinds;
  };
  for (const Case& c : {Case{Stream::closed, Stream::terminal, Stream::terminal, false, false, "fds c b b"},
                        Case{Stream::terminal, Stream::closed, Stream::closed, false, false, "fds b c c"},
                        Case{Stream::terminal, Stream::pipe, Stream::terminal, true, false, "fds b n b"},
                        Case{Stream::terminal, Stream::pipe, Stream::terminal, false, true, "fds b b b"}}) {
    SessionOptions options = probe({"streams"});
    options.input = c.input;
    options.output = c.output;
    options.error = c.error;
    options.nonblocking_output = c.nonblocking;
    options.output_reader_gone = c.reader_gone;
    ScreenSession session(options);
    // The probe writes the kinds to /dev/tty, so they reach the screen even when its standard
    // output is closed or a pipe.
    ASSERT_TRUE(session.wait_for_text(c.kinds)) << c.kinds << "\n" << session.screen().dump();
    auto status = session.wait_for_exit();
    ASSERT_TRUE(status) << c.kinds;
    if (c.reader_gone) {
      // Nobody reads the pipe: the line kills the probe with SIGPIPE.
      EXPECT_TRUE(status->signalled && status->signal == SIGPIPE) << *status;
    } else {
      // With standard output closed the probe's last write merely fails with an error; no signal
      // is raised and it exits normally.
      EXPECT_FALSE(status->signalled) << *status;
    }
  }
}

TEST_F(Probe, HonoursResizeRequestsOnlyWhenAsked) {
  for (bool honour : {false, true}) {
    SessionOptions options = probe({"ask-size", "40", "100"});
    options.honour_resize_requests = honour;
    ScreenSession session(options);
    // When the request is not honoured, no SIGWINCH comes and the probe polls 200 times for 10 ms,
    // so this wait has to outlast about two seconds.
    ASSERT_TRUE(session.wait_for_exit());
    if (honour) {
      EXPECT_TRUE(session.screen().find("size 40x100 after SIGWINCH")) << session.screen().dump();
      EXPECT_EQ(session.screen().rows(), 40);
      EXPECT_EQ(session.screen().columns(), 100);
    } else {
      EXPECT_TRUE(session.screen().find("size 50x80")) << session.screen().dump();
    }
  }
}

TEST_F(Probe, ResizeSendsTheWindowChange) {
  ScreenSession session(probe({"ask-size", "40", "100"}));
  // The probe installs its SIGWINCH handler before it writes the request. Seeing the request in
  // the output therefore proves that the handler is in place; an earlier resize could be missed.
  ASSERT_TRUE(session.wait_until(
      [&](const VirtualTerminal&) { return session.output().find("\x1b[8;40;100t") != std::string::npos; }));
  session.resize(30, 90);
  ASSERT_TRUE(session.wait_for_exit());
  EXPECT_TRUE(session.screen().find("size 30x90 after SIGWINCH")) << session.screen().dump();
}

TEST_F(Probe, SeesModesLeftBehindByAKilledProgram) {
  ScreenSession session(probe({"wait"}));
  ASSERT_TRUE(session.wait_for_text("waiting"));
  // SIGKILL cannot be caught, so the probe gets no chance to restore the terminal.
  session.kill(SIGKILL);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signalled);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_NE(session.modes_now(), session.modes_at_start()) << "nothing could restore the raw mode";
  EXPECT_FALSE(session.screen().autowrap());
}

TEST_F(Probe, HangUpEndsTheProgramAndDropsLaterKeys) {
  ScreenSession session(probe({"wait"}));
  ASSERT_TRUE(session.wait_for_text("waiting"));
  // The keys and the resize that follow must be harmless on a terminal that is already gone.
  session.hang_up();
  session.send("dropped");
  session.resize(30, 90);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signalled) << *status;
  EXPECT_EQ(status->signal, SIGHUP);
  EXPECT_GT(status->cpu_time.count(), 0);
  // The upper bound catches a program that spins on its dead terminal instead of ending.
  EXPECT_LT(status->cpu_time, std::chrono::seconds(5));
}

TEST_F(Probe, KeysToAnEndedProgramAreDropped) {
  ScreenSession session(probe({"upg"}));
  // The exit must come first, so that the send below has no reader and would block for good if it
  // waited for room.
  ASSERT_TRUE(session.wait_for_exit());
  // More than the pty can hold: nobody reads it any more.
  session.send(std::string(1 << 20, 'k'));
}

TEST_F(Probe, WaitGivesUpAtTheTimeout) {
  ScreenSession session(probe({"wait"}));
  // The probe shows only its one word and reads until its input ends, so both waits must run out,
  // and giving up must leave the program running.
  EXPECT_FALSE(session.wait_for_text("never shown", std::chrono::milliseconds(100)));
  EXPECT_FALSE(session.wait_for_exit(std::chrono::milliseconds(50)));
  EXPECT_TRUE(session.running());
}

}  // namespace
}  // namespace zem::harness
