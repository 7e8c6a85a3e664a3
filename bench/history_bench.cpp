// The console's history of rows that left the view: the memory a listing of
// 100,000 rows leaves it holding, what keeping the rows adds to printing them,
// and the cost of one PgUp deep in a full history, with no display and with
// the terminal presenter into a port that counts the bytes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "console/console.h"
#include "presenters/terminal_display.h"
#include "counting_port.h"

namespace {

using namespace zem;
using ::bench::CountingPort;
using Clock = std::chrono::steady_clock;

constexpr int listing_rows = 100'000;

// Shows nothing: what is measured is the console's own work.
class NullDisplay final : public Display {
 public:
  int found_rows() override { return 25; }
  bool can_show_rows(int) override { return true; }
  bool paced() override { return false; }
  void show(const Screen& screen) override { benchmark::DoNotOptimize(screen.cells.data()); }
  void bell() override {}
};

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Rows unlike each other in every column, so that a page differs from the
// next in every cell: the most a PgUp can cost the terminal.
std::string record(int number) {
  std::string text = std::to_string(number);
  for (int column = static_cast<int>(text.size()); column < 76; ++column) {
    text += static_cast<char>('A' + (number * 7 + column * 13) % 26);
  }
  return text;
}

// The search loop's screen: the work area is rows 2 .. rows - 3.
void list(Console& console, int rows, int count) {
  console.select_text_mode(80, rows);
  console.clear_view();
  console.set_view(2, rows - 3);
  console.set_colour(13, 0);
  for (int i = 0; i < count; ++i) console.print_line(record(i));
}

// A listing of 100,000 rows into the 25-row work area, with the history kept
// (argument 1) or not (0): time per row, and the heap the console holds after.
void BM_ListingOf100000Rows(benchmark::State& state) {
  const std::size_t history_rows = state.range(0) ? Console::default_history_rows : 0;
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    {
      NullDisplay display;
      Console console(display, history_rows);
      list(console, 25, listing_rows);
      held = heap_in_use() - before;
    }
  }
  state.SetItemsProcessed(state.iterations() * listing_rows);
  state.counters["held_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_ListingOf100000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One PgUp with 10,000 rows kept of 100,000 listed, half way back, at 25 and
// 50 rows. Only the PgUp is timed; the step back to the live screen is not.
template <typename Setup>
void page_up(benchmark::State& state, Setup& setup) {
  Console& console = *setup.console;
  list(console, static_cast<int>(state.range(0)), listing_rows);
  const auto page = static_cast<std::size_t>(console.view_bottom() - console.view_top());
  const std::size_t halfway = Console::default_history_rows / 2 / page;
  for (std::size_t i = 0; i < halfway; ++i) console.review_back();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t written = setup.bytes();
    const Clock::time_point start = Clock::now();
    console.review_back();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bytes += setup.bytes() - written;
    console.review_forward();
  }
  state.counters["bytes_per_page_up"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

struct WithoutDisplay {
  NullDisplay display;
  std::unique_ptr<Console> console = std::make_unique<Console>(display);
  std::size_t bytes() const { return 0; }
};

struct WithTerminal {
  CountingPort* port = nullptr;
  std::unique_ptr<TerminalDisplay> display;
  std::unique_ptr<Console> console;
  WithTerminal() {
    auto owned = std::make_unique<CountingPort>();
    port = owned.get();
    display = std::make_unique<TerminalDisplay>(std::move(owned), TerminalTraits{});
    console = std::make_unique<Console>(*display);
  }
  std::size_t bytes() const { return port->bytes_; }
};

void BM_PageUpConsoleOnly(benchmark::State& state) {
  WithoutDisplay setup;
  page_up(state, setup);
}
BENCHMARK(BM_PageUpConsoleOnly)->Arg(25)->Arg(50)->UseManualTime();

void BM_PageUpOnTheTerminal(benchmark::State& state) {
  WithTerminal setup;
  page_up(state, setup);
}
BENCHMARK(BM_PageUpOnTheTerminal)->Arg(25)->Arg(50)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
