// Signals and hang-ups at random points of a run: during a prompt, a long
// listing, the busy waits of the help page's fade and the quit animation.
// Whatever ends the program, the terminal is left as it was found; a
// terminal that vanishes ends the program promptly, without spinning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/screen_session.h"
#include "soak/soak.h"
#include "support/ending_signals.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem::soak {
namespace {

using namespace std::chrono_literals;
using harness::ScreenSession;
using harness::SessionOptions;
using harness::VirtualTerminal;

constexpr std::string_view prompt_text = testing::search_prompt;
// Long enough on a sanitizer build too for an end to come well before the program's own.
constexpr auto bound = 20s;

enum class Phase { prompt, listing, help_fade, quit_animation };

std::string phase_name(Phase phase) {
  switch (phase) {
    case Phase::prompt: return "Prompt";
    case Phase::listing: return "Listing";
    case Phase::help_fade: return "HelpFade";
    case Phase::quit_animation: return "QuitAnimation";
  }
  return "?";
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGINT: return "SIGINT";
    case SIGSEGV: return "SIGSEGV";
    case SIGALRM: return "SIGALRM";
  }
  return std::to_string(signal);
}

// Many thousands of matching records: a listing that lasts well past the
// longest wait before the signal, however fast the program draws.
const std::string& large_directory() {
  static const std::string file = [] {
    std::string records;
    for (int i = 0; i < 150'000; ++i) {
      records += "534  5ESS    CO ";
      records += std::to_string(i);
      records += " Main St                                            SPRINGFIELD \r\n";
    }
    return records;
  }();
  return file;
}

// Reads output until it holds the text: a screen test could miss it, the
// listing scrolls the headings away within the same read.
bool wait_for_output(ScreenSession& session, std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (session.output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !session.running()) return false;
    session.wait_until([](const VirtualTerminal&) { return false; }, 20ms);
  }
  return true;
}

// The CPU time a live process has used so far, from /proc.
std::chrono::milliseconds cpu_so_far(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0ms;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((utime + stime) * 1000 / (ticks > 0 ? ticks : 100));
}

// The first child of a process (the program under zem_detached).
std::optional<int> first_child(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = 0;
  if (in >> child) return child;
  return std::nullopt;
}

class Ends : public testing::ScreenTest {
 protected:
  Ends() : ScreenTest(large_directory()) {}
  void SetUp() override {
    ScreenTest::SetUp();
    // SIGQUIT and SIGSEGV would dump core into the run's folder.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  SessionOptions options(Phase phase, bool detached = false, bool as_a_job = false) {
    SessionOptions options;
    options.program = detached ? DETACHED_RUNNER : as_a_job ? JOB_CONTROL_RUNNER : program();
    if (detached || as_a_job) options.arguments.push_back(program());
    if (phase == Phase::help_fade) options.arguments.push_back("/?");
    options.rows = 50;
    options.directory = dir.path();
    options.error = harness::Stream::file;
    options.error_file = dir.path() / "stderr.txt";
    return options;
  }

  // Drives the run into the phase and then a random while on into it.
  void reach(ScreenSession& session, Phase phase, Random& random) {
    int longest = 0;
    switch (phase) {
      case Phase::prompt:
        ASSERT_TRUE(session.wait_until(testing::at_search_prompt, bound)) << session.screen().dump();
        longest = 200;
        break;
      case Phase::listing:
        ASSERT_TRUE(session.wait_until(testing::at_search_prompt, bound)) << session.screen().dump();
        session.send("534\r");
        ASSERT_TRUE(wait_for_output(session, "Pre  Type")) << session.screen().dump();
        longest = 150;
        break;
      case Phase::help_fade:
        ASSERT_TRUE(session.wait_for_text("Syntax: ZEM /[option]", bound)) << session.screen().dump();
        longest = 900;  // the whole fade lasts 1.2 s
        break;
      case Phase::quit_animation:
        ASSERT_TRUE(session.wait_until(testing::at_search_prompt, bound)) << session.screen().dump();
        session.send("QQQ\r");
        ASSERT_TRUE(session.wait_until([](const VirtualTerminal& vt) { return !vt.find(prompt_text); }, bound));
        longest = 2'000;  // the animation lasts 2.6 s
        break;
    }
    int delay = random.between(0, longest);
    RecordProperty("delay_ms", delay);
    session.wait_until([](const VirtualTerminal&) { return false; }, std::chrono::milliseconds(delay));
  }

  // The terminal as found: modes, a visible cursor, autowrap, default
  // colours, and nothing on it but the presenter's own sequences.
  void expect_terminal_restored(ScreenSession& session) {
    EXPECT_EQ(session.modes_now(), session.modes_at_start());
    const std::string& output = session.output();
    EXPECT_EQ(last_private_mode(output, "25"), 'h') << "the cursor is left hidden";
    EXPECT_EQ(last_private_mode(output, "7"), 'h') << "autowrap is left off";
    EXPECT_TRUE(session.screen().pen_is_default());
    EXPECT_EQ(foreign_control(output, true), std::nullopt);
  }

