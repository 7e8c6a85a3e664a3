// A listing of 10,000 matching records on a pseudo-terminal: the bytes the
// program sends and the time it takes, against grep writing the same records
// to the same kind of terminal.
//
//   build/bench/listing_bench [path/to/zem]
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  std::size_t bytes = 0;
};

// Starts argv in an 80 x 50 pty, sends `keys` once `ready` has appeared,
// and reads until `done` appears or the program ends. Timing starts at the keys.
Run run_in_pty(const std::vector<std::string>& argv, const fs::path& dir, const std::string& ready,
               const std::string& keys, const std::string& done) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  std::string seen;
  char buffer[65536];
  Run run;
  bool started = ready.empty();
  Clock::time_point start = Clock::now();
  if (started) start = Clock::now();
  for (;;) {
    if (!started && seen.find(ready) != std::string::npos) {
      seen.clear();
      start = Clock::now();
      if (write(master, keys.data(), keys.size()) < 0) break;
      started = true;
    }
    if (started && !done.empty() && seen.find(done) != std::string::npos) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    if (started) run.bytes += static_cast<std::size_t>(n);
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.size() > 1 << 20) seen.erase(0, seen.size() - 4096);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return run;
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string zem = argc > 1 ? argv[1] : ZEM_BINARY;
  const fs::path dir = fs::temp_directory_path() / ("zem-listing-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "zem.dat", std::ios::binary);
    for (int i = 0; i < 100'000; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "%03d  5ESS    OFFICE %-12d1 MAIN ST                        CITY %-7d\r\n",
                    i % 10 == 0 ? 534 : 600 + i % 300, i, i);
      out << line;
    }
  }
  constexpr int runs = 5;
  std::vector<Run> zem_runs, grep_runs;
  for (int i = 0; i < runs; ++i) {
    zem_runs.push_back(run_in_pty({zem}, dir, "switches: ", "534\r", "Print? Y/N"));
    grep_runs.push_back(run_in_pty({"grep", "^534", "zem.dat"}, dir, "", "", ""));
  }
  const Run z = median(zem_runs), g = median(grep_runs);
  std::printf("listing of 10,000 matching records (of 100,000) on an 80x50 pty, median of %d\n", runs);
  std::printf("  zem : %8.1f ms  %9zu bytes  (%.1f bytes per record)\n", z.seconds * 1e3, z.bytes, z.bytes / 1e4);
  std::printf("  grep: %8.1f ms  %9zu bytes  (%.1f bytes per record)\n", g.seconds * 1e3, g.bytes, g.bytes / 1e4);
  std::printf("  time ratio zem/grep: %.2f\n", z.seconds / g.seconds);
  fs::remove_all(dir);
}
