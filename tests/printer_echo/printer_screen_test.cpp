// ZEM Finder itself printing a listing: the printer's bytes, and the report
// and its reason when the printer fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "harness/memory_limits.h"
#include "harness/screen_session.h"
#include "private_cupsd.h"
#include "support/ending_signals.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"
#include "support/temp_folder.h"
#include "support/test_printer.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
using testing::quit;
using testing::search;

const std::string first = "534  5ESS    SPRINGFIELD MAIN   1 MAIN ST                        SPRINGFIELD ";
const std::string other = "535  1AES    SHELBYVILLE DMS    9 OAK AVE                        SHELBYVILLE ";
// Longer than a printed line.
const std::string second = "534  4ESS    SPRINGFIELD WEST   742 EVERGREEN TERRACE AND SOME MORE  SPRINGFIELD ";

struct ZemPrinting : testing::ScreenTest {
  ZemPrinting() : ScreenTest(first + "\r\n" + other + "\r\n" + second + "\r\n") {}
  // A run whose printers are these alone: `printer` is ZEM_LPT1's or
  // ZEM_LPT2's value; nullopt leaves both unset.
  SessionOptions zem(std::vector<std::string> arguments, const char* variable,
                     const std::optional<std::string>& printer, const Environment& more = {}) const {
    SessionOptions options = ScreenTest::zem(std::move(arguments));
    options.environment = {{"ZEM_LPT1", std::nullopt}, {"ZEM_LPT2", std::nullopt}, {variable, printer}};
    options.environment.insert(options.environment.end(), more.begin(), more.end());
    return options;
  }
  // 534, Y at the print question, and on until the records are printed a
  // second time, well into the re-run.
  static void reach_the_printing_rerun(ScreenSession& session) {
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question, std::chrono::seconds(60))) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(
        session.wait_until([](const harness::VirtualTerminal& vt) { return !vt.find(testing::print_question); }));
    session.wait_until([](const harness::VirtualTerminal&) { return false; }, std::chrono::milliseconds(100));
  }
  // Through a shell that sets ZEM_LPT1 to `pattern` with %s replaced by the
  // name of the terminal the program runs on.
  SessionOptions zem_on_own_terminal(const std::string& pattern) {
    SessionOptions options = zem({}, "ZEM_LPT1", std::nullopt);
    options.program = "/bin/sh";
    options.arguments = {"-c", "ZEM_LPT1=$(printf \"$1\" \"$(tty)\") exec \"$0\"", program(), pattern};
    return options;
  }
};

TEST_F(ZemPrinting, PrintingReRunSendsEveryMatchAsOneLine) {
  testing::PtyPrinter printer;
  printer.start_reading();
  ScreenSession session(zem({}, "ZEM_LPT1", printer.path()));
  search(session, "534");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  session.send("y\r");
  const std::string printed = first + "\r\n" + second.substr(0, 80) + "\r\n" + second.substr(80) + "\r\n";
  EXPECT_EQ(printer.next_bytes(printed.size()), printed);
  quit(session);
  EXPECT_EQ(printer.received(), "") << "nothing but the matching records";
}

TEST_F(ZemPrinting, FilePrinterKeepsTheListing) {
  const std::string listing = (dir.path() / "listing.txt").string();
  ScreenSession session(zem({}, "ZEM_LPT1", "file:" + listing));
  const std::string printed = first + "\r\n" + second.substr(0, 80) + "\r\n" + second.substr(80) + "\r\n";
  std::string expected;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("y\r");
    expected += printed;
    search(session, "535");  // the next pass: the re-run has ended
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("n\r");
    EXPECT_EQ(testing::file_bytes(listing), expected) << "a second listing is appended to the first";
  }
  quit(session);
  struct stat info {};
  ASSERT_EQ(::stat(listing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~0022u & 0777u) << "created 0644 (less the umask 022 of these tests)";
}

