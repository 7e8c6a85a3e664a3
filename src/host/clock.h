#pragma once
#include <chrono>

namespace zem::host {

// Sleeps for the given time; keys typed meanwhile stay buffered.
void sleep_for(std::chrono::microseconds duration);

}  // namespace zem::host