  // Sanitizer reports land on standard error; the program itself writes nothing there here.
  std::string error_output() {
    std::ifstream in(dir.path() / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

struct KillCase {
  Phase phase;
  int signal;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << phase_name(c.phase) << " " << signal_name(c.signal); }

class Kill : public Ends, public ::testing::WithParamInterface<KillCase> {};

TEST_P(Kill, LeavesTheTerminalAsFound) {
  const auto [phase, signal] = GetParam();
  std::uint64_t seed = test_seed() + static_cast<std::uint64_t>(phase) * 100 + static_cast<std::uint64_t>(signal);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZEM_SOAK_SEED=" + std::to_string(test_seed()) + " repeats it)");
  Random random(seed);
  ScreenSession session(options(phase));
  reach(session, phase, random);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session.running()) << "the " << phase_name(phase) << " ended before the signal";
  session.kill(signal);
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status) << "still running after " << signal_name(signal);
  EXPECT_TRUE(status->signalled) << *status;
  EXPECT_EQ(status->signal, signal) << *status;
  if (phase == Phase::listing) {
    EXPECT_EQ(session.output().find(testing::print_question), std::string::npos)
        << "the listing had ended before the signal";
  }
  expect_terminal_restored(session);
  EXPECT_EQ(error_output(), "");
}

std::vector<KillCase> kill_cases() {
  std::vector<KillCase> cases;
  for (Phase phase : {Phase::prompt, Phase::listing, Phase::help_fade, Phase::quit_animation}) {
    // SIGALRM from outside too: the program's own alarm waits only for a print job.
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGALRM}) cases.push_back({phase, signal});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, Kill, ::testing::ValuesIn(kill_cases()),
                         [](const ::testing::TestParamInfo<KillCase>& test) {
                           return phase_name(test.param.phase) + signal_name(test.param.signal);
                         });

// Every other signal whose default action ends the program (a CPU time
// limit's SIGXCPU, a user's SIGUSR1, the real-time ones) gives the terminal
// back as SIGTERM does, at a prompt and while the screen is being written.
struct OtherSignalCase {
  Phase phase;
  testing::NamedSignal signal;
};

void PrintTo(const OtherSignalCase& c, std::ostream* out) { *out << phase_name(c.phase) << " " << c.signal.name; }

class OtherEndingSignal : public Ends, public ::testing::WithParamInterface<OtherSignalCase> {};

TEST_P(OtherEndingSignal, LeavesTheTerminalAsFound) {
  const auto& [phase, signal] = GetParam();
  Random random(test_seed() + static_cast<std::uint64_t>(phase) * 100 + static_cast<std::uint64_t>(signal.number));
  ScreenSession session(options(phase));
  reach(session, phase, random);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session.running()) << "the " << phase_name(phase) << " ended before the signal";
  session.kill(signal.number);
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status) << "still running after SIG" << signal.name;
  EXPECT_TRUE(status->signalled) << *status;
  EXPECT_EQ(status->signal, signal.number) << *status;
  expect_terminal_restored(session);
  EXPECT_EQ(error_output(), "");
}

