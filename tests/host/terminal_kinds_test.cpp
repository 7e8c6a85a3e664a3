// ZEM Finder on the kinds of terminal people use: which are asked to
// resize, the colours each gets, nothing painted past the grid, and what
// an end leaves for the shell (its background, its cursor, its scrollback).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "support/numbered_records.h"
#include "support/screen_texts.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr std::string_view prompt = testing::search_prompt;

// Every SGR parameter the program sent, the colour values of 38 and 48 left out.
std::vector<int> sgr_parameters(const std::string& output) {
  std::vector<int> found;
  for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == ';')) ++end;
    if (end >= output.size() || output[end] != 'm') continue;
    std::vector<int> values{0};
    for (std::size_t i = at + 2; i < end; ++i) {
      if (output[i] == ';') {
        values.push_back(0);
      } else {
        values.back() = values.back() * 10 + (output[i] - '0');
      }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      found.push_back(values[i]);
      if ((values[i] == 38 || values[i] == 48) && i + 1 < values.size()) i += values[i + 1] == 2 ? 4 : 2;
    }
  }
  return found;
}

struct Terminals : ::testing::Test {
  void SetUp() override {
    if (!harness::zem_binary()) GTEST_SKIP() << "ZEM_BINARY is not built yet";
    dir.write("zem.dat", testing::numbered_records(60));
  }
  SessionOptions zem(int rows, int columns = 80, Environment environment = {},
                     std::vector<std::string> arguments = {}) {
    SessionOptions options;
    options.rows = rows;
    options.columns = columns;
    options.directory = dir.path();
    options.environment = std::move(environment);
    options.arguments = std::move(arguments);
    return options;
  }
  static bool at_prompt(const harness::VirtualTerminal& vt) { return vt.find(prompt) && vt.cursor().visible; }
  static void quit(ScreenSession& session) {
    session.send("QQQ\r");
    ASSERT_TRUE(session.wait_for_exit(std::chrono::seconds(30))) << session.screen().dump();
  }
  testing::TempFolder dir;
};

// konsole resizes the pty but not its window; tmux and screen refuse; a
// terminal without colours is no window that grows. None is asked, even
// when it would follow, and each runs in the 25 rows it has.
TEST_F(Terminals, OnlyAWindowThatCanGrowIsAskedToResize) {
  struct Case {
    std::string_view name;
    Environment environment;
    bool asked;
  };
  const Case cases[] = {
      {"xterm", {}, true},
      {"konsole", {{"KONSOLE_VERSION", "220401"}}, false},
      {"tmux", {{"TMUX", "/tmp/tmux-1000/default,1234,0"}, {"TERM", "tmux-256color"}}, false},
      {"GNU screen", {{"STY", "1234.pts-0.host"}, {"TERM", "screen"}}, false},
      {"vt100", {{"TERM", "vt100"}, {"COLORTERM", std::nullopt}}, false},
  };
  for (const Case& c : cases) {
    SessionOptions options = zem(24, 80, c.environment);
    options.honour_resize_requests = true;
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_until(at_prompt)) << c.name << "\n" << session.screen().dump();
    EXPECT_EQ(session.output().find("\x1b[8;") != std::string::npos, c.asked) << c.name;
    if (c.asked) {
      EXPECT_EQ(session.screen().rows(), 50) << c.name;
    } else {
      EXPECT_EQ(session.screen().text(23, 2, 20), testing::status_bar_title) << c.name << ": the 25-row frame\n"
                                                                             << session.screen().dump();
    }
    quit(session);
    EXPECT_EQ(session.screen().rows(), 24) << c.name;
  }
}

