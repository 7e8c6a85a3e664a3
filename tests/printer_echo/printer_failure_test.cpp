// Printer failures with real devices, and how the host's conditions are
// classed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "printers/printer_port.h"
#include "printer_echo/printer_echo.h"
#include "support/temp_folder.h"
#include "support/test_printer.h"

namespace zem {
namespace {

using host::PrinterFailure;
using testing::fatal_error_of;
using testing::PtyPrinter;
using testing::ScopedEnv;
using testing::TempFolder;

// Checks how printing fails: which error number ends the program, which explanation goes with it,
// and what must be left untouched. Most device tests set ZEM_LPT1, echo a record through a
// `PrinterEcho` and look at the resulting `FatalEnd`, or at its number alone. Pseudo-terminals
// play printers that stall, fill up or hang up, and forked children change their user, session or
// standard streams without disturbing the test process. Files, links and FIFOs that are refused
// are examined afterwards to show that nothing was written. The last tests feed error numbers and
// status bits straight to the host's classification functions.
testing::FatalEnd echo_end(const std::optional<std::string>& lpt1, std::string_view record = "534 RECORD") {
  ScopedEnv env("ZEM_LPT1", lpt1);
  PrinterEcho echo;
  return testing::fatal_end_of([&] { echo.echo_to_printer("LPT1:", record); });
}

// For tests that compare only the number, and for children, whose exit status can carry no text.
int echo_error(const std::string& lpt1, std::string_view record = "534 RECORD") { return echo_end(lpt1, record).error; }

TEST(PrinterFailure, PrintersThatCannotTakeTheRecord) {
  TempFolder dir;
  // Exists and is empty, so it is refused for its kind and a stray write would show in its size.
  const std::string regular = dir.file("printer.txt");
  std::ofstream(regular) << "";
  // Comes into being only if the value of ZEM_LPT1 is run as a command.
  const std::string marker = dir.file("ran");
  const std::string target = dir.file("target.txt");
  // Given some content so that a truncation through the link shows as well as a write.
  std::ofstream(target) << "precious";
  std::filesystem::create_symlink(target, dir.file("link.txt"));
  // The target does not exist; an open that follows the link and creates files would make it.
  std::filesystem::create_symlink(dir.file("nowhere.txt"), dir.file("dangling.txt"));
  // A blocking open for writing would wait here for a reader that never comes, so refusing this
  // FIFO must not depend on such an open.
  ASSERT_EQ(::mkfifo((dir.file("fifo")).c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir.file("read-fifo")).c_str(), 0644), 0);
  // Without `O_NONBLOCK` this open would itself wait for a writer. Having a reader means the FIFO
  // could be opened for writing, so it has to be refused for what it is.
  const int fifo_reader = ::open((dir.file("read-fifo")).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  // This advice follows plain values that name no usable device. Values that already begin with
  // `file:` do not get it, nor does `/dev/full`, which was a proper device.
  const std::string use = "; use cups:QUEUE or file:PATH";
  struct Case {
    const char* what;
    // `std::nullopt` leaves the variable unset, which only the row added further down uses.
    std::optional<std::string> lpt1;
    int error;
    std::string explanation;
  };
  // The same objects appear with and without `file:`, because the two forms accept different
  // things: a plain path has to be a character device, `file:` a regular file. So an existing
  // regular file is refused in the first form and `/dev/full` in the second. A control byte in the
  // value becomes `?` in the explanation, one for one: ESC and the final LF in `/dev/\x1b[2Jlp\n`
  // give `/dev/?[2Jlp?`.
  std::vector<Case> cases = {
      {"no such path", dir.file("lp9"), err_device_unavailable,
       "zem: ZEM_LPT1=" + dir.file("lp9") + ": no such file" + use},
      {"a regular file", regular, err_device_unavailable,
       "zem: ZEM_LPT1=" + regular + ": not a character device" + use},
      {"a directory", dir.path().string(), err_device_unavailable,
       "zem: ZEM_LPT1=" + dir.path().string() + ": a folder, not a file" + use},
      {"a command line", "touch " + marker, err_device_unavailable,
       "zem: ZEM_LPT1=touch " + marker + ": no such file" + use},
      {"a pipe to a command", "|touch " + marker, err_device_unavailable,
       "zem: ZEM_LPT1=|touch " + marker + ": no such file" + use},
      {"control bytes in the value are not sent to the terminal", "/dev/\x1b[2Jlp\n", err_device_unavailable,
       "zem: ZEM_LPT1=/dev/?[2Jlp?: no such file" + use},
      {"/dev/full: out of paper", "/dev/full", err_out_of_paper, "zem: ZEM_LPT1=/dev/full: out of paper"},
      {"file: a directory", "file:" + dir.path().string(), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.path().string() + ": a folder, not a file"},
      {"file: a missing folder", "file:" + dir.file("missing/listing.txt"), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.file("missing/listing.txt") + ": no such folder"},
      {"file: a file where a folder should be", "file:" + regular + "/listing.txt", err_device_unavailable,
       "zem: ZEM_LPT1=file:" + regular + "/listing.txt: a part of the path is not a folder"},
      {"file: a symbolic link", "file:" + dir.file("link.txt"), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.file("link.txt") + ": a symbolic link"},
      {"file: a dangling symbolic link", "file:" + dir.file("dangling.txt"), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.file("dangling.txt") + ": a symbolic link"},
      {"file: a FIFO nobody reads", "file:" + dir.file("fifo"), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.file("fifo") + ": not a regular file"},
      {"file: a FIFO with a reader", "file:" + dir.file("read-fifo"), err_device_unavailable,
       "zem: ZEM_LPT1=file:" + dir.file("read-fifo") + ": not a regular file"},
      {"file: a device", "file:/dev/full", err_device_unavailable, "zem: ZEM_LPT1=file:/dev/full: not a regular file"},
      {"file: no path", "file:", err_device_unavailable, "zem: ZEM_LPT1=file:: no file named"},
  };
  // On a machine with this port an unset printer would mean the real device, so the row is added
  // only where the port does not exist.
  if (!std::filesystem::exists("/dev/lp0")) {
    cases.push_back({"unset, and no /dev/lp0", std::nullopt, err_device_unavailable,
                     "zem: ZEM_LPT1 unset, /dev/lp0: no such file" + use});
  }
  // No scheduler: an unset printer would be the default queue of the machine's.
  const ScopedEnv no_cups("CUPS_SERVER", dir.file("no-cups-scheduler.sock"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::FatalEnd end = echo_end(c.lpt1);
    EXPECT_EQ(end.error, c.error);
    EXPECT_EQ(end.explanation, c.explanation);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(regular), 0u) << "nothing is written to what is not a device";
  EXPECT_EQ(testing::file_bytes(target), "precious") << "a link is not followed";
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.txt"))) << "a dangling link makes no file";
  char byte = 0;
  // 0 means that no writer has the FIFO open and -1 that there is nothing to read yet; only a
  // result above 0 means that a byte arrived.
  EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "nothing was written into the FIFO";
  ::close(fifo_reader);
}

TEST(PrinterFailure, NoSuchPrinterNumber) {
  ScopedEnv env("ZEM_LPT1", "/dev/null");
  PrinterEcho echo;
  // An unknown number ends in an error but must not spoil the object: the echo to LPT1 that
  // follows has to work.
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT3:", "x"); }), err_device_unavailable);
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "x"); }), -1) << "/dev/null takes every byte";
}

