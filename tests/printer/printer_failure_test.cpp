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
#include <string>

#include "host/printer_port.h"
#include "printer/printer_echo.h"
#include "test_printer.h"

namespace zem {
namespace {

using host::PrinterFailure;
using testing::fatal_error_of;
using testing::PtyPrinter;
using testing::ScopedEnv;

// Drives `PrinterEcho` against real files, devices and pseudo-terminals, and checks the host's
// error classification with plain tables. The device tests put a path in ZEM_LPT1, echo a record
// to "LPT1:" and compare the number from `fatal_error_of`, where -1 means that the call ended
// without a fatal error. Tests that need a line that stalls, fills or hangs up use a `PtyPrinter`
// and control its two ends. Where permissions matter the echo runs in a forked child that has
// given up root, and the error number comes back as the exit status.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-printer-XXXXXX").string();
    // A constructor cannot use the ASSERT macros, so a failure is thrown and ends the test before
    // a path is used.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // Removes the folder with whatever the test left in it, so tests need not delete their own
  // files.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Each call makes a new `PrinterEcho`, so neither an open channel nor a column count carries over
// from one case to the next. The variable is set first and outlives the echo. Returns the fatal
// error's number, or -1 if the record was taken.
int echo_error(const std::string& lpt1, std::string_view record = "534 RECORD") {
  ScopedEnv env("ZEM_LPT1", lpt1);
  PrinterEcho echo;
  return fatal_error_of([&] { echo.echo_to_printer("LPT1:", record); });
}

TEST(PrinterFailure, DevicesThatCannotTakeTheRecord) {
  TempDir dir;
  const std::string regular = (dir.path() / "printer.txt").string();
  // The file must exist and be empty: existing makes it a case of the wrong kind of file rather
  // than of a wrong path, and empty lets the size check below show a stray write.
  std::ofstream(regular) << "";
  // Never created by the test itself. It can appear only if a value of ZEM_LPT1 is run as a
  // command, which the two `touch` rows would show.
  const std::string marker = (dir.path() / "ran").string();
  struct Case {
    const char* what;
    std::string lpt1;
    int error;
  };
  // The first five rows have to fail as an unavailable device. `/dev/full` can be opened and fails
  // only at the write, with ENOSPC, hence the different error.
  const Case cases[] = {
      {"no such path", (dir.path() / "lp9").string(), err_device_unavailable},
      {"a regular file", regular, err_device_unavailable},
      {"a directory", dir.path().string(), err_device_unavailable},
      {"a command line", "touch " + marker, err_device_unavailable},
      {"a pipe to a command", "|touch " + marker, err_device_unavailable},
      {"/dev/full: out of paper", "/dev/full", err_out_of_paper},
  };
  for (const Case& c : cases) EXPECT_EQ(echo_error(c.lpt1), c.error) << c.what;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(regular), 0u) << "nothing is written to what is not a device";
}

TEST(PrinterFailure, NoSuchPrinterNumber) {
  ScopedEnv env("ZEM_LPT1", "/dev/null");
  PrinterEcho echo;
  // The refused number must leave the same `PrinterEcho` usable: the echo to LPT1 right after it
  // has to succeed.
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT3:", "x"); }), err_device_unavailable);
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "x"); }), -1) << "/dev/null takes every byte";
}

