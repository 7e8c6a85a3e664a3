#include "screens/pages.h"

#include <string_view>

namespace zem {

namespace {

struct FadeStep {
  long pause;
  int colour_value;
};

// The text brightens from black through light blue to pale white and settles on blue.
constexpr FadeStep help_fade[] = {
    {18'000, 8}, {14'000, 1},  {12'000, 9}, {10'000, 25}, {8'000, 11},
    {8'000, 15}, {25'000, 11}, {9'000, 25}, {8'000, 9},   {6'000, 1},
};

// Dark red up to pale pink and back to red, symmetric around the two middle steps.
constexpr FadeStep about_fade[] = {
    {8'000, 32}, {8'000, 4},  {8'000, 36}, {8'000, 60}, {8'000, 52}, {8'000, 39},
    {8'000, 39}, {8'000, 52}, {8'000, 60}, {8'000, 36}, {8'000, 4},
};

void run_fade(Console& console, int palette_entry, const auto& steps) {
  for (const FadeStep& step : steps) {
    console.busy_wait(step.pause);
    console.set_palette(palette_entry, step.colour_value);
  }
}

constexpr std::string_view help_lines[] = {
    "",
    "----------------------------------------------------------",
    "/25 - Invoke with 25 line display",
    "/43 - Invoke with 43 line display",
    "/50 - Invoke with 50 line display [Default]",
    "/LPT2 - Start with LPT2 as printer [Default is LPT1]",
    "/VER - Show ZEM Finder Version Info/About",
    "/UPG - Upgrade ZEM.DAT [Not available in beta]",
    "----------------------------------------------------------",
    "Syntax: ZEM /[option]",
};

constexpr std::string_view about_lines[] = {
    "Morvane ZEM Finder V1.01beta",
    "Revision 12",
    "",
    "Data thanks to Vix",
};

void print_lines(Console& console, const auto& lines) {
  for (std::string_view line : lines) console.print_line(line);
}

// The text is written in an entry set to black, then faded in.
void show_page(Console& console, int palette_entry, const auto& lines, const auto& fade) {
  print_lines(console, lines);
  run_fade(console, palette_entry, fade);
}

}  // namespace

void show_help_page(Console& console) {
  console.set_palette(1, 0);
  console.set_colour(1);
  show_page(console, 1, help_lines, help_fade);
}

void show_about_page(Console& console) {
  console.set_colour(4);
  console.set_palette(4, 0);
  show_page(console, 4, about_lines, about_fade);
}

}  // namespace zem