std::vector<OtherSignalCase> other_signal_cases() {
  std::vector<OtherSignalCase> cases;
  for (Phase phase : {Phase::prompt, Phase::listing}) {
    for (const testing::NamedSignal& signal : testing::other_ending_signals()) cases.push_back({phase, signal});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherEndingSignal, ::testing::ValuesIn(other_signal_cases()),
                         [](const ::testing::TestParamInfo<OtherSignalCase>& test) {
                           return phase_name(test.param.phase) + test.param.signal.name;
                         });

// A terminal that has stopped reading (a frozen window, a stopped tmux
// client): with its write blocked on the full pty, the program still ends by
// each signal at once, gives the modes back and garbles nothing it sent.
class StalledKill : public Ends, public ::testing::WithParamInterface<int> {};

TEST_P(StalledKill, EndsWithoutWaitingForTheTerminal) {
  const int signal = GetParam();
  Random random(test_seed() + static_cast<std::uint64_t>(signal));
  ScreenSession session(options(Phase::listing));
  reach(session, Phase::listing, random);
  if (HasFatalFailure()) return;
  session.stall(500ms);
  ASSERT_TRUE(session.running()) << "the listing ended before the signal";
  session.kill(signal);
  auto status = session.wait_for_exit_without_reading(bound);
  ASSERT_TRUE(status) << "still running after " << signal_name(signal) << " on a terminal that does not read";
  EXPECT_TRUE(status->signalled) << *status;
  EXPECT_EQ(status->signal, signal) << *status;
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
  EXPECT_EQ(foreign_control(session.output(), true), std::nullopt);
  EXPECT_EQ(error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledKill, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT),
                         [](const ::testing::TestParamInfo<int>& test) { return signal_name(test.param); });

struct HangUpCase {
  Phase phase;
  bool detached;  // in a session of its own: no SIGHUP, only failing reads and writes
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
  *out << phase_name(c.phase) << (c.detached ? " detached" : " session leader");
}

class HangUp : public Ends, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, EndsPromptlyWithoutSpinning) {
  const auto [phase, detached] = GetParam();
  std::uint64_t seed = test_seed() + static_cast<std::uint64_t>(phase) * 100 + (detached ? 50 : 0);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZEM_SOAK_SEED=" + std::to_string(test_seed()) + " repeats it)");
  Random random(seed);
  ScreenSession session(options(phase, detached));
  reach(session, phase, random);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session.running()) << "the " << phase_name(phase) << " ended before the hang-up";

  int program = session.pid();
  if (detached) {
    auto child = first_child(session.pid());
    ASSERT_TRUE(child) << "the program under zem_detached";
    program = *child;
  }
  std::chrono::milliseconds before = cpu_so_far(program);
  auto hung_up_at = std::chrono::steady_clock::now();
  session.hang_up();
  auto status = session.wait_for_exit(bound);
  auto took = std::chrono::steady_clock::now() - hung_up_at;
  ASSERT_TRUE(status) << "still running " << bound.count() << " s after the hang-up; CPU time so far "
                      << cpu_so_far(program).count() << " ms";
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(status->cpu_time) - before;
  RecordProperty("ms_after_hang_up",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("cpu_ms_after_hang_up", static_cast<int>(after.count()));
  EXPECT_LT(after, 1000ms) << "CPU time used after the hang-up, in "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  if (detached) {
    EXPECT_FALSE(status->signalled) << *status;
    EXPECT_EQ(status->code, 129) << "the end of a vanished terminal";
  } else {
    EXPECT_TRUE((status->signalled && status->signal == SIGHUP) || (!status->signalled && status->code == 129))
        << *status;
  }
  EXPECT_EQ(error_output(), "");
}

std::vector<HangUpCase> hang_up_cases() {
  std::vector<HangUpCase> cases;
  for (Phase phase : {Phase::prompt, Phase::listing, Phase::help_fade, Phase::quit_animation}) {
    for (bool detached : {false, true}) cases.push_back({phase, detached});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminal, HangUp, ::testing::ValuesIn(hang_up_cases()),
                         [](const ::testing::TestParamInfo<HangUpCase>& test) {
                           return phase_name(test.param.phase) + (test.param.detached ? "Detached" : "SessionLeader");
                         });

// The state letter of a process (T: stopped), from /proc.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

bool wait_for_state(ScreenSession& session, int pid, char state) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (process_state(pid) != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session.wait_until([](const VirtualTerminal&) { return false; }, 20ms);
  }
  return true;
}

// The flags of a descriptor of a live process (O_NONBLOCK among them), from /proc.
std::optional<int> descriptor_flags(int pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string name;
  while (in >> name) {
    if (name == "flags:") {
      std::string octal;
      in >> octal;
      return std::stoi(octal, nullptr, 8);
    }
  }
  return std::nullopt;
}

struct StopCase {
  Phase phase;
  bool stalled;  // the terminal reads nothing from a while before the stop until the continue
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << phase_name(c.phase) << (c.stalled ? " stalled" : ""); }

class Stop : public Ends, public ::testing::WithParamInterface<StopCase> {};

