// Line entry on the real program's terminal: what the user sees at the search
// prompt, "Press ENTER." and "Print? Y/N", read back through the emulator.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem::harness {
namespace {

// Two records; 202 matches the first by its prefix.
constexpr std::string_view directory =
    "202  4ESS    THREMANLEY CENTRAL 4016 MAVVALE LN                 BOULDERMERE \r\n"
    "203  1AES    ZORLBY MAIN        4765 IRVITON BLVD               SKELEHOLM   \r\n";

constexpr Rgb light_magenta = Rgb::of(0xFF55FF);
constexpr Rgb magenta = Rgb::of(0xAA00AA);

struct LineEntryScreen : testing::ScreenTest {
  LineEntryScreen() : ScreenTest(directory) {}
  void SetUp() override {
    ScreenTest::SetUp();
    if (IsSkipped()) return;
    SessionOptions options = zem();
    // The user's own cursor is an underline: overwrite mode shows it.
    options.shown_before = "\x1b[4 q";
    session.emplace(options);
    ASSERT_TRUE(session->wait_for_text("Prefix to search on")) << session->screen().dump();
    ASSERT_TRUE(at_prompt());
  }
  // The search prompt waits at row 6, column 70 with the cursor shown.
  bool at_prompt() {
    return session->wait_until([](const VirtualTerminal& vt) { return testing::cursor_shown_at(vt, 6, 70); });
  }
  bool cursor_at(int row, int column, int style) {
    return session->wait_until([&](const VirtualTerminal& vt) {
      return testing::cursor_shown_at(vt, row, column) && vt.cursor().style == style;
    });
  }
  std::string dump() { return session->screen().dump(); }
  std::optional<ScreenSession> session;
};

constexpr int underline = 4;  // the user's cursor, shown in overwrite mode
constexpr int block = 2;      // insert mode's

TEST_F(LineEntryScreen, EditingAtTheSearchPrompt) {
  session->send("abc");
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "abc")) << dump();
  ScreenCell a = session->screen().cell(6, 70);
  EXPECT_EQ(a.foreground, light_magenta);
  EXPECT_EQ(a.background, magenta);
  EXPECT_TRUE(cursor_at(6, 73, underline)) << dump();

  // Overwrite, insert with its block cursor, Home and Del.
  session->send(std::string(keys::left) + std::string(keys::left) + "Y");
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "aYc")) << dump();
  session->send(std::string(keys::insert) + "X");
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "aYXc")) << dump();
  EXPECT_TRUE(cursor_at(6, 73, block)) << dump();
  session->send(std::string(keys::home) + std::string(keys::del));
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "YXc ")) << dump();
  EXPECT_TRUE(cursor_at(6, 70, underline)) << "Home switched insert off\n" << dump();
  session->send(std::string(keys::end) + std::string(keys::backspace));
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "YX  ")) << dump();

  // A beep-only key: a BEL, nothing else.
  int bells = session->screen().bells();
  session->send(keys::up);
  EXPECT_TRUE(session->wait_until([&](const VirtualTerminal& vt) { return vt.bells() == bells + 1; })) << dump();

  // A lone Esc clears the line once its wait is over.
  session->send(keys::escape);
  ASSERT_TRUE(session->wait_for_text_at(6, 70, "   ")) << dump();
  EXPECT_TRUE(cursor_at(6, 70, underline));

  // A character typed as UTF-8 is its code page 437 byte, shown as its glyph.
  session->send(
      "\xc3\xa9"
      "1");
  ASSERT_TRUE(session->wait_for_text_at(6, 70,
                                        "\xc3\xa9"
                                        "1"))
      << dump();
  session->send(keys::enter);
  ASSERT_TRUE(
      session->wait_for_text("Match not found for prefix/city/switch: \xc3\xa9"
                             "1"))
      << dump();
}

TEST_F(LineEntryScreen, ALongKeyWrapsOntoTheNextRow) {
  session->send("ABCDEFGHIJKLMNO");
  ASSERT_TRUE(session->wait_for_text_at(7, 1, "LMNO")) << dump();
  EXPECT_EQ(session->screen().text(6, 70, 11), "ABCDEFGHIJK");
  EXPECT_TRUE(cursor_at(7, 5, underline));
  // Back over the row's start to the last column of the row above.
  for (int i = 0; i < 5; ++i) session->send(keys::left);
  EXPECT_TRUE(cursor_at(6, 80, underline)) << dump();
  session->send(std::string(keys::ctrl_end));
  ASSERT_TRUE(session->wait_for_text_at(6, 80, " ")) << dump();
  EXPECT_EQ(session->screen().text(7, 1, 4), "    ");
}

