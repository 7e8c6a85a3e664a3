// ZEM Finder on the kinds of terminal people use: which are asked to
// resize, the colours each gets, nothing painted past the grid, and what
// an end leaves for the shell (its background, its cursor, its scrollback).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "support/numbered_records.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
using testing::at_search_prompt;
using testing::quit;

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

struct Terminals : testing::ScreenTest {
  Terminals() : ScreenTest(testing::numbered_records(60)) {}
  SessionOptions terminal(int rows, int columns = 80, Environment environment = {},
                          std::vector<std::string> arguments = {}) const {
    SessionOptions options = zem(std::move(arguments), rows);
    options.columns = columns;
    options.environment = std::move(environment);
    return options;
  }
};

// Without a row option the terminal is used as it is. /50 asks a window
// that can grow for the rows alone (the width stays); konsole resizes the
// pty but not its window, tmux and screen refuse, and a terminal without
// colours is no window: none of those is asked, even when it would follow,
// and /50 there ends with the report.
TEST_F(Terminals, OnlyARowOptionAsksAWindowThatCanGrow) {
  struct Case {
    std::string_view name;
    Environment environment;
    std::vector<std::string> arguments;
    bool asked;
  };
  const Case cases[] = {
      {"xterm without a row option", {}, {}, false},
      {"xterm with /50", {}, {"/50"}, true},
      {"konsole", {{"KONSOLE_VERSION", "220401"}}, {"/50"}, false},
      {"tmux", {{"TMUX", "/tmp/tmux-1000/default,1234,0"}, {"TERM", "tmux-256color"}}, {"/50"}, false},
      {"GNU screen", {{"STY", "1234.pts-0.host"}, {"TERM", "screen"}}, {"/50"}, false},
      {"vt100", {{"TERM", "vt100"}, {"COLORTERM", std::nullopt}}, {"/50"}, false},
  };
  for (const Case& c : cases) {
    SessionOptions options = terminal(24, 100, c.environment, c.arguments);
    options.honour_resize_requests = true;
    ScreenSession session(options);
    if (c.asked || c.arguments.empty()) {
      ASSERT_TRUE(session.wait_until(at_search_prompt)) << c.name << "\n" << session.screen().dump();
    } else {
      ASSERT_TRUE(session.wait_for_text("Illegal function call")) << c.name << "\n" << session.screen().dump();
    }
    EXPECT_EQ(session.output().find("\x1b[8;") != std::string::npos, c.asked) << c.name;
    if (c.asked) {
      EXPECT_NE(session.output().find("\x1b[8;50;100t"), std::string::npos) << c.name << ": rows only";
      EXPECT_EQ(session.screen().rows(), 50) << c.name;
      EXPECT_EQ(session.screen().columns(), 100) << c.name << ": the user's width";
    } else if (c.arguments.empty()) {
      EXPECT_EQ(session.screen().text(23, 2, 20), testing::status_bar_title) << c.name << ": the 25-row frame\n"
                                                                             << session.screen().dump();
    }
    if (c.asked || c.arguments.empty()) {
      quit(session);
    } else {
      const auto status = session.press_until_exit("k");
      ASSERT_TRUE(status) << c.name;
      EXPECT_EQ(status->code, 5) << c.name;
    }
    EXPECT_EQ(session.screen().rows(), 24) << c.name;
    EXPECT_EQ(session.screen().columns(), 100) << c.name;
  }
}

