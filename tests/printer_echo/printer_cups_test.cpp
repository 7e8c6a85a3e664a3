// Printing to CUPS queues of a scheduler the test starts itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "printers/printer_port.h"
#include "printer_echo/printer_echo.h"
#include "private_cupsd.h"
#include "support/test_printer.h"

#ifdef ZEM_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace zem {
namespace {

using testing::JobListener;
using testing::PrivateCupsd;
using testing::ScopedEnv;

#ifdef ZEM_HAVE_CUPS

// libcups keeps the server it found first; after CUPS_SERVER changes it has
// to look again.
void forget_cups_server() { cupsSetServer(nullptr); }

// Gives each test a scheduler of its own with one raw queue, `zemq`, whose jobs arrive at
// `listener_`. The tests print through `PrinterEcho` and read back whole jobs, so they see both
// the bytes and where one job ends and the next begins.
class CupsPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip `TearDown` still runs, with the pointers empty; resetting an empty `unique_ptr`
    // does nothing.
    if (PrivateCupsd::cupsd_path().empty()) GTEST_SKIP() << "cupsd is not installed";
    cupsd_ = std::make_unique<PrivateCupsd>();
    // Points libcups at the private socket. This has to come before `forget_cups_server()`, or the
    // old server would be looked up again.
    server_ = std::make_unique<ScopedEnv>("CUPS_SERVER", cupsd_->socket());
    // Nothing of the user's or the system's settings picks the default.
    home_ = std::make_unique<ScopedEnv>("HOME", cupsd_->folder());
    root_ = std::make_unique<ScopedEnv>("CUPS_SERVERROOT", cupsd_->folder());
    // CUPS takes a default destination from LPDEST or PRINTER when they are set, so both are
    // cleared for the tests of the default queue.
    lpdest_ = std::make_unique<ScopedEnv>("LPDEST", std::nullopt);
    printer_ = std::make_unique<ScopedEnv>("PRINTER", std::nullopt);
    forget_cups_server();
    cupsd_->add_raw_queue("zemq", listener_.device_uri());
  }
  void TearDown() override {
    // The variable goes first and libcups is told afterwards; the other way round it could pick up
    // the private socket again, whose scheduler is about to end.
    server_.reset();
    forget_cups_server();
  }

  // Members are destroyed in reverse order: the environment first, then the scheduler, and last
  // the listener, which is thus there for as long as the scheduler may send to it.
  JobListener listener_;
  std::unique_ptr<PrivateCupsd> cupsd_;
  std::unique_ptr<ScopedEnv> server_, home_, root_, lpdest_, printer_;
};

TEST_F(CupsPrinterTest, ReRunIsOneRawJobWithTheDeviceBytes) {
  ScopedEnv lpt1("ZEM_LPT1", "cups:zemq");
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", "534  5ESS BOULDER CO      1234 MAIN ST        BOULDER");
  // 100 characters make one line of 80 and one of 20, each with its CR LF.
  echo.echo_to_printer("LPT1:", std::string(100, 'x'));
  echo.echo_to_printer("LPT1:", "");
  // A CR inside a record goes out as CR LF, while LF, ESC and the byte 0xB3 pass unchanged.
  echo.echo_to_printer("LPT1:", "a\rb\n\x1b\xb3");
  // Ends the job. The four records before it must arrive as a single one.
  echo.end_of_run();
  const auto job = listener_.next_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, "534  5ESS BOULDER CO      1234 MAIN ST        BOULDER\r\n" + std::string(80, 'x') + "\r\n" +
                      std::string(20, 'x') + "\r\n\r\na\r\nb\n\x1b\xb3\r\n");

  // The next re-run is a job of its own; a pass without one sends nothing.
  echo.end_of_run();
  echo.echo_to_printer("LPT1:", "second run");
  echo.end_of_run();
  // Had the empty pass made a job, it would be the one returned here instead of the second run's.
  const auto second = listener_.next_job();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "second run\r\n");
}

TEST_F(CupsPrinterTest, DefaultDestinationOnLpt2) {
  // Makes `zemq` the default of the private scheduler; the value `cups:` below names no queue and
  // relies on it.
  ASSERT_EQ(cupsd_->run({"lpadmin", "-d", "zemq"}), 0);
  ScopedEnv lpt2("ZEM_LPT2", "cups:");
  PrinterEcho echo;
  echo.echo_to_printer("LPT2:", "to the default");
  echo.end_of_run();
  const auto job = listener_.next_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, "to the default\r\n");
}

