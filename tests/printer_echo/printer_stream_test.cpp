// The bytes a printer receives for records, read back from a pseudo-terminal
// standing in for the printer device, and from a file printer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <vector>

#include "printers/printer_port.h"
#include "printer_echo/printer_echo.h"
#include "support/temp_folder.h"
#include "support/test_printer.h"

namespace zem {
namespace {

using testing::file_bytes;
using testing::PtyPrinter;
using testing::ScopedEnv;
using testing::TempFolder;

std::string text(std::size_t count, char c) { return std::string(count, c); }

// One row of the table that the device tests and the file tests share, so a change to an expected
// string has to hold for both routes. The field printed holds the complete output, line ends
// included.
struct StreamCase {
  const char* name;
  std::string record;
  std::string printed;
};

// The expectations follow one rule: a CR LF goes out as soon as the 80th counted byte of a line is
// printed, and the end of the record adds another one unconditionally. That is why 79 bytes give
// one line end, while 80 bytes give two and so a blank line.
std::vector<StreamCase> stream_cases() {
  // The column is what the special bytes differ in. After 40 letters a tab leaves it at 40, so the
  // line breaks after 40 more. A backspace takes it from 40 to 39, so 41 more letters fit and fill
  // the line exactly, and the blank line follows. At column 0 a backspace changes nothing.
  return {
      {"79_bytes", text(79, 'a'), text(79, 'a') + "\r\n"},
      {"80_bytes_then_a_blank_line", text(80, 'a'), text(80, 'a') + "\r\n\r\n"},
      {"100_bytes", text(100, 'a'), text(80, 'a') + "\r\n" + text(20, 'a') + "\r\n"},
      {"160_bytes", text(160, 'a'), text(80, 'a') + "\r\n" + text(80, 'a') + "\r\n\r\n"},
      {"empty", "", "\r\n"},
      {"tab_sent_and_not_counted", text(40, 'a') + "\t" + text(41, 'b'),
       text(40, 'a') + "\t" + text(40, 'b') + "\r\nb\r\n"},
      {"other_control_bytes_not_counted",
       std::string("\x1b"
                   "E\x0c") +
           text(79, 'a'),
       std::string("\x1b"
                   "E\x0c") +
           text(79, 'a') + "\r\n\r\n"},
      {"cr_gets_lf_and_restarts_the_count", text(50, 'a') + "\r" + text(79, 'b'),
       text(50, 'a') + "\r\n" + text(79, 'b') + "\r\n"},
      {"record_ending_in_cr", "abc\r", "abc\r\n\r\n"},
      {"lf_alone_leaves_the_column", text(40, 'a') + "\n" + text(41, 'b'),
       text(40, 'a') + "\n" + text(40, 'b') + "\r\nb\r\n"},
      {"lf_after_cr_in_the_record_is_kept", "abc\r\ndef", "abc\r\n\ndef\r\n"},
      {"backspace_lowers_the_column", text(40, 'a') + "\b" + text(41, 'b'),
       text(40, 'a') + "\b" + text(41, 'b') + "\r\n\r\n"},
      {"backspace_at_the_margin_stays_there", std::string("\b") + text(81, 'a'),
       std::string("\b") + text(80, 'a') + "\r\na\r\n"},
      {"space_is_printable", text(79, 'a') + " b", text(79, 'a') + " \r\nb\r\n"},
      {"bytes_from_127_up_are_printable", text(80, '\xb3') + "\x7f", text(80, '\xb3') + "\r\n\x7f\r\n"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case name in place of
// long strings with raw control bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class PrinterStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PrinterStreamTest, PrintsTheRecordAsOneLine) {
  PtyPrinter printer;
  // Reading begins before anything is printed, because a pseudo-terminal buffers a limited amount
  // and a writer can stall when nobody drains it.
  printer.start_reading();
  // Set before the PrinterEcho is built, so the path is in place whether the route is looked up at
  // construction or at the first record.
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", GetParam().record);
  EXPECT_EQ(printer.received(), GetParam().printed);
}

TEST_P(PrinterStreamTest, FilePrinterGetsTheDeviceBytes) {
  TempFolder dir;
  // The folder is new and the file does not exist yet, so its whole content can be compared with
  // the same string the device case expects.
  ScopedEnv lpt1("ZEM_LPT1", "file:" + dir.file("listing.txt"));
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", GetParam().record);
  EXPECT_EQ(file_bytes(dir.file("listing.txt")), GetParam().printed);
}

// The row's name becomes part of the test name, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, PrinterStreamTest, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& test) { return std::string(test.param.name); });

// One PrinterEcho and one device take all the rows in sequence. If the column survived a record,
// the row of 80 bytes would break after a single letter, because the row before it stops at column
// 79.
TEST(PrinterStream, RecordsInARowEachStartAtTheMargin) {
  PtyPrinter printer;
  printer.start_reading();
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  std::string expected;
  for (const StreamCase& c : stream_cases()) {
    echo.echo_to_printer("LPT1:", c.record);
    expected += c.printed;
  }
  // Ending the run must not make the printer unusable: a later record still has to arrive,
  // complete and from the margin.
  echo.end_of_run();
  echo.echo_to_printer("LPT1:", "534 after the run");
  expected += "534 after the run\r\n";
  EXPECT_EQ(printer.received(), expected);
}

TEST(PrinterStream, FilePrinterAppendsRecordAfterRecord) {
  TempFolder dir;
  // The file gets a line of its own before printing. As the expected text starts with that line, a
  // printer that truncated the file on opening would fail at the first record.
  const std::string listing = dir.file("listing.txt");
  { std::ofstream(listing, std::ios::binary) << "kept\r\n"; }
  ScopedEnv lpt1("ZEM_LPT1", "file:" + listing);
  PrinterEcho echo;
  std::string expected = "kept\r\n";
  for (const StreamCase& c : stream_cases()) {
    echo.echo_to_printer("LPT1:", c.record);
    expected += c.printed;
    // Closed after every record, as a device is: what is there is complete.
    ASSERT_EQ(file_bytes(listing), expected) << c.name;
  }
  echo.end_of_run();
  echo.echo_to_printer("LPT1:", "534 after the run");
  EXPECT_EQ(file_bytes(listing), expected + "534 after the run\r\n");
}

TEST(PrinterStream, FilePrinterCreatesTheFileReadableByAll) {
  TempFolder dir;
  const std::string listing = dir.file("new.txt");
  ScopedEnv lpt1("ZEM_LPT1", "file:" + listing);
  // The mask belongs to the whole process, so it is fixed for the one call that creates the file
  // and put back before the first assertion can leave the test. With 022 a requested mode of 0666
  // becomes 0644.
  const mode_t umask_was = ::umask(022);
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", "x");
  ::umask(umask_was);
  struct stat info {};
  ASSERT_EQ(::stat(listing.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so the comparison
  // also fails if one of those is set.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// The records alternate between the two printers, so bytes sent to the wrong one show up in one
// string and are absent from the other. The 100-byte record also checks that wrapping works on the
// second printer after the first has been used.
TEST(PrinterStream, Lpt2GoesWhereZemLpt2Points) {
  PtyPrinter first;
  PtyPrinter second;
  first.start_reading();
  second.start_reading();
  ScopedEnv lpt1("ZEM_LPT1", first.path());
  ScopedEnv lpt2("ZEM_LPT2", second.path());
  PrinterEcho echo;
  echo.echo_to_printer("LPT2:", "to two");
  echo.echo_to_printer("LPT1:", "to one");
  echo.echo_to_printer("LPT2:", text(100, 'z'));
  EXPECT_EQ(first.received(), "to one\r\n");
  EXPECT_EQ(second.received(), "to two\r\n" + text(80, 'z') + "\r\n" + text(20, 'z') + "\r\n");
}

TEST(PrinterStream, TerminalLineGetsUntranslatedBytesAndKeepsItsMode) {
  PtyPrinter printer(/*raw=*/false);  // a line that turns LF into CR LF
  printer.start_reading();
  termios before{};
  ASSERT_EQ(::tcgetattr(printer.slave(), &before), 0);
  // Guards the premise of the test. Without output processing on the line, the LF would pass
  // unchanged in any case and the comparison below would prove nothing.
  ASSERT_TRUE(before.c_oflag & OPOST);
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", "a\nb\tc");
  // With translation active, the lone LF would arrive as CR LF, and the final CR LF as CR CR LF.
  EXPECT_EQ(printer.received(), "a\nb\tc\r\n");
  termios after{};
  ASSERT_EQ(::tcgetattr(printer.slave(), &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(PrinterRoute, EnvironmentNamesDevicesFilesAndQueues) {
  using host::PrinterKind;
  // An empty optional means the variable is not set at all. The table keeps that apart from an
  // empty string, although both lead to the default device.
  struct Case {
    std::optional<std::string> value;
    int printer;
    PrinterKind kind;
    std::string target;
  };
  // Prefixes are matched in lower case only and one is removed, so "file:cups:office" names a file
  // called "cups:office", while "CUPS:office" is taken whole as a device path. A prefix with
  // nothing after it still selects its kind, with an empty target.
  const Case cases[] = {
      {std::nullopt, 1, PrinterKind::device, "/dev/lp0"},
      {std::nullopt, 2, PrinterKind::device, "/dev/lp1"},
      {"", 1, PrinterKind::device, "/dev/lp0"},
      {"/dev/usb/lp0", 1, PrinterKind::device, "/dev/usb/lp0"},
      {"/dev/usb/lp1", 2, PrinterKind::device, "/dev/usb/lp1"},
      {"cups:office", 1, PrinterKind::queue, "office"},
      {"cups:", 2, PrinterKind::queue, ""},
      {"CUPS:office", 1, PrinterKind::device, "CUPS:office"},
      {"file:/home/me/listing.txt", 1, PrinterKind::file, "/home/me/listing.txt"},
      {"file:listing.txt", 2, PrinterKind::file, "listing.txt"},
      {"file:cups:office", 1, PrinterKind::file, "cups:office"},
      {"file:", 1, PrinterKind::file, ""},
      {"FILE:listing.txt", 1, PrinterKind::device, "FILE:listing.txt"},
      {"|lpr -P office", 1, PrinterKind::device, "|lpr -P office"},
  };
  // No scheduler to find a default destination on (the test of that is with the queues).
  TempFolder dir;
  ScopedEnv no_scheduler("CUPS_SERVER", dir.file("no-such.sock"));
  for (const Case& c : cases) {
    const char* variable = c.printer == 2 ? "ZEM_LPT2" : "ZEM_LPT1";
    ScopedEnv env(variable, c.value);
    const host::PrinterRoute route = host::printer_route(c.printer);
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.target, c.target);
    EXPECT_EQ(route.variable, variable);
    // The route keeps the setting as it was written, prefix included: "cups:office" has the target
    // "office" but the value "cups:office". Unset and empty both read as "".
    EXPECT_EQ(route.value, c.value.value_or(""));
  }
}

// A value counts only if all of it is a positive number within the accepted range. Zero, a
// negative number, trailing letters, an empty string and a number that is too large each give the
// default of 5000 ms and not an error.
TEST(PrinterRoute, ByteDeadlineKnob) {
  const std::pair<std::optional<std::string>, long> cases[] = {
      {std::nullopt, 5000}, {"250", 250}, {"0", 5000}, {"-3", 5000}, {"12x", 5000}, {"", 5000}, {"99999999999", 5000},
  };
  for (const auto& [value, ms] : cases) {
    ScopedEnv env("ZEM_PRINTER_TIMEOUT_MS", value);
    EXPECT_EQ(host::printer_byte_deadline().count(), ms) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zem