// Runs `check` in a child process; returns its exit status.
int in_child(const std::function<int()>& check) {
  const pid_t child = ::fork();
  // `_exit` ends the child without the parent's exit handlers and without flushing copied output
  // buffers, so the test run is not reported twice.
  if (child == 0) ::_exit(check());
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only 8 bits of the child's result survive, so `check` has to stay below 256. 201 is returned
  // for a child that did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

// Runs `check` in a child process as user nobody when we are root (root is
// not refused); returns its exit status.
int as_unprivileged(const std::function<int()>& check) {
  return in_child([&] {
    // Groups and group id are given up while the process is still root, since after `setuid` it
    // may no longer change them. The value 200 tells a failed setup from a result of `check`.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 200;
    return check();
  });
}

TEST(PrinterFailure, DeviceWithoutPermissionOrHeldByAnother) {
  struct Case {
    const char* what;
    mode_t mode;
    bool exclusive;
  };
  // The first row is refused by the file mode (EACCES), the second by the exclusive flag alone
  // (EBUSY), as its mode lets anyone write.
  const Case cases[] = {
      {"no write permission", 0, false},
      {"held exclusively by another program", 0666, true},
  };
  for (const Case& c : cases) {
    // Made anew for each row, since mode and exclusive flag belong to the terminal and would
    // otherwise carry over.
    PtyPrinter printer;
    ASSERT_EQ(::chmod(printer.path().c_str(), c.mode), 0);
    if (c.exclusive) {
      // The flag refuses later opens only, so it has to be set before the child tries the path.
      ASSERT_EQ(::ioctl(printer.slave(), TIOCEXCL), 0);
    }
    EXPECT_EQ(as_unprivileged([&] { return echo_error(printer.path()); }), err_permission_denied) << c.what;
  }
}

TEST(PrinterFailure, FileWithoutPermission) {
  TempFolder dir;
  const std::string closed = dir.file("closed");
  std::filesystem::create_directory(closed);
  const std::string read_only = dir.file("read-only.txt");
  std::ofstream(read_only) << "kept";
  // Reachable for user nobody, writable for nobody at all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The mode is taken away only after the folder and the file have been made. 0555 still lets
  // others enter the folder, so what fails is creating the listing in it, not reaching it.
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  // One row needs a new file and the other an existing one, because the right to write comes from
  // the folder in the first and from the file itself in the second.
  const std::pair<const char*, std::string> cases[] = {
      {"a folder that may not be written", "file:" + closed + "/listing.txt"},
      {"a file that may not be written", "file:" + read_only},
  };
  for (const auto& c : cases)
    EXPECT_EQ(as_unprivileged([&] { return echo_error(c.second); }), err_permission_denied) << c.first;
  // The text is still there, so the refused open did not truncate the file either.
  EXPECT_EQ(testing::file_bytes(read_only), "kept");
}

TEST(PrinterFailure, FileOnAFullDiskIsOutOfPaper) {
  testing::FullFolder full;
  // Mounting needs rights that an ordinary test run does not have, so the test is skipped there
  // rather than failed.
  if (!full.available()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string listing = full.path() + "/listing.txt";
  const testing::FatalEnd end = echo_end("file:" + listing);
  EXPECT_EQ(end.error, err_out_of_paper);
  // The error number is the one `/dev/full` gives, but for a file the reason speaks of the
  // device's space instead of paper.
  EXPECT_EQ(end.explanation, "zem: ZEM_LPT1=file:" + listing + ": no space left on device");
}

// The program's own terminal, by any name, is refused before anything is
// sent to it or its mode is touched.
TEST(PrinterFailure, OwnTerminalIsNeverAPrinter) {
  // Not in raw mode, so the terminal starts with ordinary output settings, and a printer's set-up
  // of the line could be seen as a change in them.
  PtyPrinter terminal(/*raw=*/false);
  termios before{};
  // Taken before any case runs and compared after the last one, so a change made by any of the
  // children shows.
  ASSERT_EQ(::tcgetattr(terminal.slave(), &before), 0);
  // `%s` is replaced by the row's value below; this is a plain text search, not a format string.
  const std::string own = "zem: ZEM_LPT1=%s: the program's own terminal; use cups:QUEUE or file:PATH";
  struct Case {
    const char* what;
    bool controlling;  // the pty is the controlling terminal, and no standard stream is on it
    int standard;      // else the standard stream put on it
    std::string lpt1;
  };
  // The pty is the program's own terminal in two ways: as the controlling one, also reachable as
  // `/dev/tty`, or through just one of the three standard streams. Checking only one stream, or
  // only the path, would let some rows through.
  const Case cases[] = {
      {"the controlling terminal by its name", true, -1, terminal.path()},
      {"the controlling terminal as /dev/tty", true, -1, "/dev/tty"},
      {"the controlling terminal as a file", true, -1, "file:" + terminal.path()},
      {"standard input's terminal", false, STDIN_FILENO, terminal.path()},
      {"standard output's terminal", false, STDOUT_FILENO, terminal.path()},
      {"standard error's terminal", false, STDERR_FILENO, "file:" + terminal.path()},
  };
  for (const Case& c : cases) {
    // Session and standard streams belong to the whole process, so each row changes them in a
    // child. The codes 100 to 104 tell which step failed, and 0 means that error and reason both
    // matched.
    const int status = in_child([&] {
      if (c.controlling) {
        // A new session has no controlling terminal, and only its leader may take one with
        // `TIOCSCTTY`. A forked child does not lead a process group, which `setsid` requires.
        if (::setsid() < 0) return 100;
        const int line = ::open(terminal.path().c_str(), O_RDWR);
        if (line < 0 || ::ioctl(line, TIOCSCTTY, 0) != 0) return 101;
      } else {
        // `O_NOCTTY` keeps the pty from becoming the controlling terminal, and `setsid` drops the
        // one inherited from the test run. The standard stream is then the only tie between the
        // program and the pty.
        const int line = ::open(terminal.path().c_str(), O_RDWR | O_NOCTTY);
        if (::setsid() < 0 || line < 0 || ::dup2(line, c.standard) < 0) return 102;
      }
      const testing::FatalEnd end = echo_end(c.lpt1);
      std::string expected = own;
      expected.replace(expected.find("%s"), 2, c.lpt1);
      // For a `file:` value the advice is cut off from the semicolon on, as these explanations do
      // not carry it.
      if (c.lpt1.rfind("file:", 0) == 0) expected.resize(expected.find(";"));
      if (end.error != err_device_unavailable) return 103;
      return end.explanation == expected ? 0 : 104;
    });
    EXPECT_EQ(status, 0) << c.what;
  }
  EXPECT_EQ(terminal.drain(), "") << "nothing reached the terminal";
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal.slave(), &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag) << "its output mode is left alone";
}

// A file renamed over the directory file after a pass opened it is the file
// the next search reads: as a printer it is refused as the directory file
// is, at every record's open, and nothing is written into it.
TEST(PrinterFailure, TheFileNowAtTheDirectoryFilesPathIsNoPrinter) {
  struct Case {
    const char* what;
    // The pass asks for `zem.dat` in each row, so where this is `ZEM.DAT` the entry is found in
    // spite of its letter case.
    const char* opened;  // the entry the pass opened, looked for as zem.dat
    const char* renamed_to;
  };
  // After the second row's rename both `ZEM.DAT` and `zem.dat` exist: the pass still has the first
  // open, but the next search would take the second. The other two rows replace the opened entry
  // itself.
  const Case cases[] = {
      {"another file renamed over it", "zem.dat", "zem.dat"},
      {"a file renamed to the name looked for first", "ZEM.DAT", "zem.dat"},
      {"a file renamed over the entry in another letter case", "ZEM.DAT", "ZEM.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.write(c.opened, "534 OLD\r\n");
    // Stays open until the end of the iteration, as it would during a pass, so the echo happens
    // while the directory file is in use.
    host::InputFile pass;
    ASSERT_TRUE(pass.open(dir.path().string(), "zem.dat").ok());
    dir.write("new.dat", "534 NEW\r\n");
    // `rename` puts a different file at the path while the pass keeps the old one open. Comparing
    // the printer only with the open file would therefore not recognise it.
    ASSERT_EQ(std::rename(dir.file("new.dat").c_str(), dir.file(c.renamed_to).c_str()), 0);
    const std::string printer = "file:" + dir.file(c.renamed_to);
    const testing::FatalEnd end = echo_end(printer);
    EXPECT_EQ(end.error, err_device_unavailable);
    EXPECT_EQ(end.explanation, "zem: ZEM_LPT1=" + printer + ": the directory file");
    // The new content is whole: the refusal came before anything could truncate the file or add to
    // it.
    EXPECT_EQ(testing::file_bytes(dir.file(c.renamed_to)), "534 NEW\r\n");
  }
}

TEST(PrinterFailure, PrinterThatStopsTakingBytesTimesOut) {
  PtyPrinter printer;
  // Set before the first echo, so that a byte not taken counts as timed out after 100 ms.
  ScopedEnv deadline("ZEM_PRINTER_TIMEOUT_MS", "100");
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  ASSERT_EQ(::tcflow(printer.slave(), TCOOFF), 0);  // the line is held: no byte goes out
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "ABC"); }), err_device_timeout);

  // The channel stays open after a failed send until the program's end.
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "x"); }), err_file_already_open);
  // Closes the channel so that the printer can be opened again; the column count survives this, as
  // the next record shows.
  echo.close_all();

  // The line state lives on: "A" was counted before it failed, so the next
  // record wraps one byte early.
  ASSERT_EQ(::tcflow(printer.slave(), TCOON), 0);
  printer.start_reading();
  // With one column counted already, 79 characters complete the line of 80 and the last one starts
  // a new line.
  echo.echo_to_printer("LPT1:", std::string(80, 'b'));
  EXPECT_EQ(printer.received(), std::string(79, 'b') + "\r\n" + "b\r\n");
}

