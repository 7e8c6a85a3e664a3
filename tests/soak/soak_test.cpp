// The bounded soak: seeded random runs of zem, split into shards that ctest
// runs side by side; and the output check the soak relies on.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "soak/soak.h"
#include "support/screen_fixture.h"

namespace zem::soak {
namespace {

// One row of the table below: `foreign` says whether foreign_control must report something in
// `output`, and `utf8` picks which text rules apply. A view built from a plain literal ends at its
// first NUL, which is why the NUL row gives its length, 3.
struct Expectation {
  std::string_view name;
  std::string_view output;
  bool utf8;
  bool foreign;
};

// The check must pass everything the presenter and the terminal restore
// write, and catch what a record's bytes could do to a terminal.
TEST(ForeignControl, PassesThePresentersOwnAndCatchesTheRest) {
  // Some literals are split after an escape because a hex escape takes in every hex digit that
  // follows: joined, ESC and "c" would read as the single value 1bc.
  const Expectation cases[] = {
      {"repaint", "\x1b[0m\x1b[H\x1b[2J\x1b[?25l\x1b[?7l", true, false},
      {"moves and colours", "\x1b[12;40H\x1b[0;5;38;2;85;255;255;48;2;0;0;170mab\x1b[3C\x1b[D\x1b[25m\r\n", true,
       false},
      {"region scroll", "\x1b[2;47r\x1b[47H\n\n\x1b[r", true, false},
      {"cursor shapes", "\x1bP$q q\x1b\\\x1b[c\x1b[2 q\x1b[4 q\x1b[0 q\x1b[?25h", true, false},
      {"resize request", "\x1b[8;50;120t", true, false},
      {"restore after a cut sequence", "\x1b[38;2;1\x1b[r\x1b[0m\x1b[?7h", true, false},
      {"restore after a sequence cut at its ESC", "ab\x1b\x1b[r\x1b[0m", true, false},
      {"CAN", "\x1b[38;2;1\x18\x1b[r", true, true},
      {"another control string", "\x1bP+q436f\x1b\\", true, true},
      {"glyphs and bell", "\xe2\x86\x90\xe2\x99\xaa\xc3\x87\x07", true, false},
      {"latin bytes", "\xa0\xe9\xff", false, false},
      {"output cut mid-sequence", "ab\x1b[12;", true, false},
      {"title", "\x1b]0;title\x07", true, true},
      {"full reset",
       "\x1b"
       "c",
       true, true},
      {"alternate screen", "\x1b[?1049h", true, true},
      {"cursor report query", "\x1b[6n", true, true},
      {"erase line", "\x1b[2K", true, true},
      {"rows below the grid erased at the end", "\x1b[r\x1b[0m\x1b[26H\x1b[J", true, false},
      {"scrolled-in row erased on a wide terminal", "\x1b[0m\r\n\x1b[0;38;2;0;0;0;48;2;0;0;170m\x1b[80X", true, false},
      {"screen pushed into the scrollback", "\x1b[r\x1b[24H\n\n\n", true, false},
      {"erase above", "\x1b[1J", true, true},
      {"erase characters without a count", "\x1b[X", true, true},
      {"size given back", "\x1b[8;30;100t", true, false},
      {"other window operation", "\x1b[9;1t", true, true},
      {"shift out", "\x0e", true, true},
      {"backspace", "\x08", true, true},
      {"NUL", std::string_view("a\0b", 3), true, true},
      {"8-bit CSI",
       "\x9b"
       "2J",
       false, true},
      {"C1 as UTF-8",
       "\xc2\x9b"
       "2J",
       true, true},
      {"broken UTF-8", "\xff\xfe", true, true},
      {"character set", "\x1b(0", true, true},
      {"control inside a CSI", "\x1b[1\n2H", true, true},
  };
  // Only whether something was reported is compared, not its wording; the wording goes into the
  // failure message, empty when nothing was found.
  for (const Expectation& c : cases) {
    EXPECT_EQ(foreign_control(c.output, c.utf8).has_value(), c.foreign)
        << c.name << ": " << foreign_control(c.output, c.utf8).value_or("");
  }
}

// The later setting of a mode wins, so 25 ends as 'h' after its earlier 'l', while 7 keeps its own
// 'l'. Setting 2004 must not count as setting 25.
TEST(ForeignControl, LastPrivateModeSetting) {
  EXPECT_EQ(last_private_mode("\x1b[?25l\x1b[?7l\x1b[?25h", "25"), 'h');
  EXPECT_EQ(last_private_mode("\x1b[?25l\x1b[?7l\x1b[?25h", "7"), 'l');
  EXPECT_EQ(last_private_mode("\x1b[?2004h", "25"), std::nullopt);
}

// What a failure's rerun hint relies on.
TEST(Plans, TheSameSeedGivesTheSameRun) {
  for (std::uint64_t seed : {1u, 2u, 77u}) {
    RunPlan a = plan_run(seed, Weight::light), b = plan_run(seed, Weight::light);
    EXPECT_EQ(a.describe(), b.describe());
    EXPECT_EQ(a.directory_file, b.directory_file);
    // Stops the test on a mismatch, since the loop below indexes both plans by the length of the
    // first.
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t i = 0; i < a.steps.size(); ++i) EXPECT_EQ(a.steps[i].bytes, b.steps[i].bytes);
  }
}

#ifndef SOAK_RUNS_PER_SHARD
#define SOAK_RUNS_PER_SHARD 10
#endif
#ifndef SOAK_WEIGHT
// Must be the bare name of a Weight enumerator, full or light, as it is pasted after `Weight::`
// below.
#define SOAK_WEIGHT full
#endif
constexpr long runs_per_shard = SOAK_RUNS_PER_SHARD;
constexpr Weight weight = Weight::SOAK_WEIGHT;
// With the default of 10 runs a shard, the suite covers 80 consecutive seeds.
constexpr int shards = 8;
// Most of a run is waiting (the program's pauses, the keys' gaps): a few
// at once keep the cores busy.
constexpr int threads_per_shard = 4;

// The parameter is the shard's index, from which the test works out its own range of seeds.
class Soak : public testing::ScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(Soak, RunsEndCleanly) {
  SoakSettings settings;
  settings.binary = program();
  settings.weight = weight;
  settings.rerun_hint = [binary = program()](std::uint64_t seed) {
    // The weight is an input to the plan as well as the seed, so a light run has to be repeated
    // with --light to get the same keys and files.
    return std::string("scripts/soak.sh ") + (weight == Weight::light ? "--light " : "") + "--binary " + binary +
           " --seed " + std::to_string(seed) + " --runs 1";
  };
  // Gives the shards adjoining ranges that don't overlap: with 10 runs each, shard 3 takes
  // test_seed() + 30 to + 39.
  std::uint64_t first = test_seed() + static_cast<std::uint64_t>(GetParam()) * runs_per_shard;
  long keys = 0, bytes_read = 0;
  // The totals need no lock because run_seeds hands over results one at a time, in finishing order
  // rather than seed order.
  run_seeds(first, runs_per_shard, threads_per_shard, settings, [&](const RunResult& result) {
    keys += result.keys;
    bytes_read += result.bytes_read;
    std::cout << "seed " << result.seed << (result.passed ? " passed: " : " FAILED: ") << result.keys << " keys, "
              << result.bytes_read << " bytes read\n";
    // A failed seed doesn't end the test, so the remaining results are still counted and printed.
    EXPECT_TRUE(result.passed) << result.failure;
  });
  std::cout << "seeds " << first << ".." << first + runs_per_shard - 1 << ": " << keys << " keys sent, " << bytes_read
            << " bytes read\n";
}

// The end of the range is exclusive, giving indices 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, Soak, ::testing::Range(0, shards));

}  // namespace
}  // namespace zem::soak
