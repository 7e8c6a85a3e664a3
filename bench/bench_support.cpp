/*
 * Starts programs with their input and output on files, or on a pseudo-terminal, measures their
 * wall time, CPU time and write calls, and formats the results as table rows. Both ways of
 * starting share one path: the parent finds the program and makes a report pipe, the child sets
 * its processors, directory and environment and execs, and the pipe tells the parent whether that
 * worked. The end of a run has a fixed order: wait without reaping, read the counts from /proc,
 * then reap for the exit status and CPU time. Errors found here are thrown as Failure, which
 * run_benchmark turns into a message and an exit status.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace bench {

namespace {

// No run of these benchmarks comes near either limit.
constexpr auto run_limit = 60s;
constexpr auto silence_limit = 10s;  // waiting for a text or the end with no output at all

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because a directory can pass the X_OK check too.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// In the child after fork: sends why it could not start up `report` (which
// closes on exec) and ends.
[[noreturn]] void give_up(int report, const std::string& what) {
  // errno has to be read before any other call can change it, so the message is built first.
  const std::string message = what + ": " + std::strerror(errno);
  [[maybe_unused]] ssize_t ignored = ::write(report, message.data(), message.size());
  ::_exit(127);
}

// In the child after fork: the processors, the directory and the
// environment, then the program.
[[noreturn]] void start_child(const Command& command, const std::vector<std::string>& pty_env, int report) {
  // An empty list leaves the affinity inherited from the parent, which is how the "all cores" runs
  // are made.
  if (!command.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : command.cpus) CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) give_up(report, "cannot pin to the processors asked for");
  }
  if (::chdir(command.dir.c_str()) != 0) give_up(report, "cannot enter " + command.dir.string());
  ::unsetenv("LC_ALL");
  ::unsetenv("ZEM_DAT");
  ::setenv("LANG", "C.UTF-8", 1);
  // putenv keeps the pointer instead of copying, so the strings must stay alive until the exec;
  // both lists outlive this loop. The command's own list comes last and therefore wins over
  // pty_env, and it can set LC_ALL again after the removal above.
  for (const std::vector<std::string>* list : {&pty_env, &command.env}) {
    for (const std::string& assignment : *list) ::putenv(const_cast<char*>(assignment.c_str()));
  }
  // execv wants an array of pointers that ends with a null one. The pointers borrow from
  // command.argv, which is not changed after this.
  std::vector<char*> args;
  for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  // Reached only when execv returned, which it does only on failure, so errno still holds its
  // reason.
  give_up(report, "cannot start " + command.argv[0]);
}

// In the parent: waits for the child's exec and fails with its message when it did not happen.
void check_started(int report, pid_t pid) {
  char message[512];
  ssize_t n;
  do n = ::read(report, message, sizeof message);
  while (n < 0 && errno == EINTR);
  ::close(report);
  // A successful exec closes the child's end of the pipe, so the read gets 0 bytes; any bytes are
  // the text from give_up. This works only if the parent has closed its own copy of the write end
  // first, as otherwise the read would wait on.
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    fail(std::string(message, static_cast<std::size_t>(n)));
  }
}

// Both ends close on exec: the started program must not inherit the write end, since its closing
// is the sign that the exec happened.
void make_report_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
}

// The file is a list of "name: value" pairs that disappears once the process is reaped, so this
// must run before reap. Both flags are needed because a count of 0 is a valid answer and cannot
// stand for a missing line.
WriteCount read_write_count(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  WriteCount count;
  bool have_calls = false, have_bytes = false;
  std::string name;
  long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") count.calls = value, have_calls = true;
    if (name == "wchar:") count.bytes = value, have_bytes = true;
  }
  if (!have_calls || !have_bytes)
    fail("cannot read /proc/" + std::to_string(pid) + "/io (the kernel needs task I/O accounting)");
  return count;
}

// Waits for the child's end, leaving it a zombie so that its counts can still be read.
void wait_for_end(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) fail(std::string("waitid: ") + std::strerror(errno));
  }
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Gives the exit status as a shell would: a program ended by a signal yields 128 plus its number,
// so SIGKILL (9) gives 137.
int reap(pid_t pid, rusage* usage) {
  int status = 0;
  while (::wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) fail(std::string("wait4: ") + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Makes terminal output fit for an error message: an escape byte (27) becomes \x1b and a newline
// \x0a, so that quoted output cannot move the cursor or change colours.
std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string command_text(const Command& command) {
  std::string text;
  for (const std::string& a : command.argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

void fail(const std::string& why) { throw Failure(why); }

int run_benchmark(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& failure) {
    // Rows already printed go out before the message, which keeps them in order when both streams
    // lead to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 1;
  }
}

std::string program_path(const std::string& name) {
  if (name.empty()) fail("no program named");
  // As in a shell, a name with a slash is taken as a path and PATH is not searched.
  if (name.find('/') != std::string::npos) {
    const fs::path path = fs::absolute(name).lexically_normal();
    if (!is_executable_file(path)) fail("cannot run " + name + ": " + path.string() + " is no executable file");
    return path.string();
  }
  const char* search = std::getenv("PATH");
  std::stringstream dirs(search ? search : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry in PATH means the current directory.
    const fs::path path = fs::absolute(fs::path(dir.empty() ? "." : dir) / name).lexically_normal();
    if (is_executable_file(path)) return path.string();
  }
  fail("cannot run " + name + ": not found on PATH");
}

std::string zem_program(int argc, char** argv) { return program_path(argc > 1 ? argv[1] : ZEM_BINARY); }

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a write error to light while it can still be reported; the destructor
  // would swallow it. A file that could not be opened fails here as well.
  if (!out.flush()) fail("cannot write " + file.string());
}

fs::path generated_directory(long records) {
  // The 10^6 records where they have always been made.
  const fs::path data = ZEM_BENCH_DATA_DIR;
  const fs::path dir = records == 1'000'000 ? data : data / std::to_string(records);
  if (!fs::exists(dir / "zem.dat")) {
    std::fprintf(stderr, "making the benchmark directory of %ld records (once) in %s\n", records, dir.c_str());
    fs::create_directories(dir);
    const std::string command = "python3 '" ZEM_SOURCE_DIR "/scripts/make_directory.py' --records " +
                                std::to_string(records) + " --match-prefix 534 --match-fraction 0.1 --output '" +
                                (dir / "zem.dat.part").string() + "'";
    if (std::system(command.c_str()) != 0) fail("cannot make the benchmark directory: " + command);
    // The script writes under another name and the rename comes last, so an interrupted run leaves
    // no zem.dat that the check above would take for a finished one.
    fs::rename(dir / "zem.dat.part", dir / "zem.dat");
  }
  return dir;
}

const fs::path& large_directory() {
  // Looked up or generated on the first call only; later calls get the same object, so the
  // reference stays valid while the program runs. If the lookup throws, the next call tries again.
  static const fs::path folder = [] {
    if (const char* given = std::getenv("ZEM_BENCH_DIRECTORY")) {
      const fs::path dir = fs::absolute(given);
      if (!fs::exists(dir / "zem.dat")) fail("ZEM_BENCH_DIRECTORY: no zem.dat in " + dir.string());
      return dir;
    }
    return generated_directory(1'000'000);
  }();
  return folder;
}

fs::path sample_directory() { return fs::path(ZEM_SOURCE_DIR) / "data"; }

// Starts from the processors this process is allowed to use, so an outer restriction is respected.
// With 0 to 7 usable, the entries are {7}, {6, 7} and the empty list for all; with a single one
// the "2 cores" entry is left out, so callers must go by the size of the result.
std::vector<Cores> core_counts() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) fail(std::string("sched_getaffinity: ") + std::strerror(errno));
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) usable.push_back(cpu);
  }
  const std::size_t n = usable.size();
  if (n < 2) return {{"1 core", {usable[0]}}, {"all cores", {}}};
  return {{"1 core", {usable[n - 1]}}, {"2 cores", {usable[n - 2], usable[n - 1]}}, {"all cores", {}}};
}

WriteCount operator-(const WriteCount& a, const WriteCount& b) { return {a.calls - b.calls, a.bytes - b.bytes}; }

Run run_program(const Command& given, const fs::path& input, const fs::path& output) {
  Command command = given;
  // Resolved before the child changes its directory, and before the clock starts, so the search of
  // PATH is not timed.
  command.argv[0] = program_path(command.argv[0]);
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("cannot open " + input.string() + ": " + std::strerror(errno));
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail("cannot open " + output.string() + ": " + std::strerror(errno));
  int report[2];
  make_report_pipe(report);

  Run run;
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  // The copies dup2 makes do not close on exec, so the program keeps them as its standard input
  // and output while the originals vanish.
  if (pid == 0) {
    ::close(report[0]);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    start_child(command, {}, report[1]);
  }
  ::close(report[1]);
  ::close(in);
  ::close(out);
  check_started(report[0], pid);
  wait_for_end(pid);
  // The clock is read before the counts are fetched and the child is reaped, so that bookkeeping
  // stays out of the time.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.writes = read_write_count(pid);
  rusage usage{};
  run.exit_status = reap(pid, &usage);
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.peak_rss_kb = usage.ru_maxrss;
  return run;
}

Run run_checked(const Command& command, const fs::path& input, const fs::path& output, int expected_status) {
  const Run run = run_program(command, input, output);
  if (run.exit_status != expected_status) {
    fail(command_text(command) + " (in " + command.dir.string() + ", input " + input.string() + ") exited with " +
         std::to_string(run.exit_status) + ", not " + std::to_string(expected_status));
  }
  return run;
}

PtyProgram::PtyProgram(Command command, int rows) : name_(command.argv.at(0)) {
  command.argv[0] = program_path(command.argv[0]);
  int report[2];
  make_report_pipe(report);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  // The child gets the slave side as its controlling terminal and as standard input, output and
  // error; the parent keeps only master_.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) fail(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    ::close(report[0]);
    start_child(command, {"TERM=xterm-256color", "COLORTERM=truecolor"}, report[1]);
  }
  ::close(report[1]);
  check_started(report[0], pid_);
}

PtyProgram::~PtyProgram() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
}

void PtyProgram::send(std::string_view keys) {
  // A terminal may accept only part of the keys at once, so the rest is sent in further rounds.
  while (!keys.empty()) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot type to " + name_ + ": " + std::strerror(errno));
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtyProgram::read_some(Clock::time_point deadline) {
  if (ended_) return false;
  for (;;) {
    // Rounded up because poll counts whole milliseconds: with 0.4 ms left, rounding down would
    // give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) fail(std::string("poll: ") + std::strerror(errno));
    if (polled == 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // EIO: every slave descriptor is closed
      ended_ = true;
      return false;
    }
    // One chunk feeds each consumer separately: the totals, the kept copy, the text still to be
    // searched and the tail for messages. Trimming one of them does not affect the others.
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    bytes_read_ += got.size();
    lines_read_ += static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
    if (keeping_) kept_.append(got);
    unmatched_.append(got);
    if (unmatched_.size() > (1 << 16)) unmatched_.erase(0, unmatched_.size() - 4096);  // texts sought are short
    recent_.append(got);
    // Trimmed only now and then, to spare an erase for each chunk; the 400 bytes left cover the
    // 300 that describe shows.
    if (recent_.size() > 4096) recent_.erase(0, recent_.size() - 400);
    return true;
  }
}

std::string PtyProgram::describe() const {
  const std::size_t keep = std::min<std::size_t>(recent_.size(), 300);
  return "; its last output: \"" + printable(std::string_view(recent_).substr(recent_.size() - keep)) + "\"";
}

// Consumes the output up to and including the match, so the next call searches only what follows.
// Without a match it keeps one byte less than the text is long, in case the text is split between
// two reads: seeking "ENTER" in 12 bytes drops 8 and keeps 4. Each read may wait for
// silence_limit, but all together no longer than run_limit.
void PtyProgram::read_until(std::string_view text) {
  const Clock::time_point limit = Clock::now() + run_limit;
  for (;;) {
    if (const std::size_t at = unmatched_.find(text); at != std::string::npos) {
      unmatched_.erase(0, at + text.size());
      return;
    }
    // Keep only what could begin the text.
    if (unmatched_.size() >= text.size()) unmatched_.erase(0, unmatched_.size() - text.size() + 1);
    if (!read_some(std::min(Clock::now() + silence_limit, limit))) {
      fail(name_ + (ended_ ? " ended" : " stopped writing") + " before \"" + std::string(text) + "\" appeared" +
           describe());
    }
  }
}

void PtyProgram::read_until_quiet(std::chrono::milliseconds quiet, bool expect_output) {
  const Clock::time_point limit = Clock::now() + run_limit;
  if (expect_output && !read_some(std::min(Clock::now() + silence_limit, limit))) {
    fail(name_ + " wrote nothing" + describe());
  }
  // Each chunk that arrives starts the quiet period anew. The loop also stops at the limit or at
  // the end of the output, which the two checks below tell apart from real quiet. What is read
  // here stays in unmatched_, where a later read_until can still find it.
  while (read_some(std::min(Clock::now() + quiet, limit))) {
  }
  if (Clock::now() >= limit) fail(name_ + " never stopped writing" + describe());
  if (ended_) fail(name_ + " ended while it should wait for a key" + describe());
}

int PtyProgram::wait_for_exit() {
  const Clock::time_point limit = Clock::now() + run_limit;
  while (!ended_) {
    // read_some returns false both for silence and for the end of the output; only silence is an
    // error here. Reading on to the end also keeps the program from blocking on a full terminal
    // buffer.
    if (!read_some(std::min(Clock::now() + silence_limit, limit)) && !ended_) fail(name_ + " did not end" + describe());
  }
  return reap_ended();
}

void PtyProgram::kill_now() {
  // Once reaped, the process number may belong to another process, which must not be killed.
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  reap_ended();
}

// The counts are taken while the process is still a zombie. Setting reaped_ makes writes() answer
// from final_writes_ and keeps kill_now and the destructor from signalling the process again.
int PtyProgram::reap_ended() {
  wait_for_end(pid_);
  final_writes_ = read_write_count(pid_);
  reaped_ = true;
  rusage usage{};
  const int status = reap(pid_, &usage);
  cpu_seconds_ = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  return status;
}

double PtyProgram::cpu_seconds() const {
  if (!reaped_) fail(name_ + " has not ended: no CPU time yet");
  return cpu_seconds_;
}

void PtyProgram::keep_output() { keeping_ = true; }

std::string PtyProgram::take_kept_output() {
  keeping_ = false;
  return std::exchange(kept_, {});
}

WriteCount PtyProgram::writes() const { return reaped_ ? final_writes_ : read_write_count(pid_); }

// Only an excess of written bytes is a failure, since the terminal may add some of its own: with
// newline translation, 100 bytes holding 3 newlines arrive as 103. The output must have been read
// up to this point, because bytes still waiting in the terminal would look like bytes written
// elsewhere.
void PtyProgram::check_all_written_to_terminal(const WriteCount& before, std::size_t bytes_before) const {
  const long written = (writes() - before).bytes;
  const std::size_t received = bytes_read_ - bytes_before;
  if (written > static_cast<long>(received)) {
    fail(name_ + " wrote " + std::to_string(written) + " bytes, its terminal received " + std::to_string(received) +
         ": it also writes elsewhere, so its write calls cannot be counted");
  }
}

// Takes a copy because it sorts. For an even count the median is the mean of the middle two: 4, 1,
// 3, 2 gives a minimum of 1 and a median of 2.5; for nine values it is the fifth smallest.
Stats stats(std::vector<double> values) {
  if (values.empty()) fail("no measurements");
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {values.front(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2};
}

void print_header() { print_row("figure", "zem", "peer", "ratio", "target"); }

// The widths are minimums: a longer figure pushes its row to the right and is not cut. Flushing
// makes each row appear at once even when the output is a pipe or a file.
void print_row(const std::string& figure, const std::string& zem, const std::string& peer, const std::string& ratio,
               const std::string& target) {
  std::printf("%-72s %12s %12s %7s  %s\n", figure.c_str(), zem.c_str(), peer.c_str(), ratio.c_str(), target.c_str());
  std::fflush(stdout);
}

void print_time_rows(const std::string& what, const std::string& peer, const Stats& zem, const Stats& peer_times,
                     const std::string& target) {
  print_row(what + "time, median (" + peer + ")", milliseconds(zem.median), milliseconds(peer_times.median),
            ratio(zem.median, peer_times.median), target);
  // The target applies to the median alone, so this row shows a dash.
  print_row(what + "time, min (" + peer + ")", milliseconds(zem.min), milliseconds(peer_times.min),
            ratio(zem.min, peer_times.min), "-");
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  return text;
}

// A comma goes before each digit that has a multiple of three digits left, itself included: in
// 1585162 that is the 5 (six left) and the 1 (three left), giving 1,585,162. The sign is added
// only from -0.5 down, so -0.3 prints as 0.
std::string grouped(double count) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", std::fabs(count));
  const std::string_view d = digits;
  std::string text = count <= -0.5 ? "-" : "";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) text += ',';
    text += d[i];
  }
  return text;
}

std::string megabytes(long kilobytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kilobytes) / 1024);
  return text;
}

// Below 1 means zem needed less than its peer. A peer value of zero gives a dash, since there is
// nothing to divide by.
std::string ratio(double zem, double peer) {
  if (peer <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", zem / peer);
  return text;
}

}  // namespace bench
