// A batch run over the directory of 1,000,000 records (bench_support.h):
// zem with its keys from a file ("534", "N", "QQQ") and its output on a file,
// against LC_ALL=C grep '^534' writing the same matches to a file; and a key
// that matches nothing (999) against LC_ALL=C grep -c '^999'. Each on one
// processor, two and all, with CPU time (user and system) beside wall time.
//
//   build-bench/bench/batch_bench [path/to/zem]
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int rounds = 9;

// The lines of a file that begin with `prefix`.
long lines_starting(const fs::path& file, const std::string& prefix) {
  std::ifstream in(file, std::ios::binary);
  long count = 0;
  for (std::string line; std::getline(in, line);) count += line.compare(0, prefix.size(), prefix) == 0;
  return count;
}

struct Timed {
  std::vector<double> zem, peer, zem_cpu, peer_cpu;
  WriteCount zem_writes, peer_writes;
  void add(const Run& z, const Run& p) {
    zem.push_back(z.seconds);
    peer.push_back(p.seconds);
    zem_cpu.push_back(z.cpu_seconds);
    peer_cpu.push_back(p.cpu_seconds);
    zem_writes = z.writes;
    peer_writes = p.writes;
  }
};

void print_rows(const std::string& what, const std::string& peer, const Timed& timed, const std::string& target) {
  bench::print_time_rows(what, peer, stats(timed.zem), stats(timed.peer), target);
  const double zem_cpu = stats(timed.zem_cpu).median, peer_cpu = stats(timed.peer_cpu).median;
  print_row(what + "CPU time, median (" + peer + ")", milliseconds(zem_cpu), milliseconds(peer_cpu),
            ratio(zem_cpu, peer_cpu), "-");
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  const fs::path& data = large_directory();
  const TempFolder folder;
  const fs::path matching_keys = folder.path() / "keys-534.txt", empty_keys = folder.path() / "keys-999.txt";
  write_file(matching_keys, "534\nN\nQQQ\n");
  write_file(empty_keys, "999\n\nQQQ\n");  // the empty line answers "Press ENTER."
  const fs::path zem_out = folder.path() / "zem.out", grep_out = folder.path() / "grep.out";
  const fs::path no_input = "/dev/null";
  const std::vector<Cores> cores = core_counts();

  // By processor count, in interleaved rounds.
  std::vector<Timed> listing(cores.size()), nothing(cores.size());
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t c = 0; c < cores.size(); ++c) {
      const std::vector<int>& cpus = cores[c].cpus;
      const Command zem_command{{zem}, data, {}, cpus};
      const Command grep_534{{"grep", "^534", "zem.dat"}, data, {"LC_ALL=C"}, cpus};
      listing[c].add(run_checked(zem_command, matching_keys, zem_out, 0), run_checked(grep_534, no_input, grep_out, 0));
    }
  }
  const long zem_records = lines_starting(zem_out, "534"), grep_records = lines_starting(grep_out, "534");
  if (zem_records != grep_records || grep_records == 0) {
    fail(zem + " listed " + std::to_string(zem_records) + " records with prefix 534, grep " +
         std::to_string(grep_records));
  }
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t c = 0; c < cores.size(); ++c) {
      const std::vector<int>& cpus = cores[c].cpus;
      const Command zem_command{{zem}, data, {}, cpus};
      const Command count_999{{"grep", "-c", "^999", "zem.dat"}, data, {"LC_ALL=C"}, cpus};
      nothing[c].add(run_checked(zem_command, empty_keys, zem_out, 0),
                     run_checked(count_999, no_input, grep_out, 1));  // 1: no line matched
    }
  }
  if (lines_starting(zem_out, "Match not found") != 1) fail(zem + " did not report the key 999 as not found");

  print_header();
  for (std::size_t c = 0; c < cores.size(); ++c) {
    const std::string what = "batch 10^6, key 534 to a file, " + cores[c].name + ": ";
    print_rows(what, "grep '^534'", listing[c], "ratio <= 1.0");
  }
  const Timed& all = listing.back();
  print_row("batch 10^6, key 534 to a file: write calls (grep '^534')",
            grouped(static_cast<double>(all.zem_writes.calls)), grouped(static_cast<double>(all.peer_writes.calls)),
            ratio(static_cast<double>(all.zem_writes.calls), static_cast<double>(all.peer_writes.calls)), "-");
  for (std::size_t c = 0; c < cores.size(); ++c)
    print_rows("batch 10^6, key 999 (no match), " + cores[c].name + ": ", "grep -c", nothing[c], "ratio <= 0.5");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