TEST_F(ZemPrinting, FailingPrinterEndsTheProgramWithItsReport) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* variable;
    std::optional<std::string> printer;
    const char* report;
    int status;
    std::string line;  // on standard error, and not on the screen
    Environment environment{};
  };
  const std::string use = "; use cups:QUEUE or file:PATH";
  const std::string folder = dir.path().string();
  std::vector<Case> cases = {
      {"LPT2 with no second printer",
       {"LPT2"},
       "ZEM_LPT2",
       "/nonexistent/lp1",
       "Device unavailable",
       68,
       "zem: ZEM_LPT2=/nonexistent/lp1: no such file" + use},
      {"out of paper", {}, "ZEM_LPT1", "/dev/full", "Out of paper", 27, "zem: ZEM_LPT1=/dev/full: out of paper"},
      {"file: a directory",
       {},
       "ZEM_LPT1",
       "file:" + folder,
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=file:" + folder + ": a folder, not a file"},
      {"file: a missing folder",
       {},
       "ZEM_LPT1",
       "file:" + folder + "/no/listing.txt",
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=file:" + folder + "/no/listing.txt: no such folder"},
      {"file: a device",
       {},
       "ZEM_LPT1",
       "file:/dev/full",
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=file:/dev/full: not a regular file"},
      {"/dev/tty, the program's own terminal",
       {},
       "ZEM_LPT1",
       "/dev/tty",
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=/dev/tty: the program's own terminal" + use},
#ifdef ZEM_HAVE_CUPS
      {"cups: without libcups",
       {},
       "ZEM_LPT1",
       "cups:office",
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=cups:office: cannot load " + folder + "/none/libcups.so.2",
       {{"ZEM_CUPS_LIBRARY", folder + "/none/libcups.so.2"}}},
#else
      {"cups: in a build without CUPS",
       {},
       "ZEM_LPT1",
       "cups:office",
       "Device unavailable",
       68,
       "zem: ZEM_LPT1=cups:office: this zem was built without CUPS"},
#endif
  };
  if (!std::filesystem::exists("/dev/lp0")) {
    cases.push_back({"unset, no /dev/lp0 and no scheduler",
                     {},
                     "ZEM_LPT1",
                     std::nullopt,
                     "Device unavailable",
                     68,
                     "zem: ZEM_LPT1 unset, /dev/lp0: no such file" + use,
                     {{"CUPS_SERVER", folder + "/no-such.sock"}}});
  }
  testing::FullFolder full;
  if (full.available()) {
    const std::string listing = full.path() + "/listing.txt";
    cases.push_back({"file: a full disk",
                     {},
                     "ZEM_LPT1",
                     "file:" + listing,
                     "Out of paper",
                     27,
                     "zem: ZEM_LPT1=file:" + listing + ": no space left on device"});
  }
  std::unique_ptr<testing::PrivateCupsd> cupsd;
#ifdef ZEM_HAVE_CUPS
  if (!testing::PrivateCupsd::cupsd_path().empty()) {
    cupsd = std::make_unique<testing::PrivateCupsd>();
    // Nothing of the user's or the system's settings is read.
    cases.push_back({"cups: a queue that does not exist",
                     {},
                     "ZEM_LPT1",
                     "cups:nosuchqueue",
                     "Device unavailable",
                     68,
                     "zem: ZEM_LPT1=cups:nosuchqueue: no such queue",
                     {{"CUPS_SERVER", cupsd->socket()},
                      {"HOME", cupsd->folder()},
                      {"CUPS_SERVERROOT", cupsd->folder()},
                      {"LPDEST", std::nullopt},
                      {"PRINTER", std::nullopt}}});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = zem(c.arguments, c.variable, c.printer, c.environment);
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
    EXPECT_TRUE(session.screen().find(std::string(c.report) + " in module ZEM      at address "))
        << session.screen().dump();
    EXPECT_TRUE(session.screen().find(first)) << "the record is on the screen before the echo";
    EXPECT_FALSE(session.screen().find("zem: ")) << session.screen().dump();
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.status);
    EXPECT_EQ(session.captured_error(), c.line + "\n");
  }
}

// Printing works with nothing set: with no parallel port, the default
// destination of the scheduler that runs takes the listing.
TEST_F(ZemPrinting, UnsetPrinterPrintsToTheDefaultDestination) {
#ifndef ZEM_HAVE_CUPS
  GTEST_SKIP() << "built without CUPS";
#else
  if (testing::PrivateCupsd::cupsd_path().empty()) GTEST_SKIP() << "cupsd is not installed";
  testing::JobListener listener;
  testing::PrivateCupsd cupsd;
  cupsd.add_raw_queue("zemq", listener.device_uri());
  ASSERT_EQ(cupsd.run({"lpadmin", "-d", "zemq"}), 0);
  const std::pair<std::vector<std::string>, const char*> printers[] = {{{}, "/dev/lp0"}, {{"LPT2"}, "/dev/lp1"}};
  for (const auto& [arguments, port] : printers) {
    SCOPED_TRACE(port);
    if (std::filesystem::exists(port)) continue;  // the port comes first
    SessionOptions options = zem(arguments, "ZEM_LPT1", std::nullopt,
                                 {{"CUPS_SERVER", cupsd.socket()},
                                  {"HOME", cupsd.folder()},
                                  {"CUPS_SERVERROOT", cupsd.folder()},
                                  {"LPDEST", std::nullopt},
                                  {"PRINTER", std::nullopt}});
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("y\r");
    search(session, "QQQ");  // the re-run has ended: its job is finished
    const auto job = listener.next_job();
    ASSERT_TRUE(job) << session.screen().dump();
    EXPECT_EQ(*job, first + "\r\n" + second.substr(0, 80) + "\r\n" + second.substr(80) + "\r\n");
    const auto status = session.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(session.captured_error(), "");
  }
#endif
}

// No printer set and none found, standard error on the terminal: the report
// and its reason are both on the screen while the closing prompt waits, and
// the reason comes once.
TEST_F(ZemPrinting, NoPrinterAtAllShowsItsReasonUnderTheReport) {
  if (std::filesystem::exists("/dev/lp0")) GTEST_SKIP() << "/dev/lp0 exists";
  ScreenSession session(zem({}, "ZEM_LPT1", std::nullopt, {{"CUPS_SERVER", dir.path().string() + "/no-such.sock"}}));
  search(session, "534");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  session.send("Y\r");
  ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
  const auto report = session.screen().find("Device unavailable in module ZEM      at address ");
  ASSERT_TRUE(report) << session.screen().dump();
  const std::string reason = "zem: ZEM_LPT1 unset, /dev/lp0: no such file; use cups:QUEUE or file:PATH";
  EXPECT_EQ(session.screen().row_text(report->first + 1).substr(0, reason.size()), reason) << session.screen().dump();
  EXPECT_TRUE(session.running()) << "the closing prompt waits";
  const auto status = session.press_until_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 68);
  EXPECT_EQ(session.output().find(reason), session.output().rfind(reason)) << "shown once";
}

// scripts/start.sh, as a new user runs it: Y prints into a file beside the
// sample and says so before the program starts, unless ZEM_LPT1 names a
// printer. The script runs in a copy of the tree, with a cmake that builds
// nothing and the tests' own program in build/.
TEST_F(ZemPrinting, StartScriptPrintsIntoAFileBesideTheSample) {
  const std::filesystem::path source = ZEM_SOURCE_DIR;
  testing::TempFolder tree;
  for (const char* folder : {"scripts", "data", "build", "stub"})
    std::filesystem::create_directory(tree.path() / folder);
  std::filesystem::copy_file(source / "scripts/start.sh", tree.path() / "scripts/start.sh");
  std::filesystem::copy_file(source / "data/zem.dat", tree.path() / "data/zem.dat");
  std::filesystem::create_symlink(program(), tree.path() / "build/zem");
  const std::filesystem::path cmake = tree.write("stub/cmake", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(cmake, std::filesystem::perms::owner_all);
  // The sample's one record of prefix 202, without its line end.
  const std::string sample = testing::file_bytes(tree.path() / "data/zem.dat");
  const std::size_t start = ("\n" + sample).find("\n202 ");  // where the record starts in `sample`
  ASSERT_NE(start, std::string::npos) << "no record of prefix 202 in the sample";
  const std::string sample_record = sample.substr(start, sample.find('\r', start) - start);
  const std::string own_printer = (dir.path() / "mine.txt").string();
  const std::string printout = (tree.path() / "data/printout.txt").string();
  struct Case {
    const char* what;
    std::optional<std::string> lpt1;
    std::string listing;  // the file the record is printed into
    bool says_so;
  };
  const Case cases[] = {
      {"ZEM_LPT1 unset", std::nullopt, printout, true},
      {"ZEM_LPT1 empty", "", printout, true},
      {"ZEM_LPT1 set", "file:" + own_printer, own_printer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(printout);
    std::filesystem::remove(own_printer);
    SessionOptions options =
        zem({}, "ZEM_LPT1", c.lpt1, {{"PATH", (tree.path() / "stub").string() + ":" + std::getenv("PATH")}});
    options.program = "/bin/bash";
    options.arguments = {(tree.path() / "scripts/start.sh").string()};
    ScreenSession session(options);
    search(session, "202");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    EXPECT_EQ(session.output().find("Printing goes to data/printout.txt") != std::string::npos, c.says_so);
    session.send("y\r");
    quit(session);
    EXPECT_EQ(testing::file_bytes(c.listing), sample_record + "\r\n");
  }
}

// Whatever name it goes by, the terminal the program runs on is refused:
// the bytes would land in its own screen, escape sequences and all.
// Standard error is that terminal too: the reason stands below the report
// while the closing prompt waits, and nowhere else.
TEST_F(ZemPrinting, OwnTerminalIsRefusedWithItsReasonUnderTheReport) {
  const std::pair<const char*, std::string> cases[] = {
      {"the terminal's own name", "%s"},
      {"the terminal as a file", "file:%s"},
  };
  for (const auto& [what, pattern] : cases) {
    SCOPED_TRACE(what);
    ScreenSession session(zem_on_own_terminal(pattern));
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
    const auto report = session.screen().find("Device unavailable in module ZEM      at address ");
    const auto reason = session.screen().find("zem: ZEM_LPT1=");
    ASSERT_TRUE(report && reason) << session.screen().dump();
    EXPECT_EQ(reason->first, report->first + 1) << session.screen().dump();
    EXPECT_TRUE(session.screen().find(": the program's own terminal")) << session.screen().dump();
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 68);
    const std::string& output = session.output();
    EXPECT_EQ(output.find("zem: ZEM_LPT1="), output.rfind("zem: ZEM_LPT1=")) << "shown once";
    EXPECT_LT(output.rfind("zem: ZEM_LPT1="), output.rfind(testing::return_to_system));
  }
}

// A SIGTERM or SIGHUP while a re-run prints to a queue ends the program as
// it would anyway, but the job is finished first with the whole records it
// was sent: the printout of what was listed is not lost.
TEST_F(ZemPrinting, SignalDuringAQueueReRunFinishesTheJobFirst) {
#ifndef ZEM_HAVE_CUPS
  GTEST_SKIP() << "built without CUPS";
#else
  if (testing::PrivateCupsd::cupsd_path().empty()) GTEST_SKIP() << "cupsd is not installed";
  testing::JobListener listener;
  testing::PrivateCupsd cupsd;
  cupsd.add_raw_queue("zemq", listener.device_uri());
  std::string records;
  for (int i = 0; i < 20000; ++i)
    records += "534  5ESS    OFFICE " + std::to_string(i) + "   1 MAIN ST   SPRINGFIELD \r\n";
  dir.write("zem.dat", records);
  // Also on a terminal that has stopped reading: the listing's write is
  // given up, not waited for, and the job still gets its records.
  for (const auto& [signal_number, stalled] :
       {std::pair{SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGHUP, true}}) {
    SCOPED_TRACE(std::to_string(signal_number) + (stalled ? " on a stalled terminal" : ""));
    SessionOptions options =
        zem({}, "ZEM_LPT1", "cups:zemq",
            {{"CUPS_SERVER", cupsd.socket()}, {"HOME", cupsd.folder()}, {"CUPS_SERVERROOT", cupsd.folder()}});
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    reach_the_printing_rerun(session);
    if (HasFatalFailure()) return;
    if (stalled) session.stall(std::chrono::milliseconds(500));
    ASSERT_TRUE(session.running()) << "the re-run ended before the signal";
    session.kill(signal_number);
    const auto status = stalled ? session.wait_for_exit_without_reading(std::chrono::seconds(20))
                                : session.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled) << *status;
    EXPECT_EQ(status->signal, signal_number) << *status;
    EXPECT_EQ(session.modes_now(), session.modes_at_start());
    const auto job = listener.next_job();
    ASSERT_TRUE(job) << "the job was finished, not dropped";
    EXPECT_FALSE(job->empty());
    EXPECT_TRUE(records.starts_with(*job)) << "whole records, as the device would get them";
    EXPECT_EQ(session.captured_error(), "");
  }
#endif
}

// Printing under every memory limit, 16 KiB apart, from where the program
// cannot be loaded to where a search, its printing re-run to a file and a
// break go through: each run ends by a loader that fails (127), "Out of
// memory" (7) or normally, with the terminal as it was found.
TEST_F(ZemPrinting, PrintingUnderEveryMemoryLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than these limits leave";
#else
  const std::string listing = (dir.path() / "listing.txt").string();
  const SessionOptions options = zem({}, "ZEM_LPT1", "file:" + listing);
  const auto runs = harness::runs_over_memory_limits(options, "534\rY\r\x03", 0);
  EXPECT_EQ(harness::unclean_runs(runs, {127, 7, 0}), "");
  EXPECT_TRUE(harness::some_run_ended_with(runs, 7)) << "no limit between the loader's and the run's";
#endif
}

// An ending signal while a printing re-run sends its records, to a file, a
// device or a CUPS queue, lets the record being sent finish: the printer
// gets whole records only, and the program ends by that signal. INT and
// QUIT finish a queue's job as TERM and HUP do.
TEST_F(ZemPrinting, ASignalDuringPrintingLeavesOnlyWholeRecordsOnEveryPrinter) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::string records;
  for (int i = 0; i < 100000; ++i)
    records += "534  5ESS    OFFICE " + std::to_string(i) + "   1 MAIN ST   SPRINGFIELD \r\n";
  dir.write("zem.dat", records);
  enum class Kind { file, device, queue };
  struct Case {
    Kind kind;
    int signal_number;
  };
  std::vector<Case> cases = {{Kind::file, SIGTERM},
                             {Kind::file, SIGINT},
                             {Kind::file, SIGUSR1},
                             {Kind::device, SIGQUIT},
                             {Kind::device, SIGXCPU}};
  std::unique_ptr<testing::JobListener> listener;
  std::unique_ptr<testing::PrivateCupsd> cupsd;
#ifdef ZEM_HAVE_CUPS
  if (!testing::PrivateCupsd::cupsd_path().empty()) {
    listener = std::make_unique<testing::JobListener>();
    cupsd = std::make_unique<testing::PrivateCupsd>();
    cupsd->add_raw_queue("zemq", listener->device_uri());
    for (const int signal_number : {SIGINT, SIGQUIT, SIGUSR1}) cases.push_back({Kind::queue, signal_number});
  }
#endif
  const std::string listing = (dir.path() / "listing.txt").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind == Kind::file     ? "file"
                             : c.kind == Kind::device ? "device"
                                                      : "queue") +
                 ", signal " + std::to_string(c.signal_number));
    std::filesystem::remove(listing);
    testing::PtyPrinter device;
    device.start_reading();
    std::string printer = c.kind == Kind::file     ? "file:" + listing
                          : c.kind == Kind::device ? device.path()
                                                   : "cups:zemq";
    Environment environment;
    if (cupsd)
      environment = {{"CUPS_SERVER", cupsd->socket()}, {"HOME", cupsd->folder()}, {"CUPS_SERVERROOT", cupsd->folder()}};
    SessionOptions options = zem({}, "ZEM_LPT1", printer, environment);
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    reach_the_printing_rerun(session);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session.running()) << "the re-run ended before the signal";
    session.kill(c.signal_number);
    const auto status = session.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled) << *status;
    EXPECT_EQ(status->signal, c.signal_number) << *status;
    EXPECT_EQ(session.modes_now(), session.modes_at_start());
    std::string printed;
    if (c.kind == Kind::file) printed = testing::file_bytes(listing);
    if (c.kind == Kind::device) printed = device.received();
    if (c.kind == Kind::queue) {
      const auto job = listener->next_job();
      ASSERT_TRUE(job) << "the job was finished, not dropped";
      printed = *job;
    }
    EXPECT_FALSE(printed.empty());
    EXPECT_LT(printed.size(), records.size()) << "the signal came after the re-run";
    EXPECT_TRUE(printed.ends_with("\r\n") && records.starts_with(printed))
        << "whole records only, up to " << printed.substr(printed.size() - std::min<std::size_t>(printed.size(), 60));
    EXPECT_EQ(session.captured_error(), "");
  }
}

