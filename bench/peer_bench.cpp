// Batch runs over generated directories of 10^6 and 10^7 records (keys from
// a file, output to a file) against ripgrep, the fastest common searcher,
// writing the same records to a file: the key 534 (one record in ten)
// against rg '^534', 5XX (one in five) against rg '^5', the city TAV against
// rg '^.{64}TAV' (the city's place), the switch type EWSD (asked after ESS)
// against rg '^.{5}EWSD', and 999 (no record) against rg '^999' and against
// a bare read() loop over the same file (bare_read).
//
// Each figure is taken on one processor, on two and on all this process may
// use (pinned as taskset pins a program), in interleaved rounds, with wall
// time and CPU time (user and system) beside each other; and zem's peak
// memory at each size.
//
//   build-bench/bench/peer_bench [path/to/zem]
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

// The lines of a file that match `pattern`.
long lines_matching(const fs::path& file, const std::regex& pattern) {
  std::ifstream in(file, std::ios::binary);
  long count = 0;
  for (std::string line; std::getline(in, line);) count += std::regex_search(line, pattern);
  return count;
}

struct Key {
  std::string name;     // for the table
  std::string keys;     // what zem reads
  std::string pattern;  // rg's, and the records it lists in either output; none match for the key 999
};

const std::vector<Key> keys = {
    {"key 534", "534\nN\nQQQ\n", "^534"},
    {"key 5XX", "5XX\nN\nQQQ\n", "^5"},
    {"key 999 (none)", "999\n\nQQQ\n", "^999"},
    {"city TAV", "TAV\nN\nQQQ\n", "^.{64}TAV"},
    {"switch EWSD", "ESS\nEWSD\nN\nQQQ\n", "^.{5}EWSD"},
};

struct Times {
  std::vector<double> wall, cpu;
};

double median_of(const std::vector<double>& values) { return stats(values).median; }

void measure_size(const std::string& zem, long records, int rounds, const std::vector<Cores>& cores, bool header) {
  const fs::path data = generated_directory(records);
  const TempFolder folder;
  const fs::path keys_file = folder.path() / "keys.txt", zem_out = folder.path() / "zem.out",
                 peer_out = folder.path() / "peer.out", no_input = "/dev/null";
  const std::string size = records == 1'000'000 ? "10^6" : "10^7";
  if (header) print_header();
  long peak_rss_kb = 0;
  for (const Key& key : keys) {
    write_file(keys_file, key.keys);
    const bool no_match = key.name.starts_with("key 999");
    // By processor count: zem, rg, the bare read.
    std::vector<Times> zem_times(cores.size()), rg_times(cores.size()), read_times(cores.size());
    for (int i = 0; i < rounds; ++i) {
      for (std::size_t c = 0; c < cores.size(); ++c) {
        const std::vector<int>& cpus = cores[c].cpus;
        const Run z = run_checked({{zem}, data, {}, cpus}, keys_file, zem_out, 0);
        zem_times[c].wall.push_back(z.seconds);
        zem_times[c].cpu.push_back(z.cpu_seconds);
        peak_rss_kb = std::max(peak_rss_kb, z.peak_rss_kb);
        const Run r =
            run_checked({{"rg", key.pattern, "zem.dat"}, data, {}, cpus}, no_input, peer_out, no_match ? 1 : 0);
        rg_times[c].wall.push_back(r.seconds);
        rg_times[c].cpu.push_back(r.cpu_seconds);
        if (no_match) {
          const Run b = run_checked({{ZEM_BARE_READ, "zem.dat"}, data, {}, cpus}, no_input, peer_out, 0);
          read_times[c].wall.push_back(b.seconds);
          read_times[c].cpu.push_back(b.cpu_seconds);
        }
      }
    }
    // The last round's outputs: the same records, or none.
    if (no_match) {
      if (lines_matching(zem_out, std::regex("^Match not found")) != 1) fail(zem + " found the key 999");
    } else {
      const std::regex listed(key.pattern);
      const long zem_records = lines_matching(zem_out, listed), peer_records = lines_matching(peer_out, listed);
      if (zem_records != peer_records || peer_records == 0) {
        fail(zem + " listed " + std::to_string(zem_records) + " records for " + key.name + ", rg " +
             std::to_string(peer_records));
      }
    }
    const std::string what = "batch " + size + ", " + key.name + ", ";
    const std::string rg = "rg '" + key.pattern + "'";
    for (std::size_t c = 0; c < cores.size(); ++c) {
      const bool one = c == 0, all = cores[c].cpus.empty();
      const double zem_wall = median_of(zem_times[c].wall), zem_cpu = median_of(zem_times[c].cpu);
      const double rg_wall = median_of(rg_times[c].wall), rg_cpu = median_of(rg_times[c].cpu);
      const std::string on = what + cores[c].name + ": ";
      print_row(on + "time, median (" + rg + ")", milliseconds(zem_wall), milliseconds(rg_wall),
                ratio(zem_wall, rg_wall), one ? "ratio <= 0.7" : "-");
      print_row(on + "CPU time, median (" + rg + ")", milliseconds(zem_cpu), milliseconds(rg_cpu),
                ratio(zem_cpu, rg_cpu), all ? "ratio <= 1.0" : "-");
      if (no_match) {
        const double read_wall = median_of(read_times[c].wall), read_cpu = median_of(read_times[c].cpu);
        print_row(on + "time, median (bare read())", milliseconds(zem_wall), milliseconds(read_wall),
                  ratio(zem_wall, read_wall), one ? "ratio <= 1.1" : "-");
        print_row(on + "CPU time, median (bare read())", milliseconds(zem_cpu), milliseconds(read_cpu),
                  ratio(zem_cpu, read_cpu), "-");
      }
    }
    // More processors never make a search slower.
    if (cores.size() > 2) {
      const double one = median_of(zem_times[0].wall), two = median_of(zem_times[1].wall);
      print_row(what + "time on 2 cores, median (zem on 1 core)", milliseconds(two), milliseconds(one), ratio(two, one),
                "ratio <= 1.05");
    }
  }
  print_row("batch " + size + ": peak RSS of zem, any key and processors", megabytes(peak_rss_kb), "-", "-",
            records == 10'000'000 ? "zem <= 4.0 MB" : "-");
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  program_path("rg");  // fails with its reason when ripgrep is not installed
  const std::vector<Cores> cores = core_counts();
  measure_size(zem, 1'000'000, 11, cores, true);
  measure_size(zem, 10'000'000, 7, cores, false);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