// Runs `check` in a child process as user nobody when we are root (root is
// not refused); returns its exit status.
int as_unprivileged(const std::function<int()>& check) {
  // A child is needed because giving up root cannot be undone in the test process. It leaves
  // through `_exit`, so it neither runs the parent's exit handlers nor flushes its buffered output
  // a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups and group id go first, because after `setuid` the process no
    // longer has the right to change them. 200 marks a failed setup, apart from the error numbers
    // the tests expect.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(200);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status carries only the low 8 bits, so `check` must return less than 256. 201 stands
  // for a child that ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

TEST(PrinterFailure, DeviceWithoutPermissionOrHeldByAnother) {
  struct Case {
    const char* what;
    mode_t mode;
    bool exclusive;
  };
  // Mode 0 makes the open fail with EACCES; in the second row the mode allows it, and the
  // exclusive flag alone refuses it with EBUSY. Both have to end as the same error.
  const Case cases[] = {
      {"no write permission", 0, false},
      {"held exclusively by another program", 0666, true},
  };
  for (const Case& c : cases) {
    // A new pty for each row, so the mode and the exclusive flag of one do not reach the other.
    PtyPrinter printer;
    ASSERT_EQ(::chmod(printer.path().c_str(), c.mode), 0);
    if (c.exclusive) {
      // `TIOCEXCL` acts on later opens of the terminal, so it is set here, before the child tries
      // to open it by path.
      ASSERT_EQ(::ioctl(printer.slave(), TIOCEXCL), 0);
    }
    EXPECT_EQ(as_unprivileged([&] { return echo_error(printer.path()); }), err_permission_denied) << c.what;
  }
}

TEST(PrinterFailure, PrinterThatStopsTakingBytesTimesOut) {
  PtyPrinter printer;
  // Shortens the wait for a stuck byte to 100 ms, to keep the test quick.
  ScopedEnv deadline("ZEM_PRINTER_TIMEOUT_MS", "100");
  ScopedEnv lpt1("ZEM_LPT1", printer.path());
  PrinterEcho echo;
  ASSERT_EQ(::tcflow(printer.slave(), TCOOFF), 0);  // the line is held: no byte goes out
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "ABC"); }), err_device_timeout);

  // The channel stays open after a failed send until the program's end.
  EXPECT_EQ(fatal_error_of([&] { echo.echo_to_printer("LPT1:", "x"); }), err_file_already_open);
  // Frees the channel, without which the next echo would again end in `err_file_already_open`. The
  // column count is not reset by it.
  echo.close_all();

  // The line state lives on: "A" was counted before it failed, so the next
  // record wraps one byte early.
  ASSERT_EQ(::tcflow(printer.slave(), TCOON), 0);
  printer.start_reading();
  // One column is already taken, so 79 of the 80 characters fill the line and the last one goes to
  // a line of its own.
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
  // A record of 32767 characters goes out as 33587 bytes, so 16 of them are over 500 KiB. The
  // limit makes a line that never fills fail the check below instead of looping for good.
  for (int i = 0; i < 16 && error == -1; ++i) error = fatal_error_of([&] { echo.echo_to_printer("LPT1:", record); });
  EXPECT_EQ(error, err_device_timeout);
  echo.close_all();

  // Every byte that went out is a byte of the records, in order.
  const std::string sent = printer.drain();
  // An empty `sent` would match any expected text, so it is ruled out first.
  ASSERT_FALSE(sent.empty());
  std::string expected;
  // 32767 is 409 lines of 80 plus 47 more. Whole records are added until they cover what was sent,
  // and the comparison then cuts them to its length, since the last record stopped partway.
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
  // EIO while opening means unavailable; the same number from a write is judged differently, by
  // the status register.
  const std::pair<int, PrinterFailure> cases[] = {
      {ENOENT, PrinterFailure::unavailable},  {ENXIO, PrinterFailure::unavailable},
      {ENODEV, PrinterFailure::unavailable},  {EISDIR, PrinterFailure::unavailable},
      {EIO, PrinterFailure::unavailable},     {EACCES, PrinterFailure::protection},
      {EPERM, PrinterFailure::protection},    {EBUSY, PrinterFailure::protection},
      {EROFS, PrinterFailure::protection},
  };
  for (const auto& [error, failure] : cases) EXPECT_EQ(host::classify_open_error(error), failure) << error;
}

TEST(PrinterFailureClass, WriteErrorsAndTheLpStatus) {
  // Both bits are set on a healthy printer. `lp_status_no_error` reports good news, so it is its
  // absence that means a fault.
  constexpr int fine = host::lp_status_selected | host::lp_status_no_error;
  struct Case {
    int error;
    std::optional<int> status;
    PrinterFailure failure;
  };
  // For EIO and ETIMEDOUT the status can change the answer: paper out comes out as `out_of_paper`
  // for both, though the other two bits are fine. With EIO, a printer not selected is `not_ready`
  // and one without the no-error bit is a `write_fault`. ENXIO and EBUSY keep their own class
  // beside a healthy status.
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
  // With a time-out `not_ready` is the answer unless the status says more, as it does for paper
  // out and for a fault. A healthy status with bit 0x80 added changes nothing.
  const std::pair<std::optional<int>, PrinterFailure> cases[] = {
      {std::nullopt, PrinterFailure::not_ready},  // no status register: a pty, a serial line
      {fine, PrinterFailure::not_ready},          // busy, nothing wrong: still not ready
      {fine | 0x80, PrinterFailure::not_ready},
      {host::lp_status_no_error, PrinterFailure::not_ready},  // off line
      {fine | host::lp_status_paper_out, PrinterFailure::out_of_paper},
      {host::lp_status_selected, PrinterFailure::write_fault},
  };
  for (const auto& [status, failure] : cases) EXPECT_EQ(host::classify_timeout(status), failure) << status.value_or(-1);
}

}  // namespace
}  // namespace zem