// A terminal line in use as a printer has its output translation off while
// a record goes out; a signal end in the middle of one gives the line its
// modes back, as the printer's own close does.
TEST_F(ZemPrinting, ATerminalPrinterGetsItsModesBackAtASignalEnd) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::string records;
  for (int i = 0; i < 3000; ++i) records += first + "\r\n";
  dir.write("zem.dat", records);
  std::vector<int> signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  for (const testing::NamedSignal& signal : testing::other_ending_signals()) signals.push_back(signal.number);
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    // A cooked line nobody reads: it fills, and the program waits for it
    // to take the next byte.
    testing::PtyPrinter printer(false);
    termios before{};
    ASSERT_EQ(::tcgetattr(printer.slave(), &before), 0);
    ScreenSession session(zem({}, "ZEM_LPT1", printer.path()));
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question, std::chrono::seconds(30))) << session.screen().dump();
    session.send("Y\r");
    session.wait_until([](const harness::VirtualTerminal&) { return false; }, std::chrono::milliseconds(700));
    ASSERT_TRUE(session.running()) << "a printer that takes nothing had timed out";
    session.kill(signal_number);
    const auto status = session.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signalled) << *status;
    termios after{};
    ASSERT_EQ(::tcgetattr(printer.slave(), &after), 0);
    EXPECT_EQ(after.c_oflag, before.c_oflag) << "the printer line's output modes";
  }
}

