#pragma once
#include <chrono>

namespace zem::host {

// Pauses for the given time in the program's one wait (host/signals.h):
// keys typed meanwhile stay buffered, and a signal is taken as it comes.
void sleep_for(std::chrono::microseconds duration);

}  // namespace zem::host
