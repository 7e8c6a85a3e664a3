// One typed character: zem waits at the search prompt on an 80 x 50
// pseudo-terminal; each of a few characters is typed alone, and the write
// calls zem makes and the bytes the terminal receives until zem waits again
// are counted.
//
//   build-bench/bench/keystroke_bench [path/to/zem]
#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  const TempFolder folder;
  write_file(folder.path() / "zem.dat", "");

  PtyProgram program({{zem}, folder.path()});
  program.read_until("switches: ");
  program.read_until_quiet(200ms, false);
  const std::string typed = "53453X4a9";
  std::vector<double> calls, bytes;
  for (char key : typed) {
    const WriteCount before = program.writes();
    const std::size_t bytes_before = program.bytes_read();
    program.send(std::string(1, key));
    program.read_until_quiet(200ms, true);
    program.check_all_written_to_terminal(before, bytes_before);
    calls.push_back(static_cast<double>((program.writes() - before).calls));
    bytes.push_back(static_cast<double>(program.bytes_read() - bytes_before));
  }
  const Stats c = stats(calls), b = stats(bytes);
  const std::string what = "typed character at the prompt: ";

  print_header();
  print_row(what + "write calls, median of " + std::to_string(typed.size()), grouped(c.median), "-", "-", "zem = 1");
  print_row(what + "write calls, most", grouped(*std::max_element(calls.begin(), calls.end())), "-", "-", "zem = 1");
  print_row(what + "bytes, median of " + std::to_string(typed.size()), grouped(b.median), "-", "-", "-");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
