// What kind of terminal the program draws on, from its environment and its
// terminfo entry.
#include "presenters/terminal_traits.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "support/test_printer.h"

namespace zem {
namespace {

// The colour depth and the resize request from the environment and terminfo.
TEST(TerminalTraits, FromTheEnvironmentAndTerminfo) {
  // One row gives `terminal_traits` an environment and a terminfo entry, and names the two traits
  // expected back.
  struct Case {
    std::string_view name;
    TerminalEnvironment environment;
    host::TerminalCapabilities capabilities;
    ColourDepth colours;
    bool asks_to_resize;
  };
  // Only the two colour fields are set; the rest of the capabilities keep their defaults, so the
  // rows differ in nothing but colours and environment.
  auto terminfo = [](int colours, bool direct = false) {
    host::TerminalCapabilities capabilities;
    capabilities.colours = colours;
    capabilities.direct_colour = direct;
    return capabilities;
  };
  // COLORTERM outranks the terminfo count: with `24bit`, 8 colours still become `direct`. Being
  // inside GNU screen stops that, and so does TERM `screen-256color` with `in_gnu_screen` false;
  // the count then decides, 8 giving `standard16` and 256 giving `indexed256`. A count of 0 is
  // `monochrome` even with `truecolor`. The resize request is a separate answer: tmux and konsole
  // keep `direct` but are not asked to resize, while screen's TERM alone still is.
  const Case cases[] = {
      {"COLORTERM=truecolor",
       {.term = "xterm-256color", .colorterm = "truecolor"},
       terminfo(256),
       ColourDepth::direct,
       true},
      {"COLORTERM=24bit", {.term = "xterm", .colorterm = "24bit"}, terminfo(8), ColourDepth::direct, true},
      {"terminfo's RGB", {.term = "xterm-direct"}, terminfo(16777216, true), ColourDepth::direct, true},
      {"256 colours", {.term = "xterm-256color"}, terminfo(256), ColourDepth::indexed256, true},
      {"8 colours", {.term = "xterm"}, terminfo(8), ColourDepth::standard16, true},
      {"GNU screen drops 24-bit",
       {.term = "screen", .colorterm = "truecolor", .in_gnu_screen = true},
       terminfo(8),
       ColourDepth::standard16,
       false},
      {"screen's TERM alone",
       {.term = "screen-256color", .colorterm = "truecolor"},
       terminfo(256),
       ColourDepth::indexed256,
       true},
      {"tmux",
       {.term = "tmux-256color", .colorterm = "truecolor", .in_tmux = true},
       terminfo(256),
       ColourDepth::direct,
       false},
      {"konsole",
       {.term = "xterm-256color", .colorterm = "truecolor", .in_konsole = true},
       terminfo(256),
       ColourDepth::direct,
       false},
      {"no colours", {.term = "vt100", .colorterm = "truecolor"}, terminfo(0), ColourDepth::monochrome, false},
  };
  for (const Case& c : cases) {
    const TerminalTraits traits = terminal_traits(c.environment, c.capabilities);
    // A mismatch is reported with the row's name and the loop goes on, so one run shows all the
    // rows that fail.
    EXPECT_EQ(traits.colours, c.colours) << c.name;
    EXPECT_EQ(traits.asks_to_resize, c.asks_to_resize) << c.name;
  }
}

// Erasing fills in colour where terminfo says so (bce) and the terminal has
// colours; the cursor's shape is set only where terminfo can set it.
TEST(TerminalTraits, ErasesAndCursorShapesAsTerminfoSays) {
  struct Case {
    std::string_view name;
    int colours;
    // What terminfo claims; the two fields after these are what the traits must make of it.
    bool bce, shape;
    bool erases_in_colour, sets_cursor_shape;
  };
  // The last row tells the two traits apart: with 0 colours `bce` is true and `erases_in_colour`
  // must still be false, while the cursor's shape stays settable.
  const Case cases[] = {
      {"xterm-256color", 256, true, true, true, true},
      {"no bce", 256, false, true, false, true},
      {"no shape", 8, true, false, true, false},
      {"no colours", 0, true, true, false, true},
  };
  for (const Case& c : cases) {
    host::TerminalCapabilities capabilities;
    capabilities.colours = c.colours;
    capabilities.erases_in_colour = c.bce;
    capabilities.sets_cursor_shape = c.shape;
    // TERM is the same for each row, so a difference in the result can only come from the
    // capabilities.
    const TerminalTraits traits = terminal_traits({.term = "xterm-256color"}, capabilities);
    EXPECT_EQ(traits.erases_in_colour, c.erases_in_colour) << c.name;
    EXPECT_EQ(traits.sets_cursor_shape, c.sets_cursor_shape) << c.name;
  }
}

// The variables that tell what the terminal is.
constexpr const char* variables[] = {"TERM", "COLORTERM", "STY", "TMUX", "KONSOLE_VERSION"};

// The environment is read from TERM, COLORTERM, STY, TMUX and
// KONSOLE_VERSION; an empty variable is one that is not set.
TEST(TerminalEnvironment, IsReadFromTheVariablesThatTellTheTerminal) {
  struct Case {
    std::string_view name;
    // Values match `variables` index for index, so the two must keep the same order.
    // `std::nullopt` leaves a variable unset, "" sets it to an empty value.
    std::optional<std::string> values[std::size(variables)];
    TerminalEnvironment environment;
  };
  // STY, TMUX and KONSOLE_VERSION end up as flags only; their text is not kept. The second row
  // mixes unset and empty values and expects a default environment for both.
  const Case cases[] = {
      {"each set",
       {"screen-256color", "truecolor", "1234.pts-0.host", "/tmp/tmux-1000/default,1,0", "220401"},
       {.term = "screen-256color",
        .colorterm = "truecolor",
        .in_gnu_screen = true,
        .in_tmux = true,
        .in_konsole = true}},
      {"unset or empty", {std::nullopt, "", "", std::nullopt, ""}, {}},
  };
  for (const Case& c : cases) {
    // Optionals let the array start empty and be filled in a loop. It lives until the end of the
    // iteration, so the variables are in place while `current()` reads them and are gone before
    // the next row sets its own.
    std::optional<testing::ScopedEnv> set[std::size(variables)];
    for (std::size_t i = 0; i < std::size(variables); ++i) set[i].emplace(variables[i], c.values[i]);
    const TerminalEnvironment environment = TerminalEnvironment::current();
    EXPECT_EQ(environment.term, c.environment.term) << c.name;
    EXPECT_EQ(environment.colorterm, c.environment.colorterm) << c.name;
    EXPECT_EQ(environment.in_gnu_screen, c.environment.in_gnu_screen) << c.name;
    EXPECT_EQ(environment.in_tmux, c.environment.in_tmux) << c.name;
    EXPECT_EQ(environment.in_konsole, c.environment.in_konsole) << c.name;
  }
}

}  // namespace
}  // namespace zem
