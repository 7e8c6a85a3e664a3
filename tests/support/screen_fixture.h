#pragma once
// What every screen test of the real program sets up the same way: the
// skip while the program is not built, a temporary folder to run it in, the
// options of a run there, the waits at the search prompt, the quit, and the
// check that an end gave the terminal back as it was found.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/screen_session.h"
#include "support/temp_folder.h"

namespace zem::testing {

// A test of the real program (ZEM_BINARY); skipped at its set-up while the
// program is not built. A fixture that sets up more calls
// ScreenTest::SetUp() first, and starts nothing (a run, a server) while
// IsSkipped().
class ScreenTest : public ::testing::Test {
 protected:
  // `directory_file`, when given, is the zem.dat of the run's folder.
  explicit ScreenTest(std::string_view directory_file = {});
  void SetUp() override;
  // The program under test, once SetUp has passed.
  static std::string program();
  // A run of the program in `dir` with these arguments, on a terminal of
  // `rows` rows (and the harness's defaults for the rest).
  harness::SessionOptions zem(std::vector<std::string> arguments = {}, int rows = 50) const;

  TempFolder dir;  // the run's folder
};

// The search prompt waits for a key: its question on the screen, the cursor
// shown where line entry takes the key (row 6, column 70).
bool at_search_prompt(const harness::VirtualTerminal& vt);
// The cursor is shown at this place.
bool cursor_shown_at(const harness::VirtualTerminal& vt, int row, int column);

// Waits until line entry shows its cursor at this place; a failure with the
// screen when it does not.
void wait_for_cursor(harness::ScreenSession& session, int row, int column);
// Types the key and Enter once the search prompt waits for it (keys typed
// before are not meant for it).
void search(harness::ScreenSession& session, std::string_view key);
// QQQ at the search prompt, and the end with status 0 (within 30 s: the
// quit sequence takes a few).
void quit(harness::ScreenSession& session);

// The terminal as the program found it: its modes, autowrap on, the cursor
// shown and the default pen.
void expect_restored(harness::ScreenSession& session);

// A run of `script` by bash, with the program under test as $0 (and the
// rest of `options`), its standard output and error captured.
struct CapturedRun {
  std::optional<harness::ExitStatus> status;
  std::string output;
  std::string error;
};
CapturedRun run_in_bash(harness::SessionOptions options, const std::string& script);

// A run whose standard output is a full disk (/dev/full): how it ended (none
// when it did not within `timeout`) and what it wrote on standard error.
struct FullDiskRun {
  std::optional<harness::ExitStatus> status;
  std::string error;
};
FullDiskRun run_onto_a_full_disk(harness::SessionOptions options,
                                 std::chrono::milliseconds timeout = harness::ScreenSession::default_timeout);

}  // namespace zem::testing
