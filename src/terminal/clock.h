#pragma once
#include <chrono>

namespace zem::host {

// Sleeps for the given time; keys typed meanwhile stay buffered.
void sleep_for(std::chrono::microseconds duration);

// Async-signal-safe: the monotonic clock in milliseconds, for the bounds of
// writes that must not wait long.
long long monotonic_milliseconds();

}  // namespace zem::host
