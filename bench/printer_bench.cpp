// The cost of echoing a record: open, checks and close per record, a write
// call per byte. /dev/null takes every byte at once, so this is the
// program's own cost per record, without a printer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "printer_echo/printer_echo.h"

namespace {

void echo_to_dev_null(benchmark::State& state) {
  ::setenv("ZEM_LPT1", "/dev/null", 1);
  zem::PrinterEcho echo;
  const std::string record(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) echo.echo_to_printer("LPT1:", record);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(echo_to_dev_null)->Arg(76)->Arg(32767);

}  // namespace

BENCHMARK_MAIN();
