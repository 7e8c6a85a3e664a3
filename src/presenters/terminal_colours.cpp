/*
 * Turns a six-bit EGA colour value into what a terminal of a given depth can be sent, and writes
 * that as SGR parameters. The value first becomes RGB, which is then kept, matched against a
 * colour table by trying every entry, or reduced to lit or dark. The resulting number means
 * something else at each depth, so the formatting step must be given the same depth as the
 * conversion. Nothing here keeps state.
 */
#include "presenters/terminal_colours.h"

namespace zem {

namespace {

// The two bits add up to 0, 0x55, 0xAA or 0xFF, so a channel always fits a byte. Value 20 has bits
// 2 and 4 set: red 0xAA, green 0x55, blue 0, together 0xAA5500.
constexpr int channel(std::uint8_t value, int two_thirds_bit, int one_third_bit) {
  return ((value >> two_thirds_bit) & 1) * 0xAA + ((value >> one_third_bit) & 1) * 0x55;
}

struct Rgb {
  int red, green, blue;
};

constexpr Rgb split(std::uint32_t rgb) {
  return {static_cast<int>(rgb >> 16) & 0xFF, static_cast<int>(rgb >> 8) & 0xFF, static_cast<int>(rgb) & 0xFF};
}

// The squared distance orders colours as the root would, and at most 3 * 255 * 255 it fits an int.
int distance(Rgb a, Rgb b) {
  int r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
  return r * r + g * g + bl * bl;
}

// The 16 SGR colours as a PC shows them, in SGR order (red is 1, blue 4).
constexpr std::uint32_t standard_colours[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

// xterm's 256-colour table from 16 on: a 6x6x6 cube, then 24 greys.
std::uint32_t xterm_colour(int index) {
  if (index >= 232) {
    auto level = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return level << 16 | level << 8 | level;
  }
  constexpr std::uint32_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  // The cube position is read as three base 6 digits, red first: index 130 gives 114, digits 3, 1,
  // 0, so 0xAF5F00.
  int cube = index - 16;
  return levels[cube / 36] << 16 | levels[cube / 6 % 6] << 8 | levels[cube % 6];
}

int nearest_index(std::uint32_t rgb, int first, int last, std::uint32_t (*colour_of)(int)) {
  int best = first;
  int best_distance = distance(split(rgb), split(colour_of(first)));
  for (int index = first + 1; index <= last; ++index) {
    int d = distance(split(rgb), split(colour_of(index)));
    // Strictly less: on a tie the lowest index stays.
    if (d < best_distance) {
      best = index;
      best_distance = d;
    }
  }
  return best;
}

std::uint32_t standard_colour(int index) { return standard_colours[index]; }

}  // namespace

std::uint32_t ega_rgb(std::uint8_t value) {
  auto red = static_cast<std::uint32_t>(channel(value, 2, 5));
  auto green = static_cast<std::uint32_t>(channel(value, 1, 4));
  auto blue = static_cast<std::uint32_t>(channel(value, 0, 3));
  return red << 16 | green << 8 | blue;
}

int nearest_xterm256(std::uint32_t rgb) { return nearest_index(rgb, 16, 255, xterm_colour); }

int nearest_standard16(std::uint32_t rgb) { return nearest_index(rgb, 0, 15, standard_colour); }

std::uint32_t colour_sent_for(std::uint8_t ega_value, ColourDepth depth) {
  std::uint32_t rgb = ega_rgb(ega_value & 63);
  switch (depth) {
    case ColourDepth::direct: return rgb;
    case ColourDepth::indexed256: return static_cast<std::uint32_t>(nearest_xterm256(rgb));
    case ColourDepth::standard16: return static_cast<std::uint32_t>(nearest_standard16(rgb));
    case ColourDepth::monochrome: return rgb != 0 ? 1 : 0;  // lit or dark
  }
  return rgb;
}

std::string sgr_colour(std::uint32_t colour, bool background, ColourDepth depth) {
  std::string text;
  switch (depth) {
    case ColourDepth::direct:
      text = background ? "48;2;" : "38;2;";
      text += std::to_string(colour >> 16 & 0xFF) + ";" + std::to_string(colour >> 8 & 0xFF) + ";" +
              std::to_string(colour & 0xFF);
      break;
    case ColourDepth::indexed256: text = (background ? "48;5;" : "38;5;") + std::to_string(colour); break;
    case ColourDepth::standard16:
      // Colours 8 to 15 take the bright codes: 9 as a background is 100 + 1 = 101, while 1 as a
      // foreground is 31.
      text = std::to_string((colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) +
                            static_cast<int>(colour % 8));
      break;
    case ColourDepth::monochrome: break;
  }
  return text;
}

}  // namespace zem
