// The terminal presenter: bytes and time for a full repaint of a 50-row
// screen, one record printed into the scrolling work area (on an 80- and a
// 120-column terminal), and a palette
// change recolouring a screen of text, into a port that counts the bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "console/console.h"
#include "presenters/terminal_display.h"
#include "counting_port.h"

namespace {

using namespace zem;
using ::bench::CountingPort;

struct Setup {
  explicit Setup(TerminalTraits traits = {}, int columns = 80) {
    auto port_owner = std::make_unique<CountingPort>(columns);
    port = port_owner.get();
    display = std::make_unique<TerminalDisplay>(std::move(port_owner), traits);
    console = std::make_unique<Console>(*display);
  }
  // A screen of text in several colours, like a listing under the frame.
  void fill() {
    console->clear_view();
    console->set_colour(13, 1);
    console->locate(1, 1);
    console->print_text(" 303/719 ZEM Finder [K4R]            Data thanx to Vix");
    console->set_view(2, 47);
    for (int row = 0; row < 46; ++row) {
      console->set_colour(row % 3 == 0 ? 11 : 13, row % 5 == 0 ? 1 : 0);
      console->print_line("534  5ESS    CO NUMBER " + std::to_string(row) +
                          "     1 MAIN STREET                  SPRINGFIELD");
    }
  }
  CountingPort* port;
  std::unique_ptr<TerminalDisplay> display;
  std::unique_ptr<Console> console;
};

void BM_FullRepaint50Rows(benchmark::State& state) {
  Setup s;
  s.console->select_text_mode(80, 50);
  s.fill();
  std::size_t before = s.port->bytes_;
  for (auto _ : state) {
    s.port->resize_ = true;  // as after SIGWINCH: the whole grid again
    s.console->locate(2, 1);
  }
  state.counters["bytes_per_op"] =
      benchmark::Counter(static_cast<double>(s.port->bytes_ - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FullRepaint50Rows);

// The argument is the terminal's width: past 80 columns a scroll's line
// feed goes in default colours and the new row is erased after it.
void BM_PrintLineIntoScrollingView(benchmark::State& state) {
  Setup s({}, static_cast<int>(state.range(0)));
  s.console->select_text_mode(80, 50);
  s.fill();
  std::string record = "534  1ESS    WENDBROOK RSM      221 ULVWICK LN                  WENDBROOK   ";
  record.resize(76, ' ');
  s.console->set_colour(13, 0);
  std::size_t before = s.port->bytes_;
  for (auto _ : state) s.console->print_line(record);
  state.counters["bytes_per_op"] =
      benchmark::Counter(static_cast<double>(s.port->bytes_ - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PrintLineIntoScrollingView)->Arg(80)->Arg(120);

void BM_SetPaletteRecolours(benchmark::State& state) {
  Setup s;
  s.console->select_text_mode(80, 50);
  s.fill();
  std::size_t before = s.port->bytes_;
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    s.console->set_palette(13, dark ? 5 : 61);
  }
  state.counters["bytes_per_op"] =
      benchmark::Counter(static_cast<double>(s.port->bytes_ - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SetPaletteRecolours);

// Line entry shows and hides the cursor around every key: an operation that
// changes no cell, paid twice per key typed or pasted.
void BM_CursorToggleAtPrompt(benchmark::State& state) {
  Setup s(TerminalTraits{static_cast<ColourDepth>(state.range(0))});
  s.console->select_text_mode(80, 50);
  s.fill();
  bool shown = false;
  for (auto _ : state) {
    shown = !shown;
    s.console->show_cursor(shown ? CursorShape::underline : CursorShape::hidden);
  }
}
BENCHMARK(BM_CursorToggleAtPrompt)
    ->Arg(static_cast<int>(ColourDepth::direct))
    ->Arg(static_cast<int>(ColourDepth::indexed256))
    ->Arg(static_cast<int>(ColourDepth::standard16));

}  // namespace

BENCHMARK_MAIN();
