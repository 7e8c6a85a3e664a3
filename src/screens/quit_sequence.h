#pragma once
// The quit animation: the band sweep, the farewell and the mode steps,
// ending in 80 x 25 for the normal end.
#include "console/console.h"

namespace zem {

void run_quit_sequence(Console& console, int screen_rows, int scroll_bottom);

}  // namespace zem