TEST_F(LineEntryScreen, ARefusedNumberIsAskedAgain) {
  session->send("999\r");
  ASSERT_TRUE(session->wait_for_text("Press ENTER.")) << dump();
  session->send("word\r");
  ASSERT_TRUE(session->wait_for_text("Redo from start")) << dump();
  auto entry = session->screen().find("Press ENTER.word");
  ASSERT_TRUE(entry) << dump();
  auto [row, column] = *entry;
  EXPECT_EQ(column, 1);
  EXPECT_EQ(session->screen().row_text(row + 1), std::string(80, ' '));
  EXPECT_EQ(session->screen().text(row + 2, 1, 15), "Redo from start");
  EXPECT_TRUE(session->wait_for_text_at(row + 3, 1, "Press ENTER.")) << dump();
  EXPECT_TRUE(cursor_at(row + 3, 13, underline)) << dump();
  session->send("1 2 3\r");
  EXPECT_TRUE(at_prompt()) << dump();
}

TEST_F(LineEntryScreen, CtrlTShowsTheKeyLabelLine) {
  session->send("\x14");
  ASSERT_TRUE(session->wait_for_text_at(50, 1, "1       2       3       4")) << dump();
  EXPECT_TRUE(session->wait_for_text_at(50, 73, "10")) << dump();
  session->send("\x14");
  EXPECT_TRUE(session->wait_until([](const VirtualTerminal& vt) { return vt.row_text(50) == std::string(80, ' '); }))
      << dump();
}

TEST_F(LineEntryScreen, BreakAtThePrintQuestion) {
  session->send("202\r");
  ASSERT_TRUE(session->wait_for_text(testing::print_question)) << dump();
  session->send("y");
  ASSERT_TRUE(session->wait_for_text("Print? Y/Ny")) << dump();
  session->send(keys::ctrl_c);
  ASSERT_TRUE(session->wait_for_text("Print? Y/Ny*Break*")) << dump();
  auto [row, column] = *session->screen().find("Print? Y/Ny*Break*");
  EXPECT_EQ(column, 1);
  // Readable whatever the entry's colours: light grey on black.
  for (int at = column + 11; at < column + 18; ++at) {
    EXPECT_EQ(session->screen().cell(row, at).foreground, Rgb::of(0xAAAAAA)) << at;
    EXPECT_EQ(session->screen().cell(row, at).background, Rgb::of(0x000000)) << at;
  }
  EXPECT_TRUE(session->wait_for_text_at(row + 1, 1, testing::return_to_system)) << dump();
  auto status = session->press_until_exit("x");
  ASSERT_TRUE(status) << dump();
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(session->modes_now(), session->modes_at_start());
}

// Redirected streams: no pseudo-terminal on one side.
struct RedirectedLineEntry : testing::ScreenTest {
  RedirectedLineEntry() : ScreenTest(directory) {}
};

TEST_F(RedirectedLineEntry, InputFromAPipeRunsOutWithError62) {
  SessionOptions o = zem();
  o.input = Stream::pipe;
  o.input_bytes =
      "ab\x7f"
      "c\n";  // an LF alone is Enter; DEL is Backspace
  ScreenSession session(o);
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status) << session.screen().dump();
  EXPECT_EQ(status->code, 62);
  const VirtualTerminal& vt = session.screen();
  auto key = vt.find("Match not found for prefix/city/switch: ac");
  ASSERT_TRUE(key) << vt.dump();
  EXPECT_EQ(vt.text(key->first + 1, 1, 12), "Press ENTER.");
  // The entry ended without its line end: the report's CR LF starts the next row.
  EXPECT_EQ(vt.text(key->first + 2, 1, 22), "Input past end of file") << vt.dump();
  EXPECT_FALSE(vt.find("Hit any key")) << "no closing prompt without a keyboard";
}

TEST_F(RedirectedLineEntry, OutputToAPipeGetsEachFinishedLineOnce) {
  SessionOptions o = zem();
  o.output = Stream::pipe;
  ScreenSession session(o);
  // Keys typed before the program has put the terminal in raw mode would be
  // cooked by the line discipline: wait for the prompt first.
  for (int i = 0; i < 500 && session.captured_output().find("switches: ") == std::string::npos; ++i) {
    session.wait_until([](const VirtualTerminal&) { return false; }, 20ms);
  }
  session.send("ab");
  session.send(keys::backspace);
  session.send("c");
  session.send(keys::left);
  session.send(keys::enter);
  session.send("1 2 3\r");
  session.send("\x03");
  auto status = session.wait_for_exit();
  std::string out = session.captured_output();
  ASSERT_TRUE(status) << out;
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(out.find("find switches: ac\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Press ENTER.1 2 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("switches: *Break*"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequences in a stream";
}

}  // namespace
}  // namespace zem::harness
