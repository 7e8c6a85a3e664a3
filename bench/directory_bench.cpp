// The search pass over a directory of 1,000,000 records (78 MB, in the page
// cache): the reader alone, reader and matcher with a key that matches
// nothing and one that matches one record in ten, and grep -c over the same
// file for the same prefixes.
//
// The file is made once by scripts/make_directory.py in the build tree
// (bench_support.h); ZEM_BENCH_DIRECTORY names another folder holding a zem.dat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_support.h"
#include "directory/directory_file.h"
#include "directory/record_match.h"

namespace {

namespace fs = std::filesystem;

const std::string& bench_folder() {
  static const std::string folder = bench::large_directory().string();
  return folder;
}

std::int64_t file_size() { return static_cast<std::int64_t>(fs::file_size(fs::path(bench_folder()) / "zem.dat")); }

void BM_read_records(benchmark::State& state) {
  zem::DirectoryFile file(bench_folder(), static_cast<std::size_t>(state.range(0)));
  std::size_t records = 0;
  for (auto _ : state) {
    file.close_directory();
    file.open_directory();
    records = 0;
    while (!file.at_end()) {
      benchmark::DoNotOptimize(file.read_record());
      ++records;
    }
  }
  state.SetBytesProcessed(state.iterations() * file_size());
  state.counters["records"] = static_cast<double>(records);
}

void BM_search(benchmark::State& state, const char* typed_key) {
  zem::DirectoryFile file(bench_folder());
  zem::RecordMatcher matcher;
  const zem::AskSwitchType ask = [](std::string&) {};
  std::size_t found = 0;
  for (auto _ : state) {
    file.close_directory();
    file.open_directory();
    std::string key = typed_key;
    bool switch_asked = false;
    found = 0;
    while (!file.at_end()) {
      if (matcher.match_record(file.read_record(), key, switch_asked, ask)) ++found;
      if (const std::optional<zem::PlaceTest> test = matcher.place_test())
        file.skip_records_failing(*test);  // as the search loop does
    }
  }
  state.SetBytesProcessed(state.iterations() * file_size());
  state.counters["found"] = static_cast<double>(found);
}

void BM_grep(benchmark::State& state, const char* pattern) {
  // Read through a pipe: with its output on /dev/null GNU grep stops at the
  // first match.
  const std::string command = "LC_ALL=C grep -c '" + std::string(pattern) + "' '" + bench_folder() + "/zem.dat'";
  long count = -1;
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &count) != 1) state.SkipWithError("grep did not run");
    if (pipe != nullptr) ::pclose(pipe);
  }
  state.SetBytesProcessed(state.iterations() * file_size());
  state.counters["found"] = static_cast<double>(count);
}

BENCHMARK(BM_read_records)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_search, no_match_999, "999")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_search, one_in_ten_534, "534")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_search, city_no_match_zzz, "zzz")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_grep, no_match_999, "^999")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_grep, one_in_ten_534, "^534")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
