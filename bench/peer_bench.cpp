// Batch runs over generated directories of 10^6 and 10^7 records (keys from
// a file, output to a file) against ripgrep, the fastest common searcher:
// key 534 (one record in ten) against rg '^534', key 999 (none) against
// rg -c '^999', the city TAV against rg '^.{64}TAV' (the city's place); and
// the key 999 against a bare read() loop over the same file (bare_read).
//
//   build-bench/bench/peer_bench [path/to/zem]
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
  std::string name;  // for the table
  std::string keys;  // what zem reads
  Command peer;      // its output compared with zem's by `listed`
  int peer_status;   // 1: rg found nothing
  std::string peer_name;
  std::string listed;  // a record zem lists; empty: none (the peer counts)
};

void measure_size(const std::string& zem, long records, int rounds, bool header) {
  const fs::path data = generated_directory(records);
  const TempFolder folder;
  const fs::path keys_file = folder.path() / "keys.txt", zem_out = folder.path() / "zem.out",
                 peer_out = folder.path() / "peer.out", no_input = "/dev/null";
  const std::string size = records == 1'000'000 ? "10^6" : "10^7";
  const std::vector<Key> keys = {
      {"key 534 to a file", "534\nN\nQQQ\n", {{"rg", "^534", "zem.dat"}, data}, 0, "rg '^534'", "^534"},
      {"key 999 (no match)", "999\n\nQQQ\n", {{"rg", "-c", "^999", "zem.dat"}, data}, 1, "rg -c '^999'", ""},
      {"city TAV to a file", "TAV\nN\nQQQ\n", {{"rg", "^.{64}TAV", "zem.dat"}, data}, 0, "rg '^.{64}TAV'", "^.{64}TAV"},
  };
  const Command zem_command{{zem}, data, {}};
  const Command bare_read{{ZEM_BARE_READ, "zem.dat"}, data, {}};
  if (header) print_header();
  for (const Key& key : keys) {
    write_file(keys_file, key.keys);
    std::vector<double> zem_times, peer_times, read_times;
    const bool no_match = key.listed.empty();
    for (int i = 0; i < rounds; ++i) {
      zem_times.push_back(run_checked(zem_command, keys_file, zem_out, 0).seconds);
      peer_times.push_back(run_checked(key.peer, no_input, peer_out, key.peer_status).seconds);
      if (no_match) read_times.push_back(run_checked(bare_read, no_input, peer_out, 0).seconds);
    }
    if (no_match) {
      if (lines_matching(zem_out, std::regex("^Match not found")) != 1) fail(zem + " found the key 999");
    } else {
      const std::regex listed(key.listed);
      const long zem_records = lines_matching(zem_out, listed), peer_records = lines_matching(peer_out, listed);
      if (zem_records != peer_records || peer_records == 0) {
        fail(zem + " listed " + std::to_string(zem_records) + " records for " + key.name + ", rg " +
             std::to_string(peer_records));
      }
    }
    const std::string what = "batch " + size + ", " + key.name + ": ";
    print_time_rows(what, key.peer_name, stats(zem_times), stats(peer_times), "ratio <= 0.8");
    if (no_match) print_time_rows(what, "bare read()", stats(zem_times), stats(read_times), "ratio <= 1.3");
  }
}

void measure(int argc, char** argv) {
  const std::string zem = zem_program(argc, argv);
  program_path("rg");  // fails with its reason when ripgrep is not installed
  measure_size(zem, 1'000'000, 9, true);
  measure_size(zem, 10'000'000, 7, false);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmark([&] { measure(argc, argv); });
}