TEST(PrinterFailure, PrinterNobodyReadsFillsAndTimesOut) {
  PtyPrinter printer;  // its master is never read: the line fills after some KiB
  ScopedEnv deadline("ZEM_PRINTER_TIMEOUT_MS", "100");
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  const std::string record(32767, 'r');
  int error = -1;
  // Stops at the first error. The 16 records make over 500 KiB, and should the line swallow them
  // all, `error` stays -1 and the check below fails instead of the loop running on.
  for (int i = 0; i < 16 && error == -1; ++i) error = fatal_error_of([&] { echo.echo_to_printer("LPT1:", record); });
  EXPECT_EQ(error, err_device_timeout);
  echo.close_all();

  // Every byte that went out is a byte of the records, in order.
  const std::string sent = printer.drain();
  // With nothing sent the final comparison would hold trivially.
  ASSERT_FALSE(sent.empty());
  std::string expected;
  // Each round adds one record as printed: 409 lines of 80 and one of 47, together 32767
  // characters. The last record was cut short by the time-out, so only as much as was sent is
  // compared.
  while (expected.size() < sent.size()) {
    for (int i = 0; i < 409; ++i) expected += std::string(80, 'r') + "\r\n";
    expected += std::string(47, 'r') + "\r\n";
  }
  EXPECT_EQ(sent, expected.substr(0, sent.size()));
}