// A display too small for the rows asked: the window grows as far as it
// can and is not asked again. 43 rows fit in 45; 50 do not, and /50 is
// strict. Either way the rows found come back at the end.
TEST_F(Terminals, AWindowThatGrowsOnlyPartOfTheWay) {
  struct Case {
    std::string option;
    int status_bar_row;  // 0: the report
  };
  for (const Case& c : {Case{"/43", 38}, Case{"/50", 0}}) {
    SessionOptions options = terminal(24, 80, {}, {c.option});
    options.honour_resize_requests = true;
    options.resize_limit_rows = 45;
    ScreenSession session(options);
    if (c.status_bar_row != 0) {
      ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
      EXPECT_TRUE(session.wait_for_text_at(c.status_bar_row, 2, testing::status_bar_title)) << c.option << "\n"
                                                                                            << session.screen().dump();
      quit(session);
    } else {
      ASSERT_TRUE(session.wait_for_text("Illegal function call")) << session.screen().dump();
      EXPECT_EQ(session.screen().rows(), 45);
      ASSERT_TRUE(session.press_until_exit("k"));
    }
    const std::string& output = session.output();
    const std::string request = "\x1b[8;" + c.option.substr(1) + ";80t";
    EXPECT_NE(output.find(request), std::string::npos) << c.option;
    EXPECT_EQ(output.find(request), output.rfind(request)) << c.option << ": asked once";
    EXPECT_EQ(session.screen().rows(), 24) << "the rows found come back at the end";
  }
}

// A window that grew for /50 gets its size back when the program switches
// to a mode that size can show, before that mode is drawn: the quit's last
// page is drawn at the size the window keeps (urxvt, shrinking a full
// screen, would keep its bottom rows), and the end asks for nothing more.
TEST_F(Terminals, TheLastPageIsDrawnAtTheSizeTheWindowKeeps) {
  SessionOptions options = terminal(24, 80, {}, {"/50"});
  options.honour_resize_requests = true;
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
  ASSERT_EQ(session.screen().rows(), 50);
  quit(session);
  const std::string& output = session.output();
  const std::size_t back = output.find("\x1b[8;24;80t");
  ASSERT_NE(back, std::string::npos);
  EXPECT_EQ(back, output.rfind("\x1b[8;24;80t")) << "the size goes back once";
  EXPECT_LT(back, output.rfind("Screen Reset...")) << "before the last page is drawn";
  EXPECT_EQ(session.screen().rows(), 24);
  EXPECT_TRUE(session.screen().find("Screen Reset...")) << session.screen().dump();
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
    ScreenSession session(terminal(50, 80, c.environment));
    ASSERT_TRUE(session.wait_until(at_search_prompt)) << c.name << "\n" << session.screen().dump();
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
    ScreenSession session(terminal(40, 120, environment));
    ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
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
    ASSERT_TRUE(session.wait_until(at_search_prompt));
    quit(session);
  }
}

// How each end is brought about, for the tests of what an end leaves.
enum class EndBy { quit, break_key, report, signal, help_page };

struct EndCase {
  std::string_view name;
  EndBy by;
};
constexpr EndCase every_end[] = {
    {"QQQ", EndBy::quit},       {"Ctrl-C", EndBy::break_key},        {"an error end", EndBy::report},
    {"SIGTERM", EndBy::signal}, {"the help page", EndBy::help_page},
};

void end_by(ScreenSession& session, EndBy by) {
  if (by == EndBy::help_page) {
    ASSERT_TRUE(session.wait_for_exit(std::chrono::seconds(30))) << session.screen().dump();
    return;
  }
  ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
  switch (by) {
    case EndBy::quit: session.send("QQQ\r"); break;
    case EndBy::break_key: session.send("53\x03"); break;
    case EndBy::report: session.send("534\r"); break;
    case EndBy::signal: session.kill(SIGTERM); break;
    case EndBy::help_page: break;
  }
  if (by == EndBy::break_key || by == EndBy::report) {
    ASSERT_TRUE(session.wait_for_text("Hit any key")) << session.screen().dump();
    ASSERT_TRUE(session.press_until_exit("k"));
  } else {
    ASSERT_TRUE(session.wait_for_exit(std::chrono::seconds(30))) << session.screen().dump();
  }
}