// A display too small for 50 rows: the window grows as far as it can, and
// is then asked for exactly the rows of the mode the program uses.
TEST_F(Terminals, AWindowThatGrowsShortOf50RowsEndsUpTheModesSize) {
  struct Case {
    int limit;
    int mode;
    int status_bar_row;
  };
  for (const Case& c : {Case{40, 25, 23}, Case{45, 43, 38}}) {
    SessionOptions options = zem(24);
    options.honour_resize_requests = true;
    options.resize_limit_rows = c.limit;
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_until(at_prompt)) << session.screen().dump();
    EXPECT_NE(session.output().find("\x1b[8;" + std::to_string(c.mode) + ";80t"), std::string::npos) << c.limit;
    ASSERT_TRUE(session.wait_until([&](const harness::VirtualTerminal& vt) { return vt.rows() == c.mode; })) << c.limit;
    EXPECT_TRUE(session.wait_for_text_at(c.status_bar_row, 2, testing::status_bar_title)) << c.limit << "\n"
                                                                                          << session.screen().dump();
    quit(session);
    EXPECT_EQ(session.screen().rows(), 24) << "the size found comes back at the end";
  }
}

// The depth from COLORTERM (not inside GNU screen, which drops 24-bit SGR)
// and terminfo; without colours, reverse video where a background is lit.
TEST_F(Terminals, ColourDepthFromTerminfoAndTheEnvironment) {
  enum class Depth { direct, indexed256, standard16, monochrome };
  struct Case {
    std::string_view name;
    Environment environment;
    Depth depth;
  };
  const Case cases[] = {
      {"COLORTERM=truecolor", {}, Depth::direct},
      {"GNU screen passes COLORTERM on", {{"TERM", "screen"}, {"STY", "1.pts-0.host"}}, Depth::standard16},
      {"screen-256color", {{"TERM", "screen-256color"}}, Depth::indexed256},
      {"xterm-256color alone", {{"COLORTERM", std::nullopt}}, Depth::indexed256},
      {"xterm", {{"TERM", "xterm"}, {"COLORTERM", std::nullopt}}, Depth::standard16},
      {"vt100", {{"TERM", "vt100"}, {"COLORTERM", "truecolor"}}, Depth::monochrome},
  };
  for (const Case& c : cases) {
    ScreenSession session(zem(50, 80, c.environment));
    ASSERT_TRUE(session.wait_until(at_prompt)) << c.name << "\n" << session.screen().dump();
    const std::string& output = session.output();
    const bool direct = output.find("38;2;") != std::string::npos;
    const bool indexed = output.find("38;5;") != std::string::npos;
    bool standard = false, other = false;
    for (int value : sgr_parameters(output)) {
      if ((value >= 30 && value <= 37) || (value >= 90 && value <= 97)) standard = true;
      if (value != 0 && value != 5 && value != 7 && value != 25) other = true;
    }
    EXPECT_EQ(direct, c.depth == Depth::direct) << c.name;
    EXPECT_EQ(indexed, c.depth == Depth::indexed256) << c.name;
    EXPECT_EQ(standard, c.depth == Depth::standard16) << c.name;
    EXPECT_EQ(other, c.depth != Depth::monochrome) << c.name;
    if (c.depth == Depth::monochrome) {
      // Readable: the bars stand out in reverse video, the text on black does not.
      const harness::VirtualTerminal& vt = session.screen();
      EXPECT_TRUE(vt.cell(1, 2).reverse) << "the title bar\n" << vt.dump();
      EXPECT_TRUE(vt.cell(48, 2).reverse) << "the status bar";
      const auto at = vt.find(prompt);
      ASSERT_TRUE(at);
      EXPECT_FALSE(vt.cell(at->first, at->second).reverse) << "the prompt";
      EXPECT_EQ(output.find("\x1b[8;"), std::string::npos) << "no resize request either";
    }
    quit(session);
  }
}

