// Start-up: zem /UPG from start to exit on an 80 x 50 pseudo-terminal against
// grep --version on the same kind of terminal; and the peak memory (wait4's
// ru_maxrss) of a batch run of zem that lists no record (the key 999 on the
// bundled sample directory, output to /dev/null) against grep -c on the same
// file. A child's peak is at least what it had when forked from this
// benchmark (the kernel keeps the larger); `true`, started the same way,
// shows that floor: a figure above it is the program's own.
//
//   build-bench/bench/startup_bench [path/to/zem]
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int start_rounds = 201;
constexpr int memory_rounds = 5;

double start_to_exit(const Command& command) {
  const Clock::time_point start = Clock::now();
  PtyProgram program(command);
  const int status = program.wait_for_exit();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) fail(command.argv[0] + " exited with " + std::to_string(status));
  return seconds;
}

double peak_rss_kb(const Command& command, const fs::path& input, int expected_status) {
  std::vector<double> peaks;
  for (int i = 0; i < memory_rounds; ++i) {
    peaks.push_back(static_cast<double>(run_checked(command, input, "/dev/null", expected_status).peak_rss_kb));
  }
  return stats(peaks).median;
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  const TempFolder folder;
  const fs::path sample = sample_directory();
  const fs::path keys = folder.path() / "keys.txt";
  write_file(keys, "999\n\nQQQ\n");

  // Memory first, while this process is at its smallest.
  const double zem_peak = peak_rss_kb({{zem}, sample, {}}, keys, 0);
  const double grep_peak = peak_rss_kb({{"grep", "-c", "^999", "zem.dat"}, sample, {"LC_ALL=C"}}, "/dev/null", 1);
  const double floor_peak = peak_rss_kb({{"true"}, sample, {}}, "/dev/null", 0);

  std::vector<double> zem_times, grep_times;
  for (int i = 0; i < start_rounds; ++i) {
    zem_times.push_back(start_to_exit({{zem, "/UPG"}, folder.path()}));
    grep_times.push_back(start_to_exit({{"grep", "--version"}, folder.path()}));
  }
  const Stats z = stats(zem_times), g = stats(grep_times);

  print_header();
  print_time_rows("zem /UPG start to exit on a pty: ", "grep --version", z, g, "ratio <= 2");
  print_row("peak RSS, batch run listing no record (grep -c)", megabytes(static_cast<long>(zem_peak)),
            megabytes(static_cast<long>(grep_peak)), ratio(zem_peak, grep_peak), "zem <= 4.0 MB");
  print_row("peak RSS floor of the method (true)", "-", megabytes(static_cast<long>(floor_peak)), "-", "-");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
