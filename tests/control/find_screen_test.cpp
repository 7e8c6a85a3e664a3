// zem --find as a script meets it: the matching records on standard output,
// one a line, and grep's exit status, with the terminal left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/find_records.h"
#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using harness::Stream;

// The second record holds a comma and double quotes, to make CSV quoting necessary. The fourth
// line is empty but still a record, and the last has its city in lower case. Lines are padded with
// blanks and end in CR LF, neither of which may reach the output.
const std::string records =
    "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK   \r\n"
    "535  DMS1    \"A, B\" OFFICE      2 QUARRY LANE                   BOULDER     \r\n"
    "634  5ESS    THIRD OFFICE       3 MAIN ST                       BOUNDWICK   \r\n"
    "\r\n"
    "735  1AES    LAST OFFICE        4 MAIN ST                       northwick   \r\n";
// The expected forms of the records above: trailing blanks and the carriage return gone, blanks
// between fields kept, one newline at the end.
const std::string first = "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK\n";
const std::string second = "535  DMS1    \"A, B\" OFFICE      2 QUARRY LANE                   BOULDER\n";
const std::string third = "634  5ESS    THIRD OFFICE       3 MAIN ST                       BOUNDWICK\n";
const std::string last = "735  1AES    LAST OFFICE        4 MAIN ST                       northwick\n";

struct FindRequests : testing::ScreenTest {
  // googletest builds a new fixture for each test, so each one starts from the same five records.
  FindRequests() : ScreenTest(records) {}
  // zem with these arguments in the folder, its output and error captured.
  harness::PipedRun run(const std::vector<std::string>& arguments) { return harness::run_piped(zem(arguments)); }
};

// Status 0 goes with at least one record and 1 with none. Finding the empty record counts as a
// find: its output is a bare newline and its status 0.
TEST_F(FindRequests, PrintTheRecordsTheSearchPromptWouldListAndExitAsGrepDoes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int status;
  };
  // With --csv the header is expected even when no record matches. In the 535 row the office is
  // quoted for its comma and its own quotes are doubled, so "A, B" OFFICE becomes """A, B""
  // OFFICE".
  const std::string header(csv_header());
  const Case cases[] = {
      {{"--find", "534"}, first, 0},
      {{"--find", "53X"}, first + second, 0},
      {{"--find", "XX4"}, first + third, 0},
      {{"--find", "5XX"}, first + second, 0},
      {{"--find", "bou"}, second + third, 0},  // the city, in any letter case
      {{"--find", "nor"}, first, 0},           // a city field in lower case is never found
      {{"--find", "ESS", "--switch", "5ESS"}, first + third, 0},
      {{"--switch", "1AES", "--find", "ESS"}, last, 0},
      {{"--find", "ESS", "--switch", "5ess"}, "", 1},  // the switch type as stored
      {{"--find", "ess"}, "", 1},                      // a city key
      {{"--find", "999"}, "", 1},
      {{"--find", ""}, "\n", 0},  // the empty record
      {{"--find", "535", "--csv"}, header + "535,DMS1,\"\"\"A, B\"\" OFFICE\",2 QUARRY LANE,BOULDER\n", 0},
      {{"--csv", "--find", "ESS", "--switch", "5ESS"},
       header + "534,5ESS,FIRST OFFICE,1 QUARRY LANE,NORTHWICK\n634,5ESS,THIRD OFFICE,3 MAIN ST,BOUNDWICK\n",
       0},
      {{"--find", "999", "--csv"}, header, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const harness::PipedRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    // A search that finds nothing is silent here; only its status tells it from a find.
    EXPECT_EQ(result.error, "");
  }
}

// Each place tried gets a line of its own: two when ZEM_DAT is unset, one when it is set, because
// a set variable rules out the other places.
TEST_F(FindRequests, AFileThatCannotBeReadEndsWithItsErrorNumberAndOneLineForEachPlaceTried) {
  testing::TempFolder empty;
  SessionOptions options{.arguments = {"--find", "534"}, .directory = empty.path()};
  // The messages are expected to name the folder with symbolic links resolved. A temporary folder
  // can be reached through such a link, and the text of empty.path() would then differ.
  const std::string here = std::filesystem::canonical(empty.path()).string();
  struct Case {
    // No value means that the variable is unset, which is not the same as set to an empty string.
    std::optional<std::string> zem_dat;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, 53,
       "zem: ./zem.dat in " + here + ": no such file (set ZEM_DAT to the directory file's path)\n" +
           "zem: " + std::string(harness::no_user_data) + "/zem/zem.dat: a folder on the way is missing\n"},
      {here + "/no/zem.dat", 76, "zem: ZEM_DAT=" + here + "/no/zem.dat: a folder on the way is missing\n"},
      {here, 75, "zem: ZEM_DAT=" + here + ": a folder, not a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zem_dat.value_or("(unset)"));
    // The whole list is replaced, so no case inherits the ZEM_DAT of the one before.
    options.environment = {{"ZEM_DAT", c.zem_dat}};
    const harness::PipedRun result = harness::run_piped(options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, c.error);
  }
}

// A script cannot be asked for the switch type as the prompt does, so its absence is an error.
// Status 2 keeps it apart from 1, a search that found nothing.
TEST_F(FindRequests, ArgumentsThatMakeNoRequestAreStatusTwoAndSayWhy) {
  const harness::PipedRun result = run({"--find", "ESS"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error,
            "zem: --find ESS needs --switch TYPE, the switch type to search for\nTry 'zem --help' for more.\n");
}

TEST_F(FindRequests, OnATerminalPrintPlainLinesAndLeaveItsModesAlone) {
  ScreenSession session(zem({"--find", "53X"}));
  const auto status = session.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << *status;
  // Without an escape byte the output can hold no colour or cursor sequence.
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << session.output();
  EXPECT_EQ(session.modes_at_start(), session.modes_now());
  // The final newline is cut off, since a screen row holds no such character.
  EXPECT_TRUE(session.screen().find(first.substr(0, first.size() - 1))) << session.screen().dump();
  EXPECT_TRUE(session.screen().find(second.substr(0, second.size() - 1))) << session.screen().dump();
}

TEST_F(FindRequests, AnOutputThatCannotBeWrittenIsErrorTwentyFive) {
  const testing::FullDiskRun run = testing::run_onto_a_full_disk(zem({"--find", "53X"}));
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->code, 25) << *run.status;
  EXPECT_EQ(run.error, "zem: standard output: no space left on device\n");
}

TEST_F(FindRequests, AReaderThatTakesOnlyTheFirstLineIsNoFailure) {
  // Two records match 53X, so a second line is left that head does not take. The quotes around $0
  // keep a program path with blanks in one word.
  const testing::CapturedRun run = testing::run_in_bash(zem(), "\"$0\" --find 53X | head -1");
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->code, 0) << *run.status;
  EXPECT_EQ(run.output, first);
  EXPECT_EQ(run.error, "");
}

}  // namespace
}  // namespace zem
