#include "terminal/clock.h"

#include "terminal/signals.h"

namespace zem::host {

void sleep_for(std::chrono::microseconds duration) {
  const WaitClock::time_point until = WaitClock::now() + duration;
  // A resize or a continue does not cut the pause short: the screen is drawn
  // afresh at the next operation.
  while (wait_for({}, until) != Woken::timed_out) {
  }
}

}  // namespace zem::host
