// Listings on an 80 x 50 pseudo-terminal, timed from the typed key to
// "Print? Y/N":
//
// - 10,000 matching records (key 534, of 100,000): zem's time, the bytes the
//   terminal receives and the write calls zem makes for it, against grep
//   writing the same records to the same kind of terminal, and cat writing
//   just those records (the limit of the terminal itself);
// - the 212,483 records of key 5XX in the generated directory of 1,000,000
//   (about 13.7 MB of output): zem's time against cat writing every byte zem
//   wrote to the terminal for that listing, kept and put in a file, to the same
//   kind of terminal, as a shell leaves it (output processing on: the
//   terminal's own limit for that output); zem's bytes and write calls
//   beside cat's, and zem's CPU time (user and system) from its start to the
//   listing's end (the start is a small share of it) beside cat's.
//
//   build-bench/bench/listing_bench [path/to/zem]
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int rounds = 15;
constexpr int records = 100'000;
constexpr std::size_t matches = records / 10;
// Each round of the 5XX listing sends about 13.7 MB through the terminal twice.
constexpr int wide_rounds = 7;

struct Listing {
  double seconds = 0;
  double bytes = 0;
  double writes = 0;
  double cpu_seconds = 0;  // from the start to the end of the listing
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

// zem in `dir` lists the records of `key`, then is killed where it waits. With
// `output`, every byte it wrote to the terminal from the key to the end of the
// listing.
Listing zem_listing(const std::string& zem, const fs::path& dir, std::string_view key, std::string* output = nullptr) {
  PtyProgram program({{zem}, dir});
  program.read_until("switches: ");
  program.read_until_quiet(200ms, false);
  const std::size_t bytes_before = program.bytes_read();
  const WriteCount writes_before = program.writes();
  if (output) program.keep_output();
  const Clock::time_point start = Clock::now();
  program.send(std::string(key) + "\r");
  program.read_until("Print? Y/N");
  Listing listing;
  listing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  program.read_until_quiet(200ms, false);
  program.check_all_written_to_terminal(writes_before, bytes_before);
  listing.bytes = static_cast<double>(program.bytes_read() - bytes_before);
  listing.writes = static_cast<double>((program.writes() - writes_before).calls);
  if (output) {
    // zem turns the terminal's output processing off: it passes the bytes on as written.
    *output = program.take_kept_output();
    const long written = (program.writes() - writes_before).bytes;
    if (static_cast<long>(output->size()) != written) {
      fail("zem wrote " + std::to_string(written) + " bytes for the listing, not the " +
           std::to_string(output->size()) + " its terminal passed on");
    }
  }
  program.kill_now();  // its quit sequence would take seconds
  listing.cpu_seconds = program.cpu_seconds();
  return listing;
}

// The whole run of a program that writes `lines` lines and ends.
Listing writer_listing(const Command& command, std::size_t lines) {
  const Clock::time_point start = Clock::now();
  PtyProgram program(command);
  const int status = program.wait_for_exit();
  Listing listing;
  listing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) fail(command.argv[0] + " exited with " + std::to_string(status));
  if (program.lines_read() != lines) {
    fail(command.argv[0] + " wrote " + std::to_string(program.lines_read()) + " lines, not " + std::to_string(lines));
  }
  program.check_all_written_to_terminal({}, 0);
  listing.bytes = static_cast<double>(program.bytes_read());
  listing.writes = static_cast<double>(program.writes().calls);
  listing.cpu_seconds = program.cpu_seconds();
  return listing;
}

Stats stats_of(const std::vector<Listing>& runs, double Listing::*figure) {
  std::vector<double> values;
  for (const Listing& run : runs) values.push_back(run.*figure);
  return stats(values);
}

// A row of a count (bytes, write calls): the medians of zem's runs and the peer's.
void print_count_row(const std::string& figure, const std::vector<Listing>& zem_runs,
                     const std::vector<Listing>& peer_runs, double Listing::*count, const std::string& target) {
  const double zem = stats_of(zem_runs, count).median, peer = stats_of(peer_runs, count).median;
  print_row(figure, grouped(zem), grouped(peer), ratio(zem, peer), target);
}

void measure_listing(const std::string& zem) {
  const TempFolder folder;
  make_directory(folder.path());

  std::vector<Listing> zem_runs, grep_runs, cat_runs;
  for (int i = 0; i < rounds; ++i) {
    zem_runs.push_back(zem_listing(zem, folder.path(), "534"));
    grep_runs.push_back(writer_listing({{"grep", "^534", "zem.dat"}, folder.path()}, matches));
    cat_runs.push_back(writer_listing({{"cat", "matches.txt"}, folder.path()}, matches));
  }

  const Stats zem_time = stats_of(zem_runs, &Listing::seconds);
  const Stats grep_time = stats_of(grep_runs, &Listing::seconds);
  const Stats cat_time = stats_of(cat_runs, &Listing::seconds);

  const std::string what = "pty listing 10,000 of 100,000: ";
  print_time_rows(what, "grep", zem_time, grep_time, "ratio <= 1.0");
  print_row(what + "time, median (cat: the limit)", milliseconds(zem_time.median), milliseconds(cat_time.median),
            ratio(zem_time.median, cat_time.median), "-");
  print_count_row(what + "bytes (grep)", zem_runs, grep_runs, &Listing::bytes, "ratio <= 1.1");
  print_count_row(what + "write calls (grep)", zem_runs, grep_runs, &Listing::writes, "-");
}

// The wide listing of the large directory against cat of zem's own output,
// each round's output written to the file cat sends in the same round.
void measure_wide_listing(const std::string& zem) {
  const fs::path& data = large_directory();
  const TempFolder folder;
  const fs::path stream = folder.path() / "listing.out";

  std::vector<Listing> zem_runs, cat_runs;
  for (int i = 0; i < wide_rounds; ++i) {
    std::string output;
    zem_runs.push_back(zem_listing(zem, data, "5XX", &output));
    write_file(stream, output);
    const auto lines = static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
    cat_runs.push_back(writer_listing({{"cat", stream.string()}, folder.path()}, lines));
  }

  const Stats zem_time = stats_of(zem_runs, &Listing::seconds);
  const Stats cat_time = stats_of(cat_runs, &Listing::seconds);
  const double zem_cpu = stats_of(zem_runs, &Listing::cpu_seconds).median;
  const double cat_cpu = stats_of(cat_runs, &Listing::cpu_seconds).median;

  const std::string what = "pty listing 5XX of 10^6: ";
  print_time_rows(what, "cat of zem's bytes", zem_time, cat_time, "ratio <= 1.0");
  print_row(what + "CPU time, median (cat)", milliseconds(zem_cpu), milliseconds(cat_cpu), ratio(zem_cpu, cat_cpu),
            "-");
  print_count_row(what + "bytes (cat)", zem_runs, cat_runs, &Listing::bytes, "-");
  print_count_row(what + "write calls (cat)", zem_runs, cat_runs, &Listing::writes, "-");
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  print_header();
  measure_listing(zem);
  measure_wide_listing(zem);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
