/*
 * Finds how much address space a program needs, then reruns it at finely spaced limits below that.
 * A coarse search in batches fixes the two ends of the range, and a second pass covers it step by
 * step. Both passes go through run_all(), whose worker threads each drive a ScreenSession of their
 * own by way of run_under_limit(). The resulting LimitedRun records are plain data that the last
 * functions filter and print, so a failed check can show the limit, the ending and the screen.
 */
#include "harness/memory_limits.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zem::harness {

namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;
// Where the coarse look for the two ends starts and gives up, and its step.
constexpr std::size_t lowest_tried = 1 * mib;
constexpr std::size_t highest_tried = 256 * mib;
constexpr std::size_t coarse_step = 256 * kib;
// Runs at a time: most of a run is waiting (for the closing prompt's pause).
constexpr unsigned parallel_runs = 8;

// Each limit's run, side by side.
std::vector<LimitedRun> run_all(const SessionOptions& options, const std::vector<std::size_t>& limits,
                                std::string_view keys) {
  std::vector<LimitedRun> runs(limits.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < parallel_runs; ++t) {
    threads.emplace_back([&] {
      // The atomic counter hands each index to one thread, so the writes to runs[i] need no lock
      // and the results keep the order of limits.
      for (std::size_t i = next++; i < limits.size(); i = next++) {
        try {
          runs[i] = run_under_limit(options, limits[i], keys);
        } catch (const std::exception& failure) {
          // An exception leaving a thread function would end the whole test process. The run keeps
          // an empty status instead, so unclean_runs() lists it with the message as its screen.
          runs[i].limit = limits[i];
          runs[i].screen = failure.what();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return runs;
}

// Status 127 is also what the forked child exits with when execve() fails. A run killed by a
// signal, or still going, counts as loaded.
bool loaded(const LimitedRun& run) { return !run.status || run.status->signalled || run.status->code != 127; }

bool went_through(const LimitedRun& run, int full_status) {
  return run.status && !run.status->signalled && run.status->code == full_status;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LimitedRun& run) {
  out << "limit " << run.limit << ": ";
  if (run.status) {
    out << *run.status;
  } else {
    out << "still running";
  }
  if (!run.terminal_as_found) out << ", the terminal not as found";
  return out << "\n" << run.screen;
}

LimitedRun run_under_limit(SessionOptions options, std::size_t limit, std::string_view keys) {
  // The options are a copy, so runs in parallel can each set their own limit.
  options.address_space_limit = limit;
  LimitedRun run;
  run.limit = limit;
  ScreenSession session(options);
  // Typed once the program has taken the terminal (or ended): before, the
  // terminal would turn a Ctrl-C into a SIGINT.
  session.wait_until([&](const VirtualTerminal&) { return session.modes_now() != session.modes_at_start(); },
                     std::chrono::seconds(10));
  session.send(keys);
  run.status = session.press_until_exit();
  const VirtualTerminal& screen = session.screen();
  run.terminal_as_found = session.modes_now() == session.modes_at_start() && screen.autowrap() &&
                          screen.cursor().visible && screen.pen_is_default();
  // The rows that show something.
  std::istringstream rows(screen.dump());
  for (std::string row; std::getline(rows, row);) {
    // The search starts after the row's first bar. With no bar, npos + 1 wraps to 0 and the whole
    // row is searched.
    if (row.find_first_not_of(" |", row.find('|') + 1) != std::string::npos) run.screen += row + "\n";
  }
  return run;
}

std::vector<LimitedRun> runs_over_memory_limits(const SessionOptions& options, std::string_view keys, int full_status,
                                                std::size_t step) {
  // The two ends, roughly: the first limit the program starts under, and the
  // first its run goes through under.
  std::size_t first_loaded = 0;
  std::size_t first_through = 0;
  // A batch covers 8 * 256 KiB = 2 MiB: first 1 to 2.75 MiB, then from 3 MiB on.
  for (std::size_t from = lowest_tried; first_through == 0 && from < highest_tried;
       from += parallel_runs * coarse_step) {
    std::vector<std::size_t> limits;
    for (unsigned i = 0; i < parallel_runs; ++i) limits.push_back(from + i * coarse_step);
    for (const LimitedRun& run : run_all(options, limits, keys)) {
      // Results come in rising order of limit, so the first match is the lowest.
      if (first_loaded == 0 && loaded(run)) first_loaded = run.limit;
      if (first_through == 0 && went_through(run, full_status)) first_through = run.limit;
    }
  }
  if (first_loaded == 0 || first_through == 0)
    throw std::runtime_error("no limit up to " + std::to_string(highest_tried) + " lets the run go through");
  std::vector<std::size_t> limits;
  // Starts one coarse step below the first limit that loaded, as 2.75 MiB for 3 MiB. The max()
  // keeps the unsigned subtraction from going under lowest_tried. The step must be above zero for
  // the loop to end.
  for (std::size_t limit = std::max(first_loaded, lowest_tried + coarse_step) - coarse_step; limit <= first_through;
       limit += step)
    limits.push_back(limit);
  return run_all(options, limits, keys);
}

std::string unclean_runs(const std::vector<LimitedRun>& runs, std::initializer_list<int> allowed) {
  std::ostringstream unclean;
  for (const LimitedRun& run : runs) {
    const bool clean = run.status && !run.status->signalled && run.terminal_as_found &&
                       std::find(allowed.begin(), allowed.end(), run.status->code) != allowed.end();
    if (!clean) unclean << run << "\n";
  }
  return unclean.str();
}

bool some_run_ended_with(const std::vector<LimitedRun>& runs, int status) {
  return std::any_of(runs.begin(), runs.end(), [&](const LimitedRun& run) {
    return run.status && !run.status->signalled && run.status->code == status;
  });
}

}  // namespace zem::harness