// With its variable unset and no parallel port, a printer is the default
// destination of the scheduler, as cups: would choose it; with no default
// there, the missing port is what the user hears of.
TEST_F(CupsPrinterTest, UnsetPrinterIsTheDefaultDestination) {
  // With a real parallel port present an unset printer need not reach the scheduler, so the test
  // says nothing on such a machine.
  for (const char* port : {"/dev/lp0", "/dev/lp1"}) {
    if (std::filesystem::exists(port)) GTEST_SKIP() << port << " exists";
  }
  ScopedEnv lpt1("ZEM_LPT1", std::nullopt);
  // Empty rather than unset, so that both forms are tried; the reason below calls this one "unset"
  // too.
  ScopedEnv lpt2("ZEM_LPT2", "");
  {
    PrinterEcho echo;
    const testing::FatalEnd end = testing::fatal_end_of([&] { echo.echo_to_printer("LPT2:", "never printed"); });
    EXPECT_EQ(end.error, err_device_unavailable);
    EXPECT_EQ(end.explanation, "zem: ZEM_LPT2 unset, /dev/lp1: no such file; use cups:QUEUE or file:PATH");
    echo.close_all();
  }
  // That no job comes can only be shown by waiting a while, here 300 ms.
  EXPECT_FALSE(listener_.next_job(std::chrono::milliseconds(300))) << "no default: no job";

  ASSERT_EQ(cupsd_->run({"lpadmin", "-d", "zemq"}), 0);
  for (const int printer : {1, 2}) {
    SCOPED_TRACE(printer);
    // The route is checked apart from the printing: it already holds the name of the default
    // queue, while `value` is empty because the variable named nothing.
    const host::PrinterRoute route = host::printer_route(printer);
    EXPECT_EQ(route.kind, host::PrinterKind::queue);
    EXPECT_EQ(route.target, "zemq");
    EXPECT_EQ(route.value, "");
    PrinterEcho echo;
    echo.echo_to_printer(printer == 2 ? "LPT2:" : "LPT1:", "to the default");
    echo.end_of_run();
    const auto job = listener_.next_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, "to the default\r\n");
  }
  // The printer is found once a run: a queue gone since is named in the reason.
  PrinterEcho echo;
  echo.echo_to_printer("LPT1:", "first run");
  echo.end_of_run();
  ASSERT_TRUE(listener_.next_job());
  ASSERT_EQ(cupsd_->run({"lpadmin", "-x", "zemq"}), 0);
  // The same `PrinterEcho` as in the first run is used on purpose. It still holds `zemq`, so the
  // reason names that queue although the variable is unset and the queue has been deleted.
  const testing::FatalEnd end = testing::fatal_end_of([&] { echo.echo_to_printer("LPT1:", "never printed"); });
  EXPECT_EQ(end.error, err_device_unavailable);
  EXPECT_EQ(end.explanation, "zem: ZEM_LPT1 unset, cups:zemq: no such queue");
  echo.close_all();
}

TEST_F(CupsPrinterTest, FatalEndFinishesTheJobWithWhatWasSent) {
  ScopedEnv lpt1("ZEM_LPT1", "cups:zemq");
  {
    PrinterEcho echo;
    echo.echo_to_printer("LPT1:", "first");
    echo.echo_to_printer("LPT1:", "second");
    // `end_of_run()` is not called, so it is this call that has to hand over the job, with both
    // records in it.
    echo.close_all();  // as every end does, without the re-run's end
  }
  const auto job = listener_.next_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, "first\r\nsecond\r\n");
}

TEST_F(CupsPrinterTest, QueuesThatTakeNoJob) {
  // Two more queues to the same listener: the first is made to reject jobs, the second has an
  // operation policy that denies them. Using the same listener lets the last check notice a job
  // from either.
  cupsd_->add_raw_queue("stopped", listener_.device_uri());
  ASSERT_EQ(cupsd_->run({"cupsreject", "stopped"}), 0);
  cupsd_->add_raw_queue("closed", listener_.device_uri(), {"-o", "printer-op-policy=nojobs"});
  struct Case {
    const char* what;
    std::string lpt1;
    int error;
    std::string explanation;
  };
  // A rejecting queue counts as unavailable, but a denied job is a permission error. The row
  // `cups:` needs a scheduler without a default, which holds because this test sets none. Its
  // reason has two colons in a row: one ends the value, the other introduces the reason.
  const Case cases[] = {
      {"missing queue", "cups:nosuchqueue", err_device_unavailable, "zem: ZEM_LPT1=cups:nosuchqueue: no such queue"},
      {"queue rejecting jobs", "cups:stopped", err_device_unavailable,
       "zem: ZEM_LPT1=cups:stopped: the queue does not accept jobs"},
      {"no default destination", "cups:", err_device_unavailable, "zem: ZEM_LPT1=cups:: no default destination"},
      {"jobs forbidden", "cups:closed", err_permission_denied, "zem: ZEM_LPT1=cups:closed: not authorised to print"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv lpt1("ZEM_LPT1", c.lpt1);
    PrinterEcho echo;
    const testing::FatalEnd end = testing::fatal_end_of([&] { echo.echo_to_printer("LPT1:", "never printed"); });
    EXPECT_EQ(end.error, c.error);
    EXPECT_EQ(end.explanation, c.explanation);
    echo.close_all();
  }
  EXPECT_FALSE(listener_.next_job(std::chrono::milliseconds(300))) << "no job reached the printer";
}

TEST_F(CupsPrinterTest, SchedulerThatCannotBeReached) {
  ScopedEnv nowhere("CUPS_SERVER", cupsd_->folder() + "/no-such.sock");
  // `SetUp` has already used the working scheduler, so without this libcups would go on talking to
  // it and the record would be printed.
  forget_cups_server();
  ScopedEnv lpt1("ZEM_LPT1", "cups:zemq");
  PrinterEcho echo;
  const testing::FatalEnd end = testing::fatal_end_of([&] { echo.echo_to_printer("LPT1:", "never printed"); });
  EXPECT_EQ(end.error, err_device_unavailable);
  EXPECT_EQ(end.explanation, "zem: ZEM_LPT1=cups:zemq: no scheduler at " + cupsd_->folder() + "/no-such.sock");
}

#else

// Without CUPS a `cups:` value must still be recognised as a queue and refused with its own
// reason, not tried as the path of a device.
TEST(CupsPrinter, QueueIsUnavailableWithoutCups) {
  ScopedEnv lpt1("ZEM_LPT1", "cups:zemq");
  PrinterEcho echo;
  const testing::FatalEnd end = testing::fatal_end_of([&] { echo.echo_to_printer("LPT1:", "x"); });
  EXPECT_EQ(end.error, err_device_unavailable);
  EXPECT_EQ(end.explanation, "zem: ZEM_LPT1=cups:zemq: this zem was built without CUPS");
}

#endif

}  // namespace
}  // namespace zem
