// --help, -h and --version as the user meets them: the real program prints
// its text and ends without touching the terminal; every other argument
// list starts the program as before.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "control/options.h"
#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using harness::Stream;

constexpr std::string_view prompt = testing::search_prompt;

// The arguments that must print a text, each paired with the exact text expected. The tests below
// that loop over them name the argument in a trace, so a failure shows which one it was.
struct TextRequests : testing::ScreenTest {
  struct Case {
    std::string argument;
    std::string text;
  };
  const std::vector<Case> cases{
      {"--help", std::string(usage_text())},
      {"-h", std::string(usage_text())},
      {"--version", version_text(ZEM_VERSION)},
  };
};

TEST_F(TextRequests, PrintTheirTextToStandardOutputAndExitZero) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    SessionOptions options = zem({c.argument});
    // All three streams become pipes, so what goes to standard output and to standard error can be
    // compared apart, byte for byte.
    options.input = Stream::pipe;
    options.output = Stream::pipe;
    options.error = Stream::pipe;
    ScreenSession session(options);
    const auto status = session.wait_for_exit();
    // The status is dereferenced next, so a program that has not ended must stop the test here.
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->signalled) << *status;
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(session.captured_output(), c.text);
    EXPECT_EQ(session.captured_error(), "");
  }
}

TEST_F(TextRequests, OnATerminalLeaveItsModesAloneAndWriteNoEscapeSequence) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ScreenSession session(zem({c.argument}));
    const auto status = session.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << *status;
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.output();
    EXPECT_EQ(session.modes_at_start(), session.modes_now());
    // When the text holds no newline, find gives npos and substr takes the whole text, so a
    // version text of one line without an end works too.
    const std::string first_line = c.text.substr(0, c.text.find('\n'));
    EXPECT_TRUE(session.screen().find(first_line)) << session.screen().dump();
  }
}

TEST_F(TextRequests, AReaderThatTakesOnlyTheFirstLinesIsNoFailure) {
  // With pipefail the pipeline fails if zem does.
  const testing::CapturedRun run = testing::run_in_bash(zem(), "set -o pipefail; \"$0\" --help | head -3");
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->code, 0) << *run.status;
  const std::string usage(usage_text());
  std::size_t third_line_end = 0;
  // Each search starts just past the newline found before: for "a\nb\nc\nd" the value goes 2, 4,
  // 6, and the first six bytes are the three lines head lets through. The usage text must have at
  // least three lines, since npos + 1 is 0 and the search would start over.
  for (int line = 0; line < 3; ++line) third_line_end = usage.find('\n', third_line_end) + 1;
  EXPECT_EQ(run.output, usage.substr(0, third_line_end));
  EXPECT_EQ(run.error, "");
}

struct PipeRun {
  // The raw value from waitpid, to be taken apart with WIFEXITED and its relatives; -1 when the
  // pipes could not be made.
  int wait_status = 0;
  std::string error;
};

// zem --help into a pipe whose reader has gone before it writes.
PipeRun help_into_a_closed_pipe(const std::string& zem, bool ignore_sigpipe) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {-1, "pipe"};
  ::close(out[0]);
  // The read end of out is closed before the fork, so neither process holds it. Closed only
  // afterwards, the child would still have its own copy and the pipe would have a reader.
  const pid_t child = ::fork();
  // An ignored signal stays ignored across exec, so the choice made here reaches zem. The default
  // is set explicitly as well, because the test itself may have been started with SIGPIPE ignored.
  if (child == 0) {
    ::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    ::execl(zem.c_str(), zem.c_str(), "--help", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  PipeRun run;
  char buffer[512];
  // End of file comes once no process holds a write end of err, hence the parent's own close
  // above. Reading before waitpid keeps a child with much to say from blocking on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.error.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  ::waitpid(child, &run.wait_status, 0);
  return run;
}

TEST_F(TextRequests, AReaderThatLeftEndsTheProgramAsItEndsAnyWriter) {
  const PipeRun by_default = help_into_a_closed_pipe(program(), false);
  EXPECT_TRUE(WIFSIGNALED(by_default.wait_status) && WTERMSIG(by_default.wait_status) == SIGPIPE)
      << "wait status " << by_default.wait_status;
  EXPECT_EQ(by_default.error, "");
  // SIGPIPE ignored, as under some service managers: the write fails with
  // EPIPE, which is no failure of ours either.
  const PipeRun ignored = help_into_a_closed_pipe(program(), true);
  EXPECT_TRUE(WIFEXITED(ignored.wait_status) && WEXITSTATUS(ignored.wait_status) == 0)
      << "wait status " << ignored.wait_status;
  EXPECT_EQ(ignored.error, "");
}

TEST_F(TextRequests, AWriteFailureIsOneLineOnStandardErrorAndStatusOne) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const testing::FullDiskRun run = testing::run_onto_a_full_disk(zem({c.argument}));
    ASSERT_TRUE(run.status);
    EXPECT_EQ(run.status->code, 1) << *run.status;
    EXPECT_EQ(run.error, "zem: standard output: no space left on device\n");
  }
}

TEST_F(TextRequests, AnyOtherArgumentListStartsTheProgram) {
  // Near misses of a text request: an argument too many, another letter case, a trailing space, a
  // repeated option, and an empty first argument, which counts as an argument.
  const std::vector<std::vector<std::string>> lists = {
      {"-x"}, {"--help", "extra"}, {"--HELP"}, {"-H"}, {"--version "}, {"-h", "-h"}, {"", "--help"},
  };
  for (const auto& arguments : lists) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    ScreenSession session(zem(arguments));
    ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
    session.kill(SIGTERM);
    ASSERT_TRUE(session.wait_for_exit());
    // Compared after SIGTERM has ended the program, so whatever modes it set while running must
    // have been put back.
    EXPECT_EQ(session.modes_at_start(), session.modes_now());
  }
}

}  // namespace
}  // namespace zem
