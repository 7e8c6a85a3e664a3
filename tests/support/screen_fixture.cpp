/*
 * Runs the built program in a harness session and turns what its terminal shows into assertions. A
 * fixture skips while there is no binary, and zem() then gives options that start the program in
 * the test's own temporary folder. The typing helpers wait for the cursor at row 6, column 70
 * before they send, and quit() is built on search(). The two capturing runs override the streams
 * in the options they are given, wait for the end and return what was written.
 */
#include "support/screen_fixture.h"

#include <chrono>
#include <utility>

#include "support/screen_texts.h"

namespace zem::testing {

ScreenTest::ScreenTest(std::string_view directory_file) {
  // An empty view writes no zem.dat at all, not an empty one.
  if (!directory_file.empty()) dir.write("zem.dat", directory_file);
}

void ScreenTest::SetUp() {
  if (!harness::zem_binary()) GTEST_SKIP() << "ZEM_BINARY is not built yet";
}

std::string ScreenTest::program() { return harness::zem_binary().value_or(""); }

harness::SessionOptions ScreenTest::zem(std::vector<std::string> arguments, int rows) const {
  harness::SessionOptions options;
  options.arguments = std::move(arguments);
  options.rows = rows;
  options.directory = dir.path();
  return options;
}

bool at_search_prompt(const harness::VirtualTerminal& vt) {
  return vt.find(search_prompt) && cursor_shown_at(vt, 6, 70);
}

bool cursor_shown_at(const harness::VirtualTerminal& vt, int row, int column) {
  const harness::CursorState cursor = vt.cursor();
  return cursor.visible && cursor.row == row && cursor.column == column;
}

void wait_for_cursor(harness::ScreenSession& session, int row, int column) {
  // A fatal assertion leaves only this function: the caller goes on with the failure recorded.
  ASSERT_TRUE(session.wait_until([&](const harness::VirtualTerminal& vt) { return cursor_shown_at(vt, row, column); }))
      << "no cursor at " << row << "," << column << "\n"
      << session.screen().dump();
}

void search(harness::ScreenSession& session, std::string_view key) {
  wait_for_cursor(session, 6, 70);
  session.send(key);
  session.send("\r");
}

void quit(harness::ScreenSession& session) {
  search(session, "QQQ");
  const auto status = session.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << session.screen().dump();
  EXPECT_EQ(status->code, 0) << *status;
}

void expect_restored(harness::ScreenSession& session) {
  EXPECT_EQ(session.modes_now(), session.modes_at_start());
  const harness::VirtualTerminal& vt = session.screen();
  EXPECT_TRUE(vt.autowrap());
  EXPECT_TRUE(vt.cursor().visible);
  EXPECT_TRUE(vt.pen_is_default());
}

CapturedRun run_in_bash(harness::SessionOptions options, const std::string& script) {
  options.program = "/bin/bash";
  // Bash takes the argument after the script as $0, so a script can start "$0" without the path
  // being quoted into its text.
  options.arguments = {"-c", script, harness::zem_binary().value_or("")};
  options.output = harness::Stream::pipe;
  options.error = harness::Stream::pipe;
  harness::ScreenSession session(options);
  CapturedRun run;
  run.status = session.wait_for_exit();
  run.output = session.captured_output();
  run.error = session.captured_error();
  return run;
}

FullDiskRun run_onto_a_full_disk(harness::SessionOptions options, std::chrono::milliseconds timeout) {
  options.output = harness::Stream::file;
  // Linux fails each write to this device with ENOSPC, so a full disk needs neither a mount nor
  // root.
  options.output_file = "/dev/full";
  options.error = harness::Stream::pipe;
  harness::ScreenSession session(options);
  FullDiskRun run;
  run.status = session.wait_for_exit(timeout);
  run.error = session.captured_error();
  return run;
}

}  // namespace zem::testing
