// Ends on a hostile host, where the user sees them: the real program with
// closed descriptors, too little memory, and outputs that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::Stream;

constexpr std::string_view prompt = testing::search_prompt;

// 3000 records of prefix 534: more than a pipe holds.
std::string offices() {
  std::string records;
  for (int i = 0; i < 3000; ++i) {
    records +=
        "534  5ESS    OFFICE " + std::to_string(i) + "           1 MAIN ST                       SPRINGFIELD \r\n";
  }
  return records;
}

struct HostileHost : testing::ScreenTest {
  HostileHost() : ScreenTest(offices()) {}
};

// A closed standard input is the end of the input: no descriptor of the
// program's own (its resize pipe) is read as the keyboard in its place.
TEST_F(HostileHost, ClosedStandardInputIsTheEndOfTheInput) {
  SessionOptions options = zem({"/25"}, 25);
  options.input = Stream::closed;
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text("Input past end of file in module ZEM      at address "))
      << session.screen().dump();
  auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 62);
  EXPECT_FALSE(session.screen().find("Hit any key")) << "no keyboard to answer a closing prompt";
  testing::expect_restored(session);
}

// Closed standard output or error: the program runs as with /dev/null there.
TEST_F(HostileHost, ClosedStandardOutputAndErrorAreNull) {
  for (bool output : {true, false}) {
    SessionOptions options = zem({"/25"}, 25);
    if (output) {
      options.output = Stream::closed;
    } else {
      options.error = Stream::closed;
    }
    ScreenSession session(options);
    // Keys typed before the program has set the terminal up would meet its cooked mode.
    ASSERT_TRUE(session.wait_until(
        [&](const harness::VirtualTerminal&) { return session.modes_now() != session.modes_at_start(); }));
    session.send("999\r\rQQQ\r");
    auto status = session.wait_for_exit(30s);
    ASSERT_TRUE(status) << (output ? "output" : "error");
    EXPECT_EQ(status->code, 0) << (output ? "output" : "error");
  }
}

// An allocation that fails is "Out of memory" through the normal fatal end.
TEST_F(HostileHost, AFailedAllocationIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any limit here leaves";
#else
  ScreenSession session(zem({"/25"}, 25));
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  // Room for what the program holds now, not for the buffer of the first search.
  std::ifstream status_file("/proc/" + std::to_string(session.pid()) + "/status");
  std::string line;
  long vm_kb = 0;
  while (std::getline(status_file, line)) {
    if (line.rfind("VmSize:", 0) == 0) std::istringstream(line.substr(7)) >> vm_kb;
  }
  ASSERT_GT(vm_kb, 0);
  rlimit limit{static_cast<rlim_t>(vm_kb + 64) * 1024, static_cast<rlim_t>(vm_kb + 64) * 1024};
  ASSERT_EQ(::prlimit(session.pid(), RLIMIT_AS, &limit, nullptr), 0);
  session.send("534\r");
  ASSERT_TRUE(session.wait_for_text("Out of memory in module ZEM      at address ")) << session.screen().dump();
  ASSERT_TRUE(session.wait_for_text(testing::return_to_system));
  const auto status = session.press_until_exit("k");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled) << *status;
  EXPECT_EQ(status->code, 7);
  testing::expect_restored(session);
#endif
}

