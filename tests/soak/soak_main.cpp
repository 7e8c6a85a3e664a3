// The long soak: many seeded random runs of zem in pseudo-terminals, side by
// side, with a summary at the end. Exits 1 when any run failed.
//
//   zem_soak --binary build-sanitize/zem [--runs 10000] [--seed N] [--jobs J]
//            [--bound-seconds S] [--keep-failures DIR] [--light] [--quiet]
//
// Run i uses the seed N+i; a failure prints its seed, and --seed that
// --runs 1 repeats that run alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "soak/soak.h"

namespace {

// Exits with 2, so a caller can tell a bad command line from failed runs, which end in 1.
[[noreturn]] void usage() {
  std::cerr << "usage: zem_soak --binary PATH [--runs N] [--seed N] [--jobs N] [--bound-seconds N] [--keep-failures "
               "DIR] [--light] [--quiet]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zem::soak;
  std::string binary;
  long runs = 10'000;
  // Without --seed each soak starts somewhere new; the chosen seed is printed before the first
  // run, so the soak can still be repeated.
  std::uint64_t seed = std::random_device{}();
  // hardware_concurrency may return 0 when the count is unknown; the clamp to at least 1 after
  // parsing covers that as well as a --jobs of 0 or less.
  int jobs = static_cast<int>(std::thread::hardware_concurrency());
  long bound_seconds = 30;
  bool quiet = false;
  bool light = false;
  std::string settings_keep;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the option's argument and moves i past it, so the loop doesn't read it as an option:
    // with "--runs 5" at i = 1, it returns "5" and leaves i at 2. An option that ends the line has
    // no argument and goes to usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    // stol, stoull and stoi throw on text that doesn't start with a number and on values out of
    // range; both end in usage.
    try {
      if (arg == "--binary") {
        binary = value();
      } else if (arg == "--runs") {
        runs = std::stol(value());
      } else if (arg == "--seed") {
        seed = std::stoull(value());
      } else if (arg == "--jobs") {
        jobs = std::stoi(value());
      } else if (arg == "--bound-seconds") {
        bound_seconds = std::stol(value());
      } else if (arg == "--keep-failures") {
        settings_keep = value();
      } else if (arg == "--light") {
        light = true;
      } else if (arg == "--quiet") {
        quiet = true;
      } else {
        usage();
      }
    } catch (const std::exception&) {
      usage();
    }
  }
  if (binary.empty()) usage();
  // Each run starts in a folder of its own.
  binary = std::filesystem::absolute(binary).string();
  jobs = std::max(jobs, 1);

  SoakSettings settings;
  settings.binary = binary;
  settings.bound = std::chrono::seconds(bound_seconds);
  settings.keep_failures = settings_keep;
  settings.weight = light ? Weight::light : Weight::full;
  // The hint repeats --light because the plan depends on the weight as well as the seed. Binary
  // and light are captured by value, so the function owns what it needs.
  settings.rerun_hint = [binary, light](std::uint64_t run_seed) {
    return std::string("scripts/soak.sh ") + (light ? "--light " : "") + "--binary " + binary + " --seed " +
           std::to_string(run_seed) + " --runs 1";
  };

  std::cout << "soak: " << runs << " runs from seed " << seed << " on " << jobs << " jobs against " << binary
            << std::endl;
  auto start = std::chrono::steady_clock::now();
  long done = 0, failed = 0, keys = 0, bytes_sent = 0, bytes_read = 0;
  // The totals need no lock, since run_seeds reports one result at a time.
  run_seeds(seed, runs, jobs, settings, [&](const RunResult& result) {
    ++done;
    keys += result.keys;
    bytes_sent += result.bytes_sent;
    bytes_read += result.bytes_read;
    // The plan is built again from seed and weight, which give the same one that ran. CPU time is
    // in microseconds, and the division drops the fraction: 1999 shows as 1 ms.
    if (std::getenv("ZEM_SOAK_TRACE") != nullptr) {
      std::cout << "seed " << result.seed << ": " << result.cpu_time.count() / 1000 << " ms cpu, " << result.keys
                << " keys, " << result.bytes_read << " bytes read; "
                << plan_run(result.seed, settings.weight).describe() << std::endl;
    }
    if (!result.passed) {
      ++failed;
      std::cout << result.failure << std::endl;
    }
    if (!quiet && done % 250 == 0) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << "  " << done << " runs, " << failed << " failed, " << static_cast<long>(seconds) << " s"
                << std::endl;
    }
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // RUSAGE_CHILDREN counts only children that have ended and been waited for, so this has to
  // follow run_seeds.
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  // User plus system time in seconds: 2 s and 300000 us user with 1 s and 400000 us system give
  // 3.7. Summed over parallel jobs, it can exceed the elapsed seconds.
  auto cpu = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  std::printf(
      "runs %ld, failed %ld, keys sent %ld (%ld bytes), bytes read %ld, seconds %.1f (cpu: zem %.1f s, soak %.1f s)\n",
      done, failed, keys, bytes_sent, bytes_read, seconds, cpu(children), cpu(self));
  return failed == 0 ? 0 : 1;
}