// A stop from outside (kill -TSTP, a shell's suspend) gives the terminal back;
// a continue sets the modes again and repaints, and the program goes on where
// it was: a prompt keeps its text and cursor, a listing runs to its end. On a
// terminal that has stopped reading the stop still comes at once, and the
// shell gets its terminal back blocking, as it was.
TEST_P(Stop, GivesTheTerminalBackAndAContinueGoesOn) {
  const auto [phase, stalled] = GetParam();
  Random random(test_seed() + static_cast<std::uint64_t>(phase));
  ScreenSession session(options(phase, false, true));
  reach(session, phase, random);
  if (HasFatalFailure()) return;
  auto job = first_child(session.pid());
  ASSERT_TRUE(job) << "the program under zem_job_control";
  if (phase == Phase::prompt) {
    session.send("53");
    ASSERT_TRUE(session.wait_for_text_at(6, 70, "53_")) << session.screen().dump();
  }
  if (stalled) session.stall(500ms);
  ::kill(*job, SIGTSTP);
  if (stalled) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (process_state(*job) != 'T' && std::chrono::steady_clock::now() < deadline) session.stall(10ms);
    ASSERT_EQ(process_state(*job), 'T') << "stopped without the terminal reading";
    const std::optional<int> flags = descriptor_flags(*job, 1);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags & O_NONBLOCK, 0) << "the shell's terminal left non-blocking";
  } else {
    ASSERT_TRUE(wait_for_state(session, *job, 'T')) << "stopped";
    session.screen();
    EXPECT_EQ(last_private_mode(session.output(), "25"), 'h') << "the cursor shown while stopped";
    EXPECT_EQ(last_private_mode(session.output(), "7"), 'h') << "autowrap on while stopped";
  }
  EXPECT_EQ(session.modes_now(), session.modes_at_start()) << "the terminal's modes given back while stopped";

  const std::size_t before_continue = session.output().size();
  ::kill(*job, SIGCONT);
  ASSERT_TRUE(session.wait_until(
      [&](const VirtualTerminal&) { return session.modes_now() != session.modes_at_start(); }, bound))
      << "raw again after the continue";
  EXPECT_EQ(session.modes_now().output & OPOST, 0u) << "output processing off again after the continue";
  if (phase == Phase::prompt) {
    ASSERT_TRUE(session.wait_until(
        [](const VirtualTerminal& vt) {
          return vt.find(prompt_text) && vt.text(6, 70, 3) == "53_" && vt.cursor().visible && vt.cursor().row == 6 &&
                 vt.cursor().column == 72;
        },
        bound))
        << "the prompt repainted with its text and cursor\n"
        << session.screen().dump();
    session.send("\x15QQQ\r");
  } else {
    ASSERT_TRUE(session.wait_for_text(testing::print_question, bound)) << "the listing went on\n"
                                                                       << session.screen().dump();
    session.send("N\rQQQ\r");
  }
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled) << *status;
  EXPECT_EQ(status->code, 0);
  expect_terminal_restored(session);
  EXPECT_EQ(error_output(), "");
  // The terminal is taken again once per continue.
  const std::string after = session.output().substr(before_continue);
  std::size_t autowrap_offs = 0;
  for (std::size_t at = after.find("\x1b[?7l"); at != std::string::npos; at = after.find("\x1b[?7l", at + 1))
    ++autowrap_offs;
  EXPECT_EQ(autowrap_offs, 1u);
}

// With no shell to continue it (an orphaned process group) the kernel does
// not stop the program: it goes on with its terminal set up as before.
TEST_F(Ends, AStopNoShellCouldEndGoesOnAsBefore) {
  ScreenSession session(options(Phase::prompt));
  Random random(test_seed());
  reach(session, Phase::prompt, random);
  if (HasFatalFailure()) return;
  session.kill(SIGTSTP);
  session.wait_until([](const VirtualTerminal&) { return false; }, 200ms);
  EXPECT_NE(process_state(session.pid()), 'T');
  EXPECT_NE(session.modes_now(), session.modes_at_start()) << "raw again";
  session.send("QQQ\r");
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << *status;
  expect_terminal_restored(session);
}

INSTANTIATE_TEST_SUITE_P(JobControl, Stop,
                         ::testing::Values(StopCase{Phase::prompt, false}, StopCase{Phase::listing, false},
                                           StopCase{Phase::listing, true}),
                         [](const ::testing::TestParamInfo<StopCase>& test) {
                           return phase_name(test.param.phase) + (test.param.stalled ? "Stalled" : "");
                         });

// Under nohup (or any starter that ignores them) the ending signals stay ignored.
TEST_F(Ends, SignalsIgnoredAtStartStayIgnored) {
  SessionOptions ignoring = options(Phase::prompt);
  ignoring.ignored_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  ScreenSession session(ignoring);
  Random random(test_seed());
  reach(session, Phase::prompt, random);
  if (HasFatalFailure()) return;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    session.kill(signal);
    session.wait_until([](const VirtualTerminal&) { return false; }, 100ms);
    ASSERT_TRUE(session.running()) << signal_name(signal) << " was ignored at start";
  }
  session.send("QQQ\r");
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << *status;
  expect_terminal_restored(session);
}

// The crash handlers have a stack of their own: a stack overflow restores too.
TEST_F(Ends, AStackOverflowStillGivesTheTerminalBack) {
  SessionOptions overflowing = options(Phase::prompt);
  overflowing.environment.emplace_back("LD_PRELOAD", STACK_OVERFLOW_PRELOAD);
  // A sanitizer runtime wants to come first; the preload only needs to be there.
  overflowing.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  ScreenSession session(overflowing);
  auto status = session.wait_for_exit(bound);
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->signalled) << *status;
  EXPECT_EQ(status->signal, SIGSEGV) << *status;
  EXPECT_TRUE(session.output().find(prompt_text.substr(0, 20)) != std::string::npos) << "the prompt was shown first";
  expect_terminal_restored(session);
}

}  // namespace
}  // namespace zem::soak