// Too little memory from the very start: under every limit, from one the
// loader cannot start the program in up to one where it runs, the program
// either never starts (the loader's 127), ends with "Out of memory" (7) and
// the terminal as it was (after its report and a key, once the screen is
// up), or runs. Nothing aborts. Stepped finely where the
// loader and the first allocations meet.
TEST_F(HostileHost, TooLittleMemoryFromTheStartIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any limit here leaves";
#else
  enum class Outcome { not_loaded, out_of_memory, runs };
  auto run_under = [&](long kb) -> Outcome {
    SessionOptions options = zem({"/25"}, 25);
    options.program = "/usr/bin/prlimit";
    options.arguments = {"--as=" + std::to_string(kb * 1024), program(), "/25"};
    options.error = Stream::pipe;
    ScreenSession session(options);
    const bool settled = session.wait_until(
        [&](const harness::VirtualTerminal& vt) {
          return vt.find(prompt) || vt.find(testing::return_to_system) || !session.running();
        },
        30s);
    EXPECT_TRUE(settled) << kb << " KB: neither an end, its report nor the prompt";
    if (session.running() && !session.screen().find(prompt)) {
      // Too little once the screen is up, before the prompt: the report, and
      // the end at a key.
      EXPECT_TRUE(session.screen().find("Out of memory in module ZEM      at address ")) << kb << " KB\n"
                                                                                         << session.screen().dump();
      const auto status = session.press_until_exit();
      EXPECT_TRUE(status && !status->signalled && status->code == 7) << kb << " KB";
      EXPECT_EQ(session.modes_now(), session.modes_at_start()) << kb << " KB";
      return Outcome::out_of_memory;
    }
    if (session.running()) {
      // The first search may still find too little: then its report.
      session.send("QQQ\r");
      session.wait_until(
          [&](const harness::VirtualTerminal& vt) { return vt.find("Hit any key") || !session.running(); }, 30s);
      const bool reported = session.screen().find("Out of memory in module ZEM      at address ").has_value();
      const auto status = reported ? session.press_until_exit() : session.wait_for_exit(30s);
      // With no room even for the report: the line on standard error alone.
      EXPECT_TRUE(status && !status->signalled && (status->code == 7 || (!reported && status->code == 0)))
          << kb << " KB\n"
          << session.screen().dump();
      EXPECT_EQ(session.modes_now(), session.modes_at_start()) << kb << " KB";
      return Outcome::runs;
    }
    const auto status = session.wait_for_exit();
    EXPECT_TRUE(status);
    if (!status) return Outcome::runs;
    EXPECT_FALSE(status->signalled) << kb << " KB: " << *status << "\n" << session.captured_error();
    EXPECT_TRUE(status->code == 127 || status->code == 7) << kb << " KB: " << *status << "\n"
                                                          << session.captured_error();
    EXPECT_EQ(session.modes_now(), session.modes_at_start()) << kb << " KB";
    return status->code == 127 ? Outcome::not_loaded : Outcome::out_of_memory;
  };
  // Coarse steps up to a limit the program runs in, then fine ones over the
  // band below it.
  long runs_at = 0;
  long not_loaded_at = 0;
  for (long kb = 1024; kb <= 64 * 1024 && runs_at == 0 && !HasFailure(); kb += 512) {
    const Outcome outcome = run_under(kb);
    if (outcome == Outcome::not_loaded) not_loaded_at = kb;
    if (outcome == Outcome::runs) runs_at = kb;
  }
  ASSERT_GT(runs_at, 0) << "the program never ran under 64 MB";
  ASSERT_GT(not_loaded_at, 0) << "the loader started the program under every limit";
  for (long kb = not_loaded_at; kb <= runs_at && !HasFailure(); kb += 16) run_under(kb);
#endif
}

// A redirected output that cannot take the listing: a full disk is a fault
// with its report on standard error and its number as the status; a reader
// that went away is the quiet hang-up end; a non-blocking pipe is waited on.
TEST_F(HostileHost, OutputThatCannotBeWritten) {
  {
    SessionOptions options = zem({"/25"}, 25);
    options.input = Stream::pipe;
    options.input_bytes = "534\nN\nQQQ\n";
    const testing::FullDiskRun run = testing::run_onto_a_full_disk(options, 30s);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.status->code, 25) << "Device fault";
    const std::string& error = run.error;
    EXPECT_NE(error.find("Device fault in module ZEM      at address "), std::string::npos) << error;
    EXPECT_NE(error.find("zem: standard output: "), std::string::npos) << error;
  }
  {
    SessionOptions options = zem({"/25"}, 25);
    options.input = Stream::pipe;
    options.input_bytes = "534\nN\nQQQ\n";
    options.output = Stream::pipe;
    options.nonblocking_output = true;
    ScreenSession session(options);
    auto status = session.wait_for_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "a full non-blocking pipe is waited on, not an end";
    std::string listing = session.captured_output();
    std::size_t records = 0;
    for (std::size_t at = listing.find("534  5ESS"); at != std::string::npos; at = listing.find("534  5ESS", at + 1))
      ++records;
    EXPECT_EQ(records, 3000u) << "every record, " << listing.size() << " bytes";
  }
}

TEST_F(HostileHost, AReaderThatWentAwayIsAQuietHangUp) {
  SessionOptions options = zem({"/25"}, 25);
  options.input = Stream::pipe;
  options.input_bytes = "534\nN\nQQQ\n";
  options.output = Stream::pipe;
  options.output_reader_gone = true;
  options.error = Stream::pipe;
  ScreenSession session(options);
  auto status = session.wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled) << *status;
  EXPECT_EQ(status->code, 129);
  EXPECT_EQ(session.captured_error(), "") << "nobody is left to tell";
}

}  // namespace
}  // namespace zem
