// ZEM Finder in real terminals: tmux, and GNU screen inside tmux, each at
// 80 x 24 and 120 x 40. The main screen, a listing, a review page (PgUp)
// and the end are read back as the terminal holds them: tmux's
// `capture-pane -e` (cells with their colours, fed through libvterm) and
// screen's `hardcopy` (its text).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>

#include "harness/screen_session.h"
#include "harness/virtual_terminal.h"
#include "support/numbered_records.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view prompt = testing::search_prompt;

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; its status in status.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int result = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

bool installed(const std::string& program) {
  int status = 0;
  run("command -v " + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

enum class Multiplexer { tmux, gnu_screen };

struct Case {
  Multiplexer multiplexer;
  int columns;
  int rows;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.multiplexer == Multiplexer::tmux ? "tmux" : "GNU screen") << " " << c.columns << "x" << c.rows;
}

std::string name_of(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.multiplexer == Multiplexer::tmux ? "Tmux" : "GnuScreen") +
         std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
}

// A tmux server of the test's own, its one pane running the program (in
// GNU screen for the screen cases), then a line the shell writes after it.
class RealTerminal : public testing::ScreenTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    if (IsSkipped()) return;
    if (!installed("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/test.sh installs it)";
    if (screen() && !installed("screen")) GTEST_SKIP() << "GNU screen is not installed (scripts/test.sh installs it)";
    const Case c = GetParam();
    socket_ = "zem-test-" + std::to_string(::getpid()) + "-" + name_of({c, 0});
    dir.write("zem.dat", testing::numbered_records(60));
    dir.write("tmux.conf",
              "set -g default-terminal tmux-256color\n"
              "set -g escape-time 10\n"
              "set -g status off\n");
    dir.write("screenrc", "startup_message off\nmaptimeout 10\n");
    std::string command = "cd " + shell_quoted(dir.path().string()) + " && " + shell_quoted(program()) +
                          "; echo \"[exit $?]\"; sleep 600";
    if (screen())
      command = "screen -S " + socket_ + " -c " + shell_quoted((dir.path() / "screenrc").string()) + " sh -c " +
                shell_quoted(command);
    tmux("-f " + shell_quoted((dir.path() / "tmux.conf").string()) + " new-session -d -x " + std::to_string(c.columns) +
         " -y " + std::to_string(c.rows) + " -e COLORTERM=truecolor " + shell_quoted(command));
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    if (screen()) run("screen -S " + socket_ + " -X quit >/dev/null 2>&1");
    tmux("kill-server");
  }

  bool screen() const { return GetParam().multiplexer == Multiplexer::gnu_screen; }
  std::string tmux(const std::string& arguments) { return run("tmux -L " + socket_ + " " + arguments + " 2>&1"); }
  void keys(const std::string& tmux_keys) { tmux("send-keys " + tmux_keys); }

  // The pane's cells as tmux holds them.
  std::unique_ptr<harness::VirtualTerminal> cells() {
    const Case c = GetParam();
    auto vt = std::make_unique<harness::VirtualTerminal>(c.rows, c.columns);
    std::string captured = tmux("capture-pane -e -p -N");
    // Each line's attributes go on from the line before, as tmux writes them.
    std::string fed;
    for (char ch : captured) fed += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    vt->feed(fed.substr(0, fed.rfind("\r\n")));
    return vt;
  }
  // GNU screen's own copy of its window, as text.
  std::string hardcopy() {
    const auto file = dir.path() / "hardcopy.txt";
    std::remove(file.c_str());
    run("screen -S " + socket_ + " -X hardcopy " + shell_quoted(file.string()));
    // screen writes the file in the background: read it once it has every row.
    std::string text;
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(file);
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      if (std::count(text.begin(), text.end(), '\n') >= GetParam().rows - 1) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }
  bool wait_until(const std::function<bool(const harness::VirtualTerminal&)>& condition,
                  std::chrono::seconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition(*cells())) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  bool wait_for_text(std::string_view text, std::chrono::seconds timeout = 15s) {
    return wait_until([&](const harness::VirtualTerminal& vt) { return vt.find(text).has_value(); }, timeout);
  }

  // Nothing but the terminal's own background past column 80, nor below
  // the grid's rows.
  void expect_nothing_painted_outside(const harness::VirtualTerminal& vt, int grid_rows, std::string_view step) {
    for (int row = 1; row <= vt.rows(); ++row) {
      for (int column = row > grid_rows ? 1 : 81; column <= vt.columns(); ++column) {
        ASSERT_TRUE(vt.cell(row, column).default_background) << step << ": row " << row << " column " << column << "\n"
                                                             << vt.dump();
      }
    }
  }
  // The lowest record number shown.
  static int first_record_shown(const harness::VirtualTerminal& vt) {
    for (int row = 1; row <= vt.rows(); ++row) {
      const std::string text = vt.row_text(row);
      if (text.rfind("534  5ESS  CO ", 0) == 0) return std::stoi(text.substr(14, 2));
    }
    return 0;
  }

  std::string socket_;
  bool started_ = false;
};

