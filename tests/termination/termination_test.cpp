/*
 * Checks how a ProgramEnd turns into an exit status, screen text and cleanup. Tests build an end
 * directly or catch the one thrown by the termination functions, then pass it to finish_program
 * with an in-memory display and a scripted keyboard. They judge the returned status, the display
 * rows, the cursor and the counters that the two callbacks raise. The fixture holds this state, so
 * repeated calls within a test build on each other.
 */
#include "termination/termination.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_display.h"
#include "support/screen_texts.h"
#include "support/scripted_keyboard.h"

namespace zem {
namespace {

using testing::MemoryDisplay;
using testing::ScriptedKeyboard;

struct Ends : ::testing::Test {
  MemoryDisplay display{25};
  Console console{display};
  ScriptedKeyboard keyboard;
  int files_closed = 0;
  int terminal_restored = 0;

  int finish(const ProgramEnd& end, bool keyboard_is_console = true, bool screen_is_console = true,
             int startup_rows = 25) {
    StartupRecord startup{startup_rows, keyboard_is_console, screen_is_console};
    return finish_program(
        end, startup, console, keyboard, [&] { ++files_closed; }, [&] { ++terminal_restored; });
  }
  // A function that returned without throwing would yield a default ProgramEnd, and the test would
  // go on with that.
  static ProgramEnd caught(void (*raise)()) {
    try {
      raise();
    } catch (const ProgramEnd& end) {
      return end;
    }
    return {};
  }
  std::string row(int r) { return display.row_text(r); }
};

TEST_F(Ends, FatalReportStandsTwoRowsBelowTheEntryThenTheClosingPrompt) {
  console.set_view(2, 22);
  console.locate(7, 1);  // where line entry leaves the cursor after a key typed on row 6
  ProgramEnd end{EndKind::fatal, 53, {0x1A2B, 0x00C4}};
  EXPECT_EQ(finish(end), 53);
  EXPECT_EQ(row(7), std::string(80, ' '));
  // Each half of the address takes four hex digits, so 0x00C4 prints as 00C4.
  EXPECT_EQ(row(8).substr(0, 54), "File not found in module ZEM      at address 1A2B:00C4");
  EXPECT_EQ(row(9), std::string(80, ' '));
  EXPECT_EQ(row(10).substr(0, 31), testing::return_to_system);
  EXPECT_EQ(console.cursor_row(), 11);
  EXPECT_EQ(files_closed, 1);
  EXPECT_EQ(terminal_restored, 1);
}

TEST_F(Ends, ClosingPromptDiscardsTypeAheadBeforeWaiting) {
  keyboard.type("xyz");
  finish(caught(end_on_break));
  EXPECT_EQ(keyboard.discarded, 3);
}

TEST_F(Ends, NoClosingPromptUnlessBothEndsAreTheConsole) {
  for (auto [in, out] : {std::pair{false, true}, std::pair{true, false}}) {
    keyboard.type("k");
    EXPECT_EQ(finish(ProgramEnd{EndKind::fatal, 62, {}}, in, out), 62);
    // The one typed key must still be queued, so it was neither read nor discarded.
    EXPECT_EQ(keyboard.keys.size(), 1u) << "no key was awaited";
    // Without this the second pass would find two keys queued.
    keyboard.keys.clear();
  }
}

TEST_F(Ends, NormalEndAndBreakExitWithZero) {
  console.locate(3, 1);
  EXPECT_EQ(finish(caught(end_program)), 0);
  EXPECT_EQ(console.cursor_row(), 3) << "a normal end writes nothing";
  EXPECT_EQ(finish(caught(end_on_break)), 0);
  // The normal end left the cursor on row 3, so the prompt lands on row 4.
  EXPECT_EQ(row(4).substr(0, 31), testing::return_to_system);
}

TEST_F(Ends, ConsoleRestoreSwitchesBackOnlyWhenTheModeDiffers) {
  console.print_text("kept");
  console.set_palette(1, 0);
  finish(caught(end_program));
  EXPECT_EQ(row(1).substr(0, 4), "kept");
  // The palette is reset even though the rows already match and the text stays.
  EXPECT_EQ(display.palette, Console::default_palette);

  console.select_text_mode(80, 50);
  console.print_text("gone");
  finish(caught(end_program));
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(row(1).substr(0, 4), "    ");
  EXPECT_EQ(console.cursor_row(), 1);
}

TEST_F(Ends, ConsoleRestoreKeepsTheModeWhenTheDisplayLostTheStartupRows) {
  console.select_text_mode(80, 50);
  console.print_text("kept");
  display.max_rows = 25;  // the window was made smaller meanwhile
  // Startup and current rows are both 50, while the display now allows only 25.
  EXPECT_EQ(finish(caught(end_program), true, true, 50), 0);
  EXPECT_EQ(console.rows(), 50);
  EXPECT_EQ(row(1).substr(0, 4), "kept");
  EXPECT_EQ(display.palette, Console::default_palette);
  EXPECT_EQ(terminal_restored, 1);
  EXPECT_EQ(finish(ProgramEnd{EndKind::fatal, 53, {}}, true, true, 50), 53) << "the report's number, not a hang-up";
}

TEST_F(Ends, HangupRestoresTheTerminalQuietly) {
  console.locate(3, 1);
  EXPECT_NE(finish(caught(end_on_hangup)), 0);
  // An unmoved cursor shows that neither report nor prompt was printed.
  EXPECT_EQ(console.cursor_row(), 3);
  EXPECT_EQ(files_closed, 1);
  EXPECT_EQ(terminal_restored, 1);
}

}  // namespace
}  // namespace zem
