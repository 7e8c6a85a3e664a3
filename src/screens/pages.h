#pragma once
// The one-shot help and about pages with their palette fades. Each leaves
// the screen for the normal end.
#include "console/console.h"

namespace zem {

void show_help_page(Console& console);
void show_about_page(Console& console);

}  // namespace zem