TEST(PrinterFailure, PrinterThatGoesAwayDuringARecord) {
  PtyPrinter printer;
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  // The line holds far less than this record: the close comes mid-record.
  printer.close_master_after(100);
  const int error = fatal_error_of([&] { echo.echo_to_printer("LPT1:", std::string(32767, 'g')); });
  // The line hung up (EIO) and has no status register to say more.
  EXPECT_EQ(error, err_device_io_error);
}

TEST(PrinterFailureClass, OpenErrors) {
  // Only refusals over rights, use by others or a read-only file system count as `protection`. EIO
  // is `unavailable` here, unlike EIO from a write.
  const std::pair<int, PrinterFailure> cases[] = {
      {ENOENT, PrinterFailure::unavailable}, {ENXIO, PrinterFailure::unavailable},
      {ENODEV, PrinterFailure::unavailable}, {EISDIR, PrinterFailure::unavailable},
      {EIO, PrinterFailure::unavailable},    {EACCES, PrinterFailure::protection},
      {EPERM, PrinterFailure::protection},   {EBUSY, PrinterFailure::protection},
      {EROFS, PrinterFailure::protection},
  };
  for (const auto& [error, failure] : cases) EXPECT_EQ(host::classify_open_error(error), failure) << error;
}

TEST(PrinterFailureClass, WriteErrorsAndTheLpStatus) {
  // A printer in order shows both bits; a row that leaves one out stands for a printer off line or
  // with a fault.
  constexpr int fine = host::lp_status_selected | host::lp_status_no_error;
  struct Case {
    int error;
    std::optional<int> status;
    PrinterFailure failure;
  };
  // The status refines EIO and ETIMEDOUT: paper out gives `out_of_paper` for both. For EIO a clear
  // selected bit gives `not_ready`, a clear no-error bit `write_fault`, and a healthy status just
  // `other`. ENXIO and EBUSY are classed by the number although a healthy status is given.
  const Case cases[] = {
      {ENOSPC, std::nullopt, PrinterFailure::out_of_paper},
      {EIO, fine | host::lp_status_paper_out, PrinterFailure::out_of_paper},
      {EIO, host::lp_status_no_error, PrinterFailure::not_ready},  // off line
      {EIO, host::lp_status_selected, PrinterFailure::write_fault},
      {EIO, fine, PrinterFailure::other},
      {EIO, std::nullopt, PrinterFailure::other},  // no status register: a pty, a serial line
      {ENODEV, std::nullopt, PrinterFailure::unavailable},
      {ENXIO, fine, PrinterFailure::unavailable},
      {EBADF, std::nullopt, PrinterFailure::unavailable},
      {EBUSY, fine, PrinterFailure::protection},
      {EACCES, std::nullopt, PrinterFailure::protection},
      {ETIMEDOUT, std::nullopt, PrinterFailure::not_ready},
      {ETIMEDOUT, fine | host::lp_status_paper_out, PrinterFailure::out_of_paper},
      {EPIPE, std::nullopt, PrinterFailure::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::classify_write_error(c.error, c.status), c.failure) << c.error << " " << c.status.value_or(-1);
}

TEST(PrinterFailureClass, ByteNotTakenInTime) {
  constexpr int fine = host::lp_status_selected | host::lp_status_no_error;
  // Paper out and a clear no-error bit are the two findings that replace `not_ready`; the
  // additional bit 0x80 in the third row does not.
  const std::pair<std::optional<int>, PrinterFailure> cases[] = {
      {std::nullopt, PrinterFailure::not_ready},  // no status register: a pty, a serial line
      {fine, PrinterFailure::not_ready},          // busy, nothing wrong: still not ready
      {fine | 0x80, PrinterFailure::not_ready},
      {host::lp_status_no_error, PrinterFailure::not_ready},  // off line
      {fine | host::lp_status_paper_out, PrinterFailure::out_of_paper},
      {host::lp_status_selected, PrinterFailure::write_fault},
  };
  // A row without a status is shown as -1 in a failure message, since an empty optional has no
  // number to print.
  for (const auto& [status, failure] : cases) EXPECT_EQ(host::classify_timeout(status), failure) << status.value_or(-1);
}

}  // namespace
}  // namespace zem
