// The colours a terminal is sent: EGA values as RGB, the nearest entry of an
// indexed terminal's table, and the SGR parameters that select it.
#include "presenters/terminal_colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "harness/virtual_terminal.h"

namespace zem {
namespace {

using harness::Rgb;

// xterm's 256-colour table from 16 on, as xterm shows it.
Rgb xterm_rgb(int index) {
  if (index >= 232) {
    auto level = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {level, level, level};
  }
  const std::uint8_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  int cube = index - 16;
  return {levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]};
}

// Within `by` of each other on every channel.
bool near(Rgb a, Rgb b, int by) {
  return std::abs(a.red - b.red) <= by && std::abs(a.green - b.green) <= by && std::abs(a.blue - b.blue) <= by;
}

TEST(TerminalColours, EgaValuesAreTheirRgb) {
  // Default palette entries as RGB: each channel 0, 1/3, 2/3 or full.
  const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (std::size_t index = 0; index < 16; ++index) {
    EXPECT_EQ(Rgb::of(ega_rgb(Console::default_palette[index])), Rgb::of(expected[index])) << "entry " << index;
  }
  EXPECT_EQ(Rgb::of(ega_rgb(0x3F)), Rgb::of(0xFFFFFF));
  EXPECT_EQ(Rgb::of(ega_rgb(0x24)), Rgb::of(0xFF0000)) << "bits 2 and 5: two thirds and one third of red";
}

TEST(TerminalColours, IndexedColoursComeClose) {
  // The 16 SGR colours in SGR order are black, red, green, yellow (brown),
  // blue, magenta, cyan, white, then the bright ones.
  const int standard[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (std::size_t index = 0; index < 16; ++index) {
    const std::uint32_t exact = ega_rgb(Console::default_palette[index]);
    EXPECT_EQ(nearest_standard16(exact), standard[index]) << "colour " << index;
    const int entry = nearest_xterm256(exact);
    ASSERT_GE(entry, 16) << "the cube and greys, not the themable 16";
    EXPECT_TRUE(near(xterm_rgb(entry), Rgb::of(exact), 10))
        << "colour " << index << ": " << xterm_rgb(entry) << " for " << Rgb::of(exact);
  }
}

// Whatever a program sets its palette to, a 256-colour terminal shows each of
// the 64 EGA colours by an entry of the cube or the greys that is within half
// the cube's step (0x28) of it on every channel; and the sixteen colours of
// the default palette stay sixteen apart on both kinds of indexed terminal.
TEST(TerminalColours, IndexedTerminalsShowEveryEgaColourNearAndTheDefaultsApart) {
  for (int value = 0; value < 64; ++value) {
    const std::uint32_t exact = ega_rgb(static_cast<std::uint8_t>(value));
    const int entry = nearest_xterm256(exact);
    ASSERT_GE(entry, 16) << "EGA colour " << value << ": the cube and greys, not the themable 16";
    EXPECT_TRUE(near(xterm_rgb(entry), Rgb::of(exact), 0x28 / 2))
        << "EGA colour " << value << ": " << xterm_rgb(entry) << " for " << Rgb::of(exact);
  }
  for (ColourDepth depth : {ColourDepth::indexed256, ColourDepth::standard16}) {
    std::vector<std::uint32_t> entries;
    for (std::uint8_t value : Console::default_palette) entries.push_back(colour_sent_for(value, depth));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end())
        << (depth == ColourDepth::indexed256 ? "256" : "16") << " colours: two default colours look the same";
  }
}

// Each depth is sent the colour itself, its nearest entry, or whether it is
// lit; an EGA value counts by its lower six bits.
TEST(TerminalColours, EachDepthIsSentItsOwnFormOfTheColour) {
  for (int value = 0; value < 64; ++value) {
    const auto ega = static_cast<std::uint8_t>(value);
    const std::uint32_t rgb = ega_rgb(ega);
    EXPECT_EQ(colour_sent_for(ega, ColourDepth::direct), rgb) << value;
    EXPECT_EQ(colour_sent_for(ega, ColourDepth::indexed256), static_cast<std::uint32_t>(nearest_xterm256(rgb)))
        << value;
    EXPECT_EQ(colour_sent_for(ega, ColourDepth::standard16), static_cast<std::uint32_t>(nearest_standard16(rgb)))
        << value;
    EXPECT_EQ(colour_sent_for(ega, ColourDepth::monochrome), value == 0 ? 0u : 1u) << value;
    for (ColourDepth depth :
         {ColourDepth::direct, ColourDepth::indexed256, ColourDepth::standard16, ColourDepth::monochrome}) {
      EXPECT_EQ(colour_sent_for(static_cast<std::uint8_t>(ega | 0xC0), depth), colour_sent_for(ega, depth)) << value;
    }
  }
}

TEST(TerminalColours, SgrParametersSelectTheColourAsEachDepthTakesIt) {
  struct Case {
    ColourDepth depth;
    std::uint32_t colour;
    bool background;
    std::string parameters;
  };
  const Case cases[] = {
      {ColourDepth::direct, 0x55FFFF, false, "38;2;85;255;255"},
      {ColourDepth::direct, 0x0000AA, true, "48;2;0;0;170"},
      {ColourDepth::direct, 0x000000, false, "38;2;0;0;0"},
      {ColourDepth::indexed256, 213, false, "38;5;213"},
      {ColourDepth::indexed256, 16, true, "48;5;16"},
      {ColourDepth::standard16, 0, false, "30"},
      {ColourDepth::standard16, 7, false, "37"},
      {ColourDepth::standard16, 9, false, "91"},
      {ColourDepth::standard16, 4, true, "44"},
      {ColourDepth::standard16, 15, true, "107"},
      {ColourDepth::monochrome, 1, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgr_colour(c.colour, c.background, c.depth), c.parameters) << c.colour;
  }
}

}  // namespace
}  // namespace zem