// A terminal wider than 80 columns keeps its own background past column
// 80, rows that came in by a scroll included.
TEST_F(Terminals, NothingIsPaintedPastColumn80) {
  for (const Environment& environment : {Environment{}, Environment{{"TERM", "xterm"}, {"COLORTERM", std::nullopt}}}) {
    ScreenSession session(zem(40, 120, environment));
    ASSERT_TRUE(session.wait_until(at_prompt)) << session.screen().dump();
    session.send("534\r");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    const harness::VirtualTerminal& vt = session.screen();
    ASSERT_TRUE(vt.find("Main St 60")) << "the listing scrolled\n" << vt.dump();
    for (int row = 1; row <= 40; ++row) {
      for (int column = 81; column <= 120; ++column) {
        ASSERT_TRUE(vt.cell(row, column).default_background) << "row " << row << " column " << column << "\n"
                                                             << vt.dump();
      }
    }
    const auto record = vt.find("Main St 55");
    ASSERT_TRUE(record);
    EXPECT_FALSE(vt.cell(record->first, 80).default_background) << "the grid's row is black to its end";
    session.send("N\r");
    ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& now) {
      return at_prompt(now) && now.cursor().row == 6 && now.cursor().column == 70;
    }));
    quit(session);
  }
}

// At the end the rows below the last page are the terminal's own again,
// and the last page stays as the program left it.
TEST_F(Terminals, TheEndLeavesTheRowsBelowTheLastPageInDefaultColours) {
  // 30 rows are found as 25: the end goes back to 25 rows, five below them.
  ScreenSession session(zem(30));
  ASSERT_TRUE(session.wait_until(at_prompt)) << session.screen().dump();
  quit(session);
  const harness::VirtualTerminal& vt = session.screen();
  ASSERT_TRUE(vt.find("Screen Reset...")) << vt.dump();
  for (int row = 26; row <= 30; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_TRUE(vt.cell(row, column).default_background) << "row " << row << " column " << column << "\n"
                                                           << vt.dump();
    }
  }
  EXPECT_FALSE(vt.cell(1, 1).default_background) << "the last page's rows are as the program left them\n" << vt.dump();
  const std::string& output = session.output();
  EXPECT_NE(output.find("\x1b[26H\x1b[0m\x1b[J"), std::string::npos) << "erased at the end, in default colours";
  EXPECT_TRUE(vt.pen_is_default());
}

// The cursor's shape comes back as terminfo says (Se); where it says
// nothing, the terminal's default, and only when the program set a shape.
TEST_F(Terminals, TheEndGivesTheCursorShapeBackAsTerminfoSays) {
  struct Case {
    std::string_view name;
    Environment environment;
    std::vector<std::string> arguments;
    int style;  // the last DECSCUSR; -1: none was ever sent
  };
  const Case cases[] = {
      {"xterm-256color: Se is a steady block", {}, {}, 2},
      {"screen: no Se", {{"TERM", "screen"}}, {}, 0},
      {"a run that never shows the cursor", {}, {"/UPG"}, -1},
  };
  for (const Case& c : cases) {
    ScreenSession session(zem(50, 80, c.environment, c.arguments));
    if (c.arguments.empty()) {
      ASSERT_TRUE(session.wait_until(at_prompt)) << c.name << "\n" << session.screen().dump();
      quit(session);
    } else {
      ASSERT_TRUE(session.wait_for_exit()) << c.name;
    }
    EXPECT_EQ(session.screen().cursor().style, c.style) << c.name;
    EXPECT_TRUE(session.screen().cursor().visible) << c.name;
  }
}

// What the terminal showed before the start goes into its scrollback
// before the first clear.
TEST_F(Terminals, TheShellsScreenGoesIntoTheScrollback) {
  SessionOptions options = zem(24);
  for (int i = 1; i <= 10; ++i) options.shown_before += "shell line " + std::to_string(i) + "\r\n";
  options.shown_before += "$ zem";
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_until(at_prompt)) << session.screen().dump();
  const std::vector<std::string>& scrollback = session.screen().scrollback();
  std::vector<std::string> shell;
  for (const std::string& line : scrollback) {
    if (line.rfind("shell line ", 0) == 0 || line.rfind("$ zem", 0) == 0)
      shell.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("shell line " + std::to_string(i));
  expected.push_back("$ zem");
  EXPECT_EQ(shell, expected);
  quit(session);
}

}  // namespace
}  // namespace zem
