// The stream presenter: printed bytes only, byte for byte.
#include "presenters/stream_display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "console/console.h"
#include "errors/program_end.h"

namespace zem {
namespace {

using host::WriteResult;
using host::WriteStatus;

// A sink that queues as standard output does, and writes at a flush.
struct StreamRig {
  explicit StreamRig(StreamDisplay::Input typed = StreamDisplay::Input::apart) : input(typed) {}
  // Members are built in the order they are declared, and display reads this one, so it must stay
  // above display.
  StreamDisplay::Input input;
  // The strings also stand above display so that they outlive it: a display writes what is left
  // when it is destroyed, and that goes through the functions below into them.
  std::string out;
  std::string queued;
  // Takes text handed to the sink's last function, the way out for a report when the output itself
  // has failed.
  std::string elsewhere;
  // Counts only the flushes that had something to write.
  int writes = 0;
  bool closed = false;
  int failure = 0;  // errno of a failing write
  // The functions hold this rig's address, so a rig must not be copied or moved: the copy's
  // display would go on writing into the first rig.
  StreamDisplay display{StreamSink{[this](std::string_view bytes) {
                                     queued.append(bytes);
                                     return WriteResult{};
                                   },
                                   [this](std::string_view line) {
                                     queued.append(line);
                                     queued += '\n';
                                     return WriteResult{};
                                   },
                                   [this] {
                                     // A refused flush returns before out is touched, so out holds
                                     // only what was really written. closed is asked first and
                                     // wins over failure.
                                     if (closed) return WriteResult{WriteStatus::hung_up, EPIPE};
                                     if (failure != 0) return WriteResult{WriteStatus::failed, failure};
                                     if (!queued.empty()) ++writes;
                                     out += queued;
                                     queued.clear();
                                     return WriteResult{};
                                   },
                                   [this](std::string_view bytes) { elsewhere.append(bytes); }},
                        input};
  Console console{display};
  // Returns everything written since the rig was made, not only what this flush added.
  std::string flushed() {
    display.flush();
    return out;
  }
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
  // The length is 4 for the first text, 7 for the second, 2 line ends and 3 for a, tab and b: 16.
  // View, colour, cursor, palette, bell and mode calls add no byte.
  EXPECT_EQ(rig.flushed(), std::string("534 \x1b\xb0\x01 end\n\na\tb", 16));
  // The printed ESC is followed by 0xB0, so only a control sequence of the presenter's own could
  // match here.
  EXPECT_EQ(rig.out.find("\x1b["), std::string::npos);
}

TEST(StreamDisplay, TextTooLongForTheRowStartsANewLine) {
  StreamRig rig;
  // 70 and 20 columns make 90, more than the 80 of a row.
  rig.console.print_text(std::string(70, 'a'));
  rig.console.print_text(std::string(20, 'b'));  // the fit rule: a line end first
  EXPECT_EQ(rig.flushed(), std::string(70, 'a') + "\n" + std::string(20, 'b'));
}

TEST(StreamDisplay, AWrappingLineEndComesBeforeTheByteOnTheNextRow) {
  StreamRig rig;
  // 13 + 77 + 3 = 93 bytes. A text longer than a whole row is broken after 80 columns, which
  // leaves ten A's and END, 13 bytes, for the second row.
  const std::string record = "534  5ESS    " + std::string(77, 'A') + "END";
  rig.console.print_line(record);
  EXPECT_EQ(rig.flushed(), record.substr(0, 80) + "\n" + record.substr(80) + "\n");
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
  // The text given here is what gets written; the n, the cursor move and the Y put since
  // begin_entry leave no trace.
  rig.console.end_entry("Y");
  rig.console.line_end();
  EXPECT_EQ(rig.flushed(), "Print? Y/NY\n");
}

// A line terminal has echoed the typed line and its Enter: neither comes
// again, and whatever is printed after the entry keeps its own line ends.
TEST(StreamDisplay, ALineTheTerminalEchoedIsNotWrittenAgain) {
  StreamRig rig(StreamDisplay::Input::echoed_by_terminal);
  rig.console.print_text("Print? Y/N");
  rig.console.begin_entry();
  rig.console.put_characters("Y");
  rig.console.end_entry("Y");
  // This line end stands for the Enter the terminal has shown already, so it is dropped, and 534
  // follows the prompt directly in the expected bytes.
  rig.console.line_end();
  rig.console.print_line("534");
  rig.console.begin_entry();
  rig.console.end_entry("53");
  // Text put after the entry ends the exception: the next line end belongs to *Break* and must be
  // written.
  rig.console.put_characters("*Break*");
  rig.console.line_end();
  EXPECT_EQ(rig.flushed(), "Print? Y/N534\n*Break*\n");
}

TEST(StreamDisplay, ReportKeepsItsBytes) {
  StreamRig rig;
  rig.console.write_report("\r\nFile not found in module ZEM      at address 1A2B:00C4\r\n");
  EXPECT_EQ(rig.flushed(), "\r\nFile not found in module ZEM      at address 1A2B:00C4\r\n");
}

TEST(StreamDisplay, WrittenInBlocksWhenTheProgramWaits) {
  StreamRig rig;
  // 100 lines are four screens of 25 rows, so scrolling alone must not cause a write either.
  for (int i = 0; i < 100; ++i) rig.console.print_line("a line of text");
  rig.console.set_colour(3);
  rig.console.locate(3, 3);
  EXPECT_EQ(rig.writes, 0) << "nothing is written before a wait";
  rig.console.flush();
  EXPECT_EQ(rig.writes, 1);
  EXPECT_EQ(rig.out.size(), 100 * std::string("a line of text\n").size());
  rig.console.flush();
  EXPECT_EQ(rig.writes, 1) << "nothing queued, nothing written";
}

TEST(StreamDisplay, ClosedOutputEndsOnceThenIsQuiet) {
  StreamRig rig;
  rig.console.print_line("read");
  EXPECT_EQ(rig.flushed(), "read\n");
  // The line below is still accepted, because printing only queues; the closed output is noticed
  // at the flush.
  rig.closed = true;
  rig.console.print_line("not read");
  try {
    rig.console.flush();
    FAIL() << "a closed output ends the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::hangup);
  }
  // The hang-up is thrown once. Whoever handles it may still write a report and flush without a
  // second exception in the middle of ending.
  EXPECT_NO_THROW(rig.console.write_report("\r\nreport\r\n"));
  EXPECT_NO_THROW(rig.console.flush());
  EXPECT_EQ(rig.out, "read\n");
  EXPECT_EQ(rig.elsewhere, "") << "a hang-up has nobody to tell";
}

TEST(StreamDisplay, FailingOutputIsAFaultReportedElsewhere) {
  StreamRig rig;
  rig.console.print_line("lost");
  // Set after the line was queued, so the fault comes up in the flush and not in the print.
  rig.failure = ENOSPC;
  try {
    rig.console.flush();
    FAIL() << "a full disk ends the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::fatal);
    EXPECT_EQ(end.error, err_device_fault);
    EXPECT_NE(end.explanation.find("standard output"), std::string::npos) << end.explanation;
  }
  // After the fault, a report goes to the sink's last function instead of the queue, and the lost
  // line is not tried again.
  rig.console.write_report("\r\nDevice fault in module ZEM      at address 1A2B:00C4\r\n");
  EXPECT_NO_THROW(rig.console.flush());
  EXPECT_EQ(rig.elsewhere, "\r\nDevice fault in module ZEM      at address 1A2B:00C4\r\n");
  EXPECT_EQ(rig.out, "");
}

TEST(StreamDisplay, WhatIsLeftIsWrittenAtTheEnd) {
  std::string out;
  {
    // Declared before display so that it still exists when display's destructor flushes at the end
    // of this block; out lives outside to be read afterwards.
    std::string queued;
    // The line function is empty and the last one left out, so the line end too must arrive
    // through the bytes function, the only one that fills queued.
    StreamDisplay display(StreamSink{[&](std::string_view bytes) {
                                       queued.append(bytes);
                                       return WriteResult{};
                                     },
                                     {},
                                     [&] {
                                       out += queued;
                                       queued.clear();
                                       return WriteResult{};
                                     }});
    display.printed("x");
    display.line_end();
  }
  EXPECT_EQ(out, "x\n");
}

}  // namespace
}  // namespace zem
