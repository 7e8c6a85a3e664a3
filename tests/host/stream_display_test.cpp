// The stream presenter: printed bytes only, byte for byte.
#include "host/stream_display.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "termination/program_end.h"

namespace zem::host {
namespace {

// Console on a StreamDisplay whose sink collects the bytes and counts the writes. The members the
// sink uses come before display, and display before console, so each exists before it is used and
// outlives its user.
struct StreamRig {
  std::string out;
  int writes = 0;
  bool closed = false;
  StreamDisplay display{[this](std::string_view bytes) {
    // False tells the display that the output takes no more.
    if (closed) return false;
    out.append(bytes);
    ++writes;
    return true;
  }};
  Console console{display};
};

TEST(StreamDisplay, PrintedTextGoesOutByteForByte) {
  StreamRig rig;
  rig.console.clear_view();
  rig.console.set_colour(13, 1);
  rig.console.locate(5, 10);
  rig.console.print_text("534 ");
  rig.console.print_line(std::string("\x1b\xb0\x01 end", 7));
  rig.console.print_line("");
  rig.console.print_text("a\tb");
  rig.console.set_view(2, 20);
  rig.console.set_palette(1, 0);
  rig.console.bell();
  rig.console.select_text_mode(80, 50);
  // 4 + 7 bytes of text, two line ends and the 3 bytes of a, tab, b make 16. Colour, position,
  // view, palette, bell and mode calls add nothing.
  EXPECT_EQ(rig.out, std::string("534 \x1b\xb0\x01 end\n\na\tb", 16));
  EXPECT_EQ(rig.out.find("\x1b["), std::string::npos);
}

TEST(StreamDisplay, TextTooLongForTheRowStartsANewLine) {
  StreamRig rig;
  rig.console.print_text(std::string(70, 'a'));
  // 70 + 20 = 90 columns do not fit in 80, so the text moves to a new line whole instead of being
  // split.
  rig.console.print_text(std::string(20, 'b'));  // the fit rule: a line end first
  EXPECT_EQ(rig.out, std::string(70, 'a') + "\n" + std::string(20, 'b'));
}

TEST(StreamDisplay, EveryRowCountAndNoPacing) {
  StreamRig rig;
  EXPECT_EQ(rig.display.found_rows(), 25);
  for (int rows : {25, 43, 50}) EXPECT_TRUE(rig.display.can_show_rows(rows));
  EXPECT_FALSE(rig.display.paced());
}

TEST(StreamDisplay, LineEntryWritesTheFinishedLineOnce) {
  StreamRig rig;
  rig.console.print_text("Print? Y/N");
  rig.console.begin_entry();
  rig.console.put_characters("n");
  rig.console.put_characters(std::string("\x1d", 1));  // edits move and redraw
  rig.console.put_characters("Y");
  // Nothing typed during the entry reaches the output; the text passed here does, so the n that
  // was replaced never shows.
  rig.console.end_entry("Y");
  rig.console.line_end();
  EXPECT_EQ(rig.out, "Print? Y/NY\n");
}

TEST(StreamDisplay, ReportKeepsItsBytes) {
  StreamRig rig;
  rig.console.write_report("\r\nFile not found in module ZEM      at address 1A2B:00C4\r\n");
  // The report's CR LF pairs pass unchanged, whereas print_line ends a line with LF alone.
  EXPECT_EQ(rig.out, "\r\nFile not found in module ZEM      at address 1A2B:00C4\r\n");
}

TEST(StreamDisplay, OneWritePerOperation) {
  StreamRig rig;
  rig.console.print_line("a line of text");
  rig.console.set_colour(3);
  rig.console.locate(3, 3);
  // The text and its line end go out together in one write; the colour and position calls cause
  // none.
  EXPECT_EQ(rig.writes, 1);
}

TEST(StreamDisplay, ClosedOutputEndsOnceThenIsQuiet) {
  StreamRig rig;
  rig.console.print_line("read");
  rig.closed = true;
  try {
    rig.console.print_line("not read");
    FAIL() << "a closed output ends the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::hangup);
  }
  // The hangup was already thrown once. A report written while the program is ending must neither
  // throw again nor add to the output.
  EXPECT_NO_THROW(rig.console.write_report("\r\nreport\r\n"));
  EXPECT_EQ(rig.out, "read\n");
}

TEST(StreamDisplay, WhatIsLeftIsWrittenAtTheEnd) {
  std::string out;
  {
    // The inner scope destroys the display before the check, so bytes it still holds must have
    // gone out by then. The string lives outside because the sink may be called until that point.
    StreamDisplay display([&](std::string_view bytes) {
      out.append(bytes);
      return true;
    });
    display.printed('x');
    display.line_end();
  }
  EXPECT_EQ(out, "x\n");
}

}  // namespace
}  // namespace zem::host