// Every end leaves the shell on its own background: from the cursor's row
// down everything is in default colours, the cursor at the start of the row
// after the last one written (below the whole grid at a signal), while the
// last page keeps its colours. No byte a terminal may draw (CAN, SUB) is sent.
TEST_F(Terminals, EveryEndLeavesTheShellOnItsOwnBackground) {
  for (const int rows : {24, 30}) {
    for (const EndCase& c : every_end) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(rows) + " rows");
      Environment environment;
      if (c.by == EndBy::report) environment.emplace_back("ZEM_DAT", (dir.path() / "missing.dat").string());
      ScreenSession session(
          terminal(rows, 80, environment,
                   c.by == EndBy::help_page ? std::vector<std::string>{"/?"} : std::vector<std::string>{}));
      end_by(session, c.by);
      const harness::VirtualTerminal& vt = session.screen();
      const int expected_row = c.by == EndBy::quit        ? 9
                               : c.by == EndBy::signal    ? std::min(rows, 26)
                               : c.by == EndBy::break_key ? 8
                                                          : 0;
      if (expected_row != 0) {
        EXPECT_EQ(vt.cursor().row, expected_row) << vt.dump();
      }
      EXPECT_EQ(vt.cursor().column, 1) << vt.dump();
      for (int row = vt.cursor().row; row <= rows; ++row) {
        for (int column = 1; column <= 80; ++column) {
          ASSERT_TRUE(vt.cell(row, column).default_background) << "row " << row << " column " << column << "\n"
                                                               << vt.dump();
        }
      }
      EXPECT_FALSE(vt.cell(vt.cursor().row - 1, 1).default_background) << "the last page keeps its colours\n"
                                                                       << vt.dump();
      EXPECT_TRUE(vt.pen_is_default());
      EXPECT_TRUE(vt.cursor().visible);
      EXPECT_TRUE(vt.autowrap());
      const std::string& output = session.output();
      EXPECT_EQ(output.find('\x18'), std::string::npos) << "no CAN";
      EXPECT_EQ(output.find('\x1a'), std::string::npos) << "no SUB";
    }
  }
}

// The program's own lines are readable whatever colours the failure left:
// the report, the explanation under it and the closing prompt in light grey
// on black.
TEST_F(Terminals, TheReportAndTheClosingPromptAreReadable) {
  ScreenSession session(terminal(24, 80, {{"ZEM_DAT", (dir.path() / "missing.dat").string()}}));
  ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
  session.send("534\r");
  ASSERT_TRUE(session.wait_for_text("Hit any key")) << session.screen().dump();
  const harness::VirtualTerminal& vt = session.screen();
  for (std::string_view text : {std::string_view("File not found"), std::string_view("zem: "),
                                std::string_view("Hit any key to return to system")}) {
    const auto at = vt.find(text);
    ASSERT_TRUE(at) << text << "\n" << vt.dump();
    for (int column = at->second; column < at->second + static_cast<int>(text.size()); ++column) {
      EXPECT_EQ(vt.cell(at->first, column).foreground, harness::Rgb::of(0xAAAAAA)) << text << " column " << column;
      EXPECT_EQ(vt.cell(at->first, column).background, harness::Rgb::of(0x000000)) << text << " column " << column;
    }
  }
  ASSERT_TRUE(session.press_until_exit("k"));
}

