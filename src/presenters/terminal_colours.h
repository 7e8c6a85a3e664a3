#pragma once
// The colours a terminal is sent for the console's palette: an EGA value as
// RGB, the nearest entry of an indexed terminal's table, and the SGR
// parameters that select it.
#include <cstdint>
#include <string>

#include "presenters/terminal_traits.h"

namespace zem {

// An EGA colour value (0..63) as 0xRRGGBB.
std::uint32_t ega_rgb(std::uint8_t value);

// The entry of xterm's 256-colour table from 16 on (the cube and the greys,
// not the 16 a user's theme may change) nearest to 0xRRGGBB.
int nearest_xterm256(std::uint32_t rgb);
// The nearest of the 16 SGR colours as a PC shows them, in SGR order (red
// is 1, blue 4; 8 to 15 the bright ones).
int nearest_standard16(std::uint32_t rgb);

// What a terminal of that depth is sent for an EGA value (its lower six
// bits): 0xRRGGBB in direct colour, the nearest entry's index on an indexed
// terminal, and without colours 1 where the colour is lit, else 0.
std::uint32_t colour_sent_for(std::uint8_t ega_value, ColourDepth depth);

// The SGR parameters that set the foreground, or the background, to a
// colour as colour_sent_for gives it ("38;2;R;G;B", "48;5;N", "31", "101");
// nothing without colours.
std::string sgr_colour(std::uint32_t colour, bool background, ColourDepth depth);

}  // namespace zem