// The program's own files are no printer files, by whatever name: the
// directory file (printed records would be read back as new matches, for
// ever) and the file standard output goes to (the printout would be mixed
// into the listing). Refused before a byte is written; the file is as it was.
TEST_F(ZemPrinting, OwnFilesAreRefusedAsPrinters) {
  const std::string directory_file = (dir.path() / "zem.dat").string();
  const std::string link = (dir.path() / "link.dat").string();
  ASSERT_EQ(::link(directory_file.c_str(), link.c_str()), 0);
  const std::string records = testing::file_bytes(directory_file);
  struct Case {
    const char* what;
    std::string printer;
    std::string reason;
  };
  const Case cases[] = {
      {"the directory file", "file:zem.dat", "the directory file"},
      {"a hard link to it", "file:" + link, "the directory file"},
      {"the directory file as a device", directory_file, "the directory file; use cups:QUEUE or file:PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = zem({}, "ZEM_LPT1", c.printer);
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
    EXPECT_TRUE(session.screen().find("Device unavailable in module ZEM      at address ")) << session.screen().dump();
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 68);
    EXPECT_EQ(session.captured_error(), "zem: ZEM_LPT1=" + c.printer + ": " + c.reason + "\n");
    EXPECT_EQ(testing::file_bytes(directory_file), records);
  }

  // A new file by the directory file's name in another letter case would be
  // searched in its place from then on: refused, and not made.
  {
    testing::TempFolder upper;
    upper.write("ZEM.DAT", records);
    SessionOptions options = zem({}, "ZEM_LPT1", "file:zem.dat");
    options.directory = upper.path();
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text("Print? Y/N")) << session.screen().dump();
    session.send("Y\r");
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 68);
    EXPECT_EQ(session.captured_error(), "zem: ZEM_LPT1=file:zem.dat: the directory file's name\n");
    EXPECT_FALSE(std::filesystem::exists(upper.path() / "zem.dat"));
  }

  // A batch run whose standard output is the printer file.
  {
    const std::string listing = (dir.path() / "out.txt").string();
    SessionOptions options = zem({}, "ZEM_LPT1", "file:" + listing);
    options.input = harness::Stream::pipe;
    options.input_bytes = "534\nY\nQQQ\n";
    options.output = harness::Stream::file;
    options.output_file = listing;
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    const auto status = session.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 68);
    EXPECT_EQ(session.captured_error(), "zem: ZEM_LPT1=file:" + listing + ": the file standard output goes to\n");
    const std::string output = testing::file_bytes(listing);
    EXPECT_NE(output.find("Device unavailable in module ZEM"), std::string::npos) << output;
    EXPECT_EQ(output.find("\r\n" + first), std::string::npos) << "no printed record in the listing";
  }

  // A batch run whose keys come from the printer file: the printout would
  // be read back as keys, a search and a Y for each record, for ever.
  {
    const std::string keys = "534\nY\n534\nY\nQQQ\n";
    const std::string keys_file = dir.write("keys.txt", keys).string();
    SessionOptions options = zem({}, "ZEM_LPT1", "file:" + keys_file);
    options.input = harness::Stream::file;
    options.input_file = keys_file;
    options.output = harness::Stream::pipe;
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    const auto status = session.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 68);
    EXPECT_EQ(session.captured_error(), "zem: ZEM_LPT1=file:" + keys_file + ": the file standard input comes from\n");
    EXPECT_EQ(testing::file_bytes(keys_file), keys);
  }
}