// The cursor is the user's own: overwrite mode sends no shape, insert mode
// a block, and leaving insert mode and every end give back the shape the
// terminal told (or terminfo's Se where it tells none). A terminal whose
// terminfo cannot set a shape gets no shape sequence and no question.
TEST_F(Terminals, TheCursorShapeIsTheUsers) {
  struct Case {
    std::string_view name;
    std::string users_shape;  // DECSCUSR's number, as the user set it before the start
    Environment environment;
    bool answers;            // the terminal answers DECRQSS (else only DA1)
    std::string keys;        // typed at the prompt before the end
    bool by_signal;          // SIGTERM in insert mode, else QQQ
    int shape_after_insert;  // after Ins twice; -1: not typed
    int shape_at_end;
    bool sends_shapes;
  };
  const std::string ins(harness::keys::insert);
  const Case cases[] = {
      {"an underline, told", "4", {}, true, ins + ins, false, 4, 4, true},
      {"a steady bar, told, a signal in insert mode", "6", {}, true, ins, true, -1, 6, true},
      {"a blinking block, told", "1", {}, true, ins + ins, false, 1, 1, true},
      {"an underline, untold: terminfo's Se", "4", {}, false, ins + ins, false, 2, 2, true},
      {"insert mode never used", "4", {}, true, "", false, -1, 4, false},
      {"no shape in terminfo", "4", {{"TERM", "rxvt-unicode-256color"}}, true, ins + ins, false, 4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options = terminal(24, 80, c.environment);
    options.shown_before = "\x1b[" + c.users_shape + " q$ zem\r\n";
    options.answers_cursor_shape = c.answers;
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_until(at_search_prompt)) << session.screen().dump();
    EXPECT_EQ(session.screen().cursor().style, std::stoi(c.users_shape)) << "overwrite mode: the user's cursor";
    if (!c.keys.empty()) {
      session.send(harness::keys::insert);
      if (c.sends_shapes) {
        ASSERT_TRUE(session.wait_until([](const harness::VirtualTerminal& vt) { return vt.cursor().style == 2; }));
      }
      // PgUp with nothing to page to beeps: once it has, the terminal's
      // answer, which came before it, has been read too.
      const int bells = session.screen().bells();
      session.send(harness::keys::page_up);
      ASSERT_TRUE(session.wait_until([&](const harness::VirtualTerminal& vt) { return vt.bells() > bells; }));
      if (c.keys.size() > ins.size()) {
        session.send(harness::keys::insert);
        EXPECT_TRUE(session.wait_until([&](const harness::VirtualTerminal& vt) {
          return vt.cursor().style == c.shape_after_insert;
        })) << session.screen().cursor().style;
      }
    }
    if (c.by_signal) {
      session.kill(SIGTERM);
      ASSERT_TRUE(session.wait_for_exit());
    } else {
      quit(session);
    }
    EXPECT_EQ(session.screen().cursor().style, c.shape_at_end);
    const std::string& output = session.output();
    const std::size_t question = output.find("\x1bP$q q\x1b\\\x1b[c");
    EXPECT_EQ(question != std::string::npos, c.sends_shapes) << "the question";
    EXPECT_EQ(output.find(" q", question == std::string::npos ? 0 : question + 7) != std::string::npos, c.sends_shapes)
        << "shape sequences";
    if (question != std::string::npos) {
      EXPECT_EQ(output.rfind(" q", question), std::string::npos) << "no shape before the question";
      EXPECT_EQ(output.find("\x1bP$q", question + 1), std::string::npos) << "asked once";
    }
  }
}

// What the terminal showed before the start is in its scrollback after
// every end, whether or not the window grew for a row option: xterm and
// urxvt take saved lines back when they grow, so it goes up after the size
// has changed, never before.
TEST_F(Terminals, TheShellsScreenIsInTheScrollbackAfterEveryEnd) {
  struct Case {
    std::vector<std::string> arguments;
    EndBy by;
  };
  for (const Case& c : {Case{{}, EndBy::quit}, Case{{"/50"}, EndBy::quit}, Case{{"/50"}, EndBy::signal},
                        Case{{"/43"}, EndBy::break_key}, Case{{}, EndBy::signal}}) {
    SCOPED_TRACE((c.arguments.empty() ? "no option" : c.arguments[0]) + " " + std::to_string(static_cast<int>(c.by)));
    SessionOptions options = terminal(24, 80, {}, c.arguments);
    options.honour_resize_requests = true;
    for (int i = 1; i <= 10; ++i) options.shown_before += "shell line " + std::to_string(i) + "\r\n";
    options.shown_before += "$ zem";
    ScreenSession session(options);
    end_by(session, c.by);
    std::vector<std::string> shell;
    for (const std::string& line : session.screen().scrollback()) {
      if (line.rfind("shell line ", 0) == 0 || line.rfind("$ zem", 0) == 0)
        shell.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back("shell line " + std::to_string(i));
    expected.push_back("$ zem");
    EXPECT_EQ(shell, expected);
    EXPECT_EQ(session.screen().rows(), 24);
  }
}

}  // namespace
}  // namespace zem
