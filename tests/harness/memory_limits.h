#pragma once
// The real program under address-space limits (RLIMIT_AS) stepped finely
// from where it cannot even be loaded to where its run goes through, so
// that each allocation of the run fails in one of them: every such run must
// end by a status the tests allow, with the terminal as it was found.
//
//   const auto runs = harness::runs_over_memory_limits(options, "534\r", 75);
//   EXPECT_EQ(harness::unclean_runs(runs, {127, 7, 75}), "");
//   EXPECT_TRUE(harness::some_run_ended_with(runs, 7));
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/screen_session.h"

namespace zem::harness {

struct LimitedRun {
  std::size_t limit = 0;
  std::optional<ExitStatus> status;  // nothing: still running after the time allowed
  // The terminal's modes, autowrap, cursor and colours as at the start.
  bool terminal_as_found = false;
  std::string screen;  // the rows of the last screen that show something, for a failure's message
  bool ended() const { return status.has_value(); }
};
std::ostream& operator<<(std::ostream& out, const LimitedRun& run);

// Runs `options` once under `limit`: `keys` typed once the program has taken
// the terminal (they wait there until the program reads them), then a space
// pressed until the program ends, to answer a closing prompt.
LimitedRun run_under_limit(SessionOptions options, std::size_t limit, std::string_view keys);

// The runs under every limit `step` apart from a little below the lowest one
// the program starts under (below it the loader fails, status 127) to the
// lowest one whose run ends with `full_status` (the run with all the memory
// it wants), several at a time.
std::vector<LimitedRun> runs_over_memory_limits(const SessionOptions& options, std::string_view keys, int full_status,
                                                std::size_t step = 16 * 1024);

// The runs that did not end by exiting with one of the `allowed` statuses
// with the terminal as found (a crash, an abort, a run that hangs), each
// with its screen; "" when there are none.
std::string unclean_runs(const std::vector<LimitedRun>& runs, std::initializer_list<int> allowed);
// Whether a run exited with `status`.
bool some_run_ended_with(const std::vector<LimitedRun>& runs, int status);

}  // namespace zem::harness