TEST_P(RealTerminal, MainScreenListingReviewPageAndEnd) {
  const Case c = GetParam();
  // Neither multiplexer resizes: both are found in 25 rows.
  const int grid_rows = 25;
  const int status_bar_row = 23;

  // The main screen, in colour (screen too, though its terminal says truecolor).
  ASSERT_TRUE(wait_for_text(prompt)) << cells()->dump();
  {
    auto vt = cells();
    EXPECT_EQ(vt->text(status_bar_row, 2, 20), testing::status_bar_title) << vt->dump();
    EXPECT_FALSE(vt->cell(1, 2).default_background) << "the title bar has its colour";
    EXPECT_NE(vt->cell(1, 2).background, vt->cell(3, 2).background) << "the title bar stands out";
    expect_nothing_painted_outside(*vt, grid_rows, "main screen");
    EXPECT_EQ(vt->rows(), c.rows);
    if (screen()) {
      EXPECT_NE(hardcopy().find(prompt), std::string::npos) << hardcopy();
    }
  }

  // A listing longer than the view: it scrolls.
  keys("534 Enter");
  ASSERT_TRUE(wait_for_text(testing::print_question)) << cells()->dump();
  int first_listed = 0;
  {
    auto vt = cells();
    EXPECT_TRUE(vt->find("Main St 60")) << vt->dump();
    const auto record = vt->find("Main St 59");
    ASSERT_TRUE(record);
    EXPECT_FALSE(vt->cell(record->first, 1).default_foreground) << "records in their colour";
    expect_nothing_painted_outside(*vt, grid_rows, "listing");
    first_listed = first_record_shown(*vt);
    EXPECT_GT(first_listed, 1) << vt->dump();
    if (screen()) {
      EXPECT_NE(hardcopy().find("Main St 60"), std::string::npos) << hardcopy();
    }
  }

  // A review page: PgUp shows the rows that scrolled out of the view.
  keys("PPage");
  ASSERT_TRUE(wait_until([&](const harness::VirtualTerminal& vt) {
    const int first = first_record_shown(vt);
    return first > 0 && first < first_listed;
  })) << cells()->dump();
  {
    auto vt = cells();
    expect_nothing_painted_outside(*vt, grid_rows, "review page");
    if (screen()) {
      EXPECT_EQ(hardcopy().find("Main St 60"), std::string::npos) << hardcopy();
    }
  }
  keys("NPage");
  ASSERT_TRUE(wait_for_text("Main St 60")) << cells()->dump();

  // The end: the farewell's last page, and the shell on its own background below it.
  keys("N Enter");
  ASSERT_TRUE(wait_until([&](const harness::VirtualTerminal& vt) {
    return vt.find(prompt) && !vt.find(testing::print_question);
  })) << cells()->dump();
  keys("QQQ Enter");
  ASSERT_TRUE(wait_for_text("[exit 0]", 40s)) << cells()->dump();
  {
    auto vt = cells();
    EXPECT_TRUE(vt->find("Screen Reset...")) << vt->dump();
    expect_nothing_painted_outside(*vt, grid_rows, "end");
    const auto shell = vt->find("[exit 0]");
    ASSERT_TRUE(shell);
    EXPECT_TRUE(vt->cell(shell->first, shell->second).default_background) << "the shell writes on its own background";
    EXPECT_EQ(vt->rows(), c.rows) << "the size is the terminal's";
    if (screen()) {
      EXPECT_NE(hardcopy().find("Screen Reset..."), std::string::npos) << hardcopy();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal,
                         ::testing::Values(Case{Multiplexer::tmux, 80, 24}, Case{Multiplexer::tmux, 120, 40},
                                           Case{Multiplexer::gnu_screen, 80, 24},
                                           Case{Multiplexer::gnu_screen, 120, 40}),
                         name_of);

}  // namespace
}  // namespace zem