// A printer file that is the directory file by a path no identity check can
// see: through an overlay mount the directory file has the overlay's device
// number, the printer's file (the lower layer's) its own. The printing
// re-run reads only what the file held when it began, so the file grows by
// one printout of the matches, not for ever.
TEST_F(ZemPrinting, APrinterThatFeedsTheDirectoryFileBackPrintsOnePass) {
  testing::OverlayFolder overlay;
  if (!overlay.available()) GTEST_SKIP() << "cannot mount an overlay here (needs root)";
  const std::string records = first + "\r\n" + other + "\r\n" + second + "\r\n";
  const std::filesystem::path lower = overlay.lower() / "zem.dat";
  const std::filesystem::path merged = overlay.merged() / "zem.dat";
  { std::ofstream(lower, std::ios::binary) << records; }
  struct stat seen {
  }, printed{};
  ASSERT_EQ(::stat(merged.c_str(), &seen), 0);
  ASSERT_EQ(::stat(lower.c_str(), &printed), 0);
  ASSERT_NE(seen.st_dev, printed.st_dev) << "the identity check would see it";
  SessionOptions options = zem({}, "ZEM_LPT1", "file:" + lower.string(), {{"ZEM_DAT", merged.string()}});
  options.error = harness::Stream::pipe;
  ScreenSession session(options);
  search(session, "534");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  session.send("y\r");
  search(session, "QQQ");  // the re-run has ended
  const auto status = session.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the re-run goes on reading what it prints";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(testing::file_bytes(lower),
            records + first + "\r\n" + second.substr(0, 80) + "\r\n" + second.substr(80) + "\r\n");
  EXPECT_EQ(session.captured_error(), "");
}

}  // namespace
}  // namespace zem
