// Signals that come where the program does not wait for the terminal: while
// a search reads a long stretch of the directory file and writes nothing,
// while a read of the file hangs, while libcups waits for a scheduler that
// stopped answering. Each is taken there, and ends (or stops) the program
// as at any other wait, with the terminal left as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/screen_session.h"
#include "soak/soak.h"
#include "support/screen_texts.h"
#include "support/temp_folder.h"

namespace zem::soak {
namespace {

using namespace std::chrono_literals;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::VirtualTerminal;

// Long enough on a sanitizer build too.
constexpr auto bound = 20s;
constexpr std::string_view not_found = "Match not found";

class SignalsTaken : public ::testing::Test {
 protected:
  void SetUp() override {
    auto zem = harness::zem_binary();
    if (!zem) GTEST_SKIP() << "ZEM_BINARY is not built yet";
    zem_ = *zem;
    // SIGQUIT would dump core into the run's folder.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  SessionOptions options(bool as_a_job = false) {
    SessionOptions options;
    options.program = as_a_job ? JOB_CONTROL_RUNNER : zem_;
    if (as_a_job) options.arguments.push_back(zem_);
    options.directory = dir_.path();
    options.error = harness::Stream::file;
    options.error_file = dir_.path() / "stderr.txt";
    return options;
  }

  void search(ScreenSession& session, std::string_view key) {
    ASSERT_TRUE(session.wait_until(
        [](const VirtualTerminal& vt) { return vt.find(testing::search_prompt) && vt.cursor().visible; }, bound))
        << session.screen().dump();
    session.send(std::string(key) + "\r");
  }

  // Ended by the signal, the terminal as found, nothing said on standard error.
  void expect_ended_by(ScreenSession& session, int signal) {
    const auto status = session.wait_for_exit(bound);
    ASSERT_TRUE(status) << "still running after signal " << signal;
    EXPECT_TRUE(status->signalled) << *status;
    EXPECT_EQ(status->signal, signal) << *status;
    EXPECT_EQ(session.modes_now(), session.modes_at_start());
    const std::string& output = session.output();
    EXPECT_EQ(last_private_mode(output, "25"), 'h') << "the cursor is left hidden";
    EXPECT_EQ(last_private_mode(output, "7"), 'h') << "autowrap is left off";
    EXPECT_TRUE(session.screen().pen_is_default());
    EXPECT_EQ(foreign_control(output, true), std::nullopt);
    std::ifstream error(dir_.path() / "stderr.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(error)), std::istreambuf_iterator<char>()), "");
  }

  // Waits until the file exists, reading the program's output meanwhile.
  bool wait_for_file(ScreenSession& session, const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!std::filesystem::exists(file)) {
      if (std::chrono::steady_clock::now() > deadline || !session.running()) return false;
      session.wait_until([](const VirtualTerminal&) { return false; }, 20ms);
    }
    return true;
  }

  std::string zem_;
  testing::TempFolder dir_;
};

// A search over a gigabyte that holds no record (a sparse file: NUL bytes,
// which the reader drops) takes seconds and writes nothing; a signal during
// it ends the program at the next chunk the search reads, long before the
// search would end.
TEST_F(SignalsTaken, ASearchThatWritesNothingEndsAtItsNextRead) {
  { std::ofstream file(dir_.path() / "zem.dat"); }
  std::filesystem::resize_file(dir_.path() / "zem.dat", std::uintmax_t{1} << 30);
  for (const int signal : {SIGTERM, SIGINT, SIGUSR1}) {
    SCOPED_TRACE(signal);
    ScreenSession session(options());
    search(session, "534");
    session.wait_until([](const VirtualTerminal&) { return false; }, 300ms);
    ASSERT_TRUE(session.running());
    session.kill(signal);
    expect_ended_by(session, signal);
    EXPECT_EQ(session.output().find(not_found), std::string::npos) << "the search had ended before the signal";
  }
}

// A read of the directory file that never returns (a file system that
// stopped answering) is ended by an ending signal; a stop and a continue
// come through it too, and the read goes on waiting after them.
TEST_F(SignalsTaken, AReadThatHangsIsEndedBySignal) {
  dir_.write("zem.dat", "534  5ESS    CO 1 Main St    SPRINGFIELD \r\n");
  const std::filesystem::path mark = dir_.path() / "stalled";
  const auto stalled = [&](bool as_a_job) {
    SessionOptions hung = options(as_a_job);
    hung.environment.emplace_back("LD_PRELOAD", STALLED_READ_PRELOAD);
    hung.environment.emplace_back("ZEM_STALL_MARK", mark.string());
    // A sanitizer runtime wants to come first; the preload only needs to be there.
    hung.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    return hung;
  };
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(mark);
    ScreenSession session(stalled(false));
    search(session, "534");
    ASSERT_TRUE(wait_for_file(session, mark)) << "the read was never reached\n" << session.screen().dump();
    session.kill(signal);
    expect_ended_by(session, signal);
  }

  std::filesystem::remove(mark);
  ScreenSession session(stalled(true));
  search(session, "534");
  ASSERT_TRUE(wait_for_file(session, mark)) << "the read was never reached\n" << session.screen().dump();
  std::ifstream children("/proc/" + std::to_string(session.pid()) + "/task/" + std::to_string(session.pid()) +
                         "/children");
  int job = 0;
  ASSERT_TRUE(children >> job) << "the program under zem_job_control";
  ::kill(job, SIGTSTP);
  ASSERT_TRUE(session.wait_until(
      [&](const VirtualTerminal&) { return session.modes_now() == session.modes_at_start(); }, bound))
      << "the terminal given back for the stop";
  ::kill(job, SIGCONT);
  ASSERT_TRUE(session.wait_until(
      [&](const VirtualTerminal&) { return session.modes_now() != session.modes_at_start(); }, bound))
      << "raw again after the continue";
  // Back in the read, which still hangs.
  session.wait_until([](const VirtualTerminal&) { return false; }, 200ms);
  ASSERT_TRUE(session.running());
  ::kill(job, SIGTERM);
  expect_ended_by(session, SIGTERM);
}

// A scheduler that takes the connection but never answers (a hung cupsd, a
// server behind a dead link): libcups would wait for it for ever; an ending
// signal meanwhile ends the program as at any other wait. No job was open,
// so there is none to finish.
TEST_F(SignalsTaken, ASchedulerThatNeverAnswersKeepsNoSignalWaiting) {
#ifndef ZEM_HAVE_CUPS
  GTEST_SKIP() << "built without CUPS";
#else
  const std::string socket_path = (dir_.path() / "cups.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // Connections wait in the backlog; none is ever accepted, nothing read.
  ASSERT_EQ(::listen(listener, 16), 0);
  dir_.write("zem.dat", "534  5ESS    CO 1 Main St    SPRINGFIELD \r\n");
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    SessionOptions printing = options();
    printing.environment.emplace_back("ZEM_LPT1", "cups:zemq");
    printing.environment.emplace_back("CUPS_SERVER", socket_path);
    printing.environment.emplace_back("HOME", dir_.path().string());
    printing.environment.emplace_back("CUPS_SERVERROOT", dir_.path().string());
    ScreenSession session(printing);
    search(session, "534");
    ASSERT_TRUE(session.wait_for_text(testing::print_question, bound)) << session.screen().dump();
    session.send("Y\r");
    session.wait_until([](const VirtualTerminal&) { return false; }, 500ms);
    ASSERT_TRUE(session.running()) << "the printing re-run ended without the scheduler";
    session.kill(signal);
    expect_ended_by(session, signal);
  }
  ::close(listener);
#endif
}

}  // namespace
}  // namespace zem::soak
