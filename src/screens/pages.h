#pragma once
// The one-shot help and about pages with their palette fades, and the quit
// animation. Each leaves the screen for the normal end.
#include "console/console.h"

namespace zem {

void show_help_page(Console& console);
void show_about_page(Console& console);
// The band sweep, the farewell and the mode steps, ending in 80 x 25.
void run_quit_sequence(Console& console, int screen_rows, int scroll_bottom);

}  // namespace zem
