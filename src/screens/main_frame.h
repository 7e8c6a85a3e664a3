#pragma once
// The interactive screen: title bar, status bar, and the pieces of the work
// area the search loop draws.
#include <string_view>

#include "console/console.h"

namespace zem {

// The title bar on row 1 and the status bar on row scroll_bottom + 1, once.
void draw_frame(Console& console, int scroll_bottom);
// The legend and the search prompt; leaves the cursor on the input marker in 13 on 5.
void draw_search_panel(Console& console);
// "Searching...." for a moment, then the column headings in 11 on 1.
void draw_search_start(Console& console);
void draw_matching_record(Console& console, std::string_view record_line);
// The blank row after the last record; leaves 3 on 0 for "Print? Y/N".
void draw_found_end(Console& console);
// "Match not found for prefix/city/switch: " and the key, blinking; leaves 5 on 0.
void draw_not_found(Console& console, std::string_view search_key);

}  // namespace zem
