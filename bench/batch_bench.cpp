// A batch run over the directory of 1,000,000 records (bench_support.h):
// zem with its keys from a file ("534", "N", "QQQ") and its output on a file,
// against LC_ALL=C grep '^534' writing the same matches to a file; and a key
// that matches nothing (999) against LC_ALL=C grep -c '^999'.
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
  std::vector<double> zem, peer;
  WriteCount zem_writes, peer_writes;
};

void print_time_rows(const std::string& what, const std::string& peer, const Timed& timed, const std::string& target) {
  bench::print_time_rows(what, peer, stats(timed.zem), stats(timed.peer), target);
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

  const Command zem_command{{zem}, data, {}};
  const Command grep_534{{"grep", "^534", "zem.dat"}, data, {"LC_ALL=C"}};
  const Command count_999{{"grep", "-c", "^999", "zem.dat"}, data, {"LC_ALL=C"}};

  Timed listing, nothing;
  for (int i = 0; i < rounds; ++i) {
    const Run z = run_checked(zem_command, matching_keys, zem_out, 0);
    const Run g = run_checked(grep_534, no_input, grep_out, 0);
    listing.zem.push_back(z.seconds);
    listing.peer.push_back(g.seconds);
    listing.zem_writes = z.writes;
    listing.peer_writes = g.writes;
  }
  const long zem_records = lines_starting(zem_out, "534"), grep_records = lines_starting(grep_out, "534");
  if (zem_records != grep_records || grep_records == 0) {
    fail(zem + " listed " + std::to_string(zem_records) + " records with prefix 534, grep " +
         std::to_string(grep_records));
  }
  for (int i = 0; i < rounds; ++i) {
    nothing.zem.push_back(run_checked(zem_command, empty_keys, zem_out, 0).seconds);
    nothing.peer.push_back(run_checked(count_999, no_input, grep_out, 1).seconds);  // 1: no line matched
  }
  if (lines_starting(zem_out, "Match not found") != 1) fail(zem + " did not report the key 999 as not found");

  print_header();
  const std::string what = "batch 10^6, key 534 to a file: ";
  print_time_rows(what, "grep '^534'", listing, "ratio <= 1.0");
  print_row(what + "write calls (grep '^534')", grouped(static_cast<double>(listing.zem_writes.calls)),
            grouped(static_cast<double>(listing.peer_writes.calls)),
            ratio(static_cast<double>(listing.zem_writes.calls), static_cast<double>(listing.peer_writes.calls)), "-");
  print_time_rows("batch 10^6, key 999 (no match): ", "grep -c", nothing, "ratio <= 0.5");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
