/*
 * Pauses the calling thread through the standard library, for at least the time asked.
 */
#include "host/clock.h"

#include <thread>

namespace zem::host {

void sleep_for(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace zem::host
