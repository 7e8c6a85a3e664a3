// What the program benchmarks share: starting a program on a pseudo-terminal
// or with its standard input and output on files, the write calls and peak
// memory the kernel counted for it, the large generated directory, and the
// table they all print (figure, zem, peer, ratio, target).
//
// Every failure (a program that cannot start, a run that never reaches its
// end text, an unexpected exit status) ends the benchmark with a message on
// standard error and exit status 1: a benchmark never reports a run it did
// not make.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& why);  // throws Failure

// A benchmark's main: runs `body`; a Failure (or any exception) gives its message on standard
// error and exit status 1, once the programs started are stopped and the
// temporary files removed.
int run_benchmark(const std::function<void()>& body);

// The absolute path of a program given with a slash in its name, or found on
// PATH; fails when that is no executable file. Children change their
// directory before they start the program, so a relative path would not run.
std::string program_path(const std::string& name);

// The program under test: the first argument when there is one, else the build's zem.
std::string zem_program(int argc, char** argv);

// The tests' temporary folder, removed with its contents at the end.
using zem::testing::TempFolder;

void write_file(const fs::path& file, std::string_view bytes);

// The folder holding the generated directory of 1,000,000 records (one in ten
// with prefix 534, none with 999), made once by scripts/make_directory.py in
// the build tree; ZEM_BENCH_DIRECTORY names another folder holding a zem.dat.
const fs::path& large_directory();
// The folder holding a generated directory of `records` records (one in ten
// with prefix 534, none with 999), made once in the build tree.
fs::path generated_directory(long records);
// The folder of the bundled sample directory of 300 records (data/ in the source tree).
fs::path sample_directory();

// The write-type system calls (write, writev, ...) a process made and the bytes
// they wrote, from /proc/PID/io. The kernel counts every descriptor; in these
// runs a program writes only to its terminal or its output file.
struct WriteCount {
  long calls = 0;
  long bytes = 0;
};
WriteCount operator-(const WriteCount& a, const WriteCount& b);

// Every child gets LANG=C.UTF-8, no LC_ALL and no ZEM_DAT, then `env`
// (NAME=VALUE). With `cpus` it runs on those processors only, as taskset
// would start it.
struct Command {
  std::vector<std::string> argv;
  fs::path dir;
  std::vector<std::string> env = {};
  std::vector<int> cpus = {};
};

// The processors a benchmark pins its runs to: one, two, or all this
// process may use (none named), with the name a table row gives them. One
// and two are the last of this process's, away from the first ones that
// take the interrupts.
struct Cores {
  std::string name;  // "1 core", "2 cores", "all cores"
  std::vector<int> cpus;
};
std::vector<Cores> core_counts();

// One run with standard input and output on files, from fork to the end of the wait.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time, wait4's ru_utime and ru_stime
  long peak_rss_kb = 0;    // wait4's ru_maxrss
  int exit_status = -1;
  WriteCount writes;
};
Run run_program(const Command& command, const fs::path& input, const fs::path& output);
// The same, failing unless the program exits with `expected_status`.
Run run_checked(const Command& command, const fs::path& input, const fs::path& output, int expected_status);

// A program on the slave side of an 80 x `rows` pseudo-terminal, with
// TERM=xterm-256color and COLORTERM=truecolor. The destructor kills it if it
// is still running.
class PtyProgram {
 public:
  explicit PtyProgram(Command command, int rows = 50);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void send(std::string_view keys);
  // Reads until `text` has arrived since the last match.
  void read_until(std::string_view text);
  // Reads until nothing has arrived for `quiet`: the program waits. With
  // `expect_output`, something must arrive first.
  void read_until_quiet(std::chrono::milliseconds quiet, bool expect_output);
  // Reads to the end of the output and waits for the program; its exit status.
  int wait_for_exit();
  // Kills the program (SIGKILL) and reaps it, wherever it is.
  void kill_now();
  // The CPU time of the whole run, user and system (wait4's ru_utime and
  // ru_stime), once the program is reaped.
  double cpu_seconds() const;

  // Every byte read from now on is kept as well, until take_kept_output.
  void keep_output();
  // The bytes kept since keep_output; keeping stops.
  std::string take_kept_output();

  std::size_t bytes_read() const { return bytes_read_; }
  std::size_t lines_read() const { return lines_read_; }
  // So far, or in all once the program has ended.
  WriteCount writes() const;
  // Fails when the program wrote more bytes than the terminal received since
  // `before`: it wrote elsewhere too, so its write calls are not all the terminal's.
  void check_all_written_to_terminal(const WriteCount& before, std::size_t bytes_before) const;

 private:
  // Waits up to `deadline` for output and takes what has arrived; false at
  // the deadline or at the end of the output.
  bool read_some(Clock::time_point deadline);
  std::string describe() const;
  // Reaps the program once it has ended, keeping its counts; its exit status.
  int reap_ended();

  std::string name_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;  // the output has ended
  bool reaped_ = false;
  double cpu_seconds_ = 0;
  bool keeping_ = false;
  std::string kept_;
  std::string unmatched_;  // output since the last match of read_until
  std::string recent_;     // the last bytes of output, for messages
  std::size_t bytes_read_ = 0;
  std::size_t lines_read_ = 0;
  WriteCount final_writes_;
};

// Minimum and median of a set of measurements.
struct Stats {
  double min = 0;
  double median = 0;
};
Stats stats(std::vector<double> values);

// The table. The header is printed by each benchmark; scripts/bench.sh keeps the first.
void print_header();
void print_row(const std::string& figure, const std::string& zem, const std::string& peer, const std::string& ratio,
               const std::string& target);
// Two rows for one timed figure: "<what>time, median (<peer>)" with `target`,
// and the same for the minimum.
void print_time_rows(const std::string& what, const std::string& peer, const Stats& zem, const Stats& peer_times,
                     const std::string& target);
std::string milliseconds(double seconds);
std::string grouped(double count);  // 1,585,162
std::string megabytes(long kilobytes);
std::string ratio(double zem, double peer);

}  // namespace bench
