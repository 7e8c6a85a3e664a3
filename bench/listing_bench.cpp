// A listing of 10,000 matching records (of 100,000) on an 80 x 50
// pseudo-terminal: zem's time from the typed key to "Print? Y/N", the bytes the
// terminal receives and the write calls zem makes for it, against grep writing
// the same records to the same kind of terminal, and cat writing just those
// records (the limit of the terminal itself).
//
//   build-bench/bench/listing_bench [path/to/zem]
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int rounds = 15;
constexpr int records = 100'000;
constexpr std::size_t matches = records / 10;

struct Listing {
  double seconds = 0;
  double bytes = 0;
  double writes = 0;
};

// Every tenth record has the prefix 534; matches.txt holds just those records.
void make_directory(const fs::path& dir) {
  std::string all, matching;
  for (int i = 0; i < records; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%03d  5ESS    OFFICE %-12d1 MAIN ST                        CITY %-7d\r\n",
                  i % 10 == 0 ? 534 : 600 + i % 300, i, i);
    all += line;
    if (i % 10 == 0) matching += line;
  }
  write_file(dir / "zem.dat", all);
  write_file(dir / "matches.txt", matching);
}

Listing zem_listing(const std::string& zem, const fs::path& dir) {
  PtyProgram program({{zem}, dir});
  program.read_until("switches: ");
  program.read_until_quiet(200ms, false);
  const std::size_t bytes_before = program.bytes_read();
  const WriteCount writes_before = program.writes();
  const Clock::time_point start = Clock::now();
  program.send("534\r");
  program.read_until("Print? Y/N");
  Listing listing;
  listing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  program.read_until_quiet(200ms, false);
  program.check_all_written_to_terminal(writes_before, bytes_before);
  listing.bytes = static_cast<double>(program.bytes_read() - bytes_before);
  listing.writes = static_cast<double>((program.writes() - writes_before).calls);
  return listing;
}

// The whole run of a program that writes the matching records and ends.
Listing writer_listing(const Command& command) {
  const Clock::time_point start = Clock::now();
  PtyProgram program(command);
  const int status = program.wait_for_exit();
  Listing listing;
  listing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) fail(command.argv[0] + " exited with " + std::to_string(status));
  if (program.lines_read() != matches) {
    fail(command.argv[0] + " wrote " + std::to_string(program.lines_read()) + " lines, not " + std::to_string(matches));
  }
  program.check_all_written_to_terminal({}, 0);
  listing.bytes = static_cast<double>(program.bytes_read());
  listing.writes = static_cast<double>(program.writes().calls);
  return listing;
}

Stats stats_of(const std::vector<Listing>& runs, double Listing::*figure) {
  std::vector<double> values;
  for (const Listing& run : runs) values.push_back(run.*figure);
  return stats(values);
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  const TempFolder folder;
  make_directory(folder.path());

  std::vector<Listing> zem_runs, grep_runs, cat_runs;
  for (int i = 0; i < rounds; ++i) {
    zem_runs.push_back(zem_listing(zem, folder.path()));
    grep_runs.push_back(writer_listing({{"grep", "^534", "zem.dat"}, folder.path()}));
    cat_runs.push_back(writer_listing({{"cat", "matches.txt"}, folder.path()}));
  }

  const Stats zem_time = stats_of(zem_runs, &Listing::seconds);
  const Stats grep_time = stats_of(grep_runs, &Listing::seconds);
  const Stats cat_time = stats_of(cat_runs, &Listing::seconds);
  const double zem_bytes = stats_of(zem_runs, &Listing::bytes).median;
  const double grep_bytes = stats_of(grep_runs, &Listing::bytes).median;
  const double zem_writes = stats_of(zem_runs, &Listing::writes).median;
  const double grep_writes = stats_of(grep_runs, &Listing::writes).median;

  const std::string what = "pty listing 10,000 of 100,000: ";
  print_header();
  print_time_rows(what, "grep", zem_time, grep_time, "ratio <= 1.0");
  print_row(what + "time, median (cat: the limit)", milliseconds(zem_time.median), milliseconds(cat_time.median),
            ratio(zem_time.median, cat_time.median), "-");
  print_row(what + "bytes (grep)", grouped(zem_bytes), grouped(grep_bytes), ratio(zem_bytes, grep_bytes),
            "ratio <= 1.1");
  print_row(what + "write calls (grep)", grouped(zem_writes), grouped(grep_writes), ratio(zem_writes, grep_writes),
            "-");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
