#include "terminal/clock.h"

#include <time.h>

#include <thread>

namespace zem::host {

void sleep_for(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

long long monotonic_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace zem::host
