#pragma once
// Seeded random runs of the real program in a pseudo-terminal: hostile
// directory files, random keys, pastes, malformed escape sequences and window
// resizes, each run ended through QQQ, the break key or a hang-up. A run
// passes when the program ends in time, by itself, without a sanitizer
// report, leaves the terminal's modes as it found them, and never writes a
// control sequence of its own presenter's repertoire.
//
// The same seed gives the same run (the same plan of keys and files); only
// the timing of the program against the keys may differ.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::soak {

using namespace std::chrono_literals;

// A small fast generator whose sequence is the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed);
  std::uint64_t next();
  // 0 .. bound-1 (bound > 0).
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  int between(int low, int high) { return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1))); }
  // True with the chance percent / 100.
  bool percent(int chance) { return static_cast<int>(below(100)) < chance; }
  template <typename Container>
  const auto& pick(const Container& items) {
    return items[static_cast<std::size_t>(below(std::size(items)))];
  }

 private:
  std::uint64_t state_[4];
};

// How much one run does. Light runs keep a bounded soak quick on a
// sanitizer build, where every screen update costs ten times as much: fewer
// keys, shorter pastes (still longer than a line), smaller large files.
enum class Weight { full, light };

enum class Ending {
  quit,       // QQQ at the search prompt
  break_key,  // Ctrl-C at a prompt, then the closing prompt's key
  hang_up,    // the pty's master closed under the program
  signal,     // a signal from outside (SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV)
};

struct Step {
  // stop: SIGTSTP, then SIGCONT after the milliseconds (a soak run has no
  // shell to stop it for, so the program gives its terminal back and takes it again).
  // stall: the terminal reads nothing for the milliseconds (a frozen window).
  enum class Kind { keys, pause, resize, stop, stall } kind = Kind::keys;
  std::string bytes;          // keys: what the terminal sends
  int milliseconds = 0;       // pause, stop, stall; for keys, the gap after them
  int rows = 0, columns = 0;  // resize
};

struct RunPlan {
  std::uint64_t seed = 0;
  Weight weight = Weight::full;
  std::vector<std::string> arguments;
  int rows = 50, columns = 80;
  bool honour_resize_requests = false;
  std::string term, colorterm, lang;
  std::optional<std::string> printer;  // ZEM_LPT1; nothing: unset
  std::string file_kind;
  std::optional<std::string> directory_file;  // zem.dat; nothing: no file
  std::vector<Step> steps;
  Ending ending = Ending::quit;
  int signal = 0;        // for Ending::signal
  int signal_delay = 0;  // ms after the last key

  // Whether the program sees a UTF-8 locale.
  bool utf8() const;
  // One line for failure messages.
  std::string describe() const;
};

RunPlan plan_run(std::uint64_t seed, Weight weight = Weight::full);

// The seed the test runs start from: ZEM_SOAK_SEED when set, else a fixed one.
std::uint64_t test_seed();

// The kinds of hostile directory file plan_run picks from, for tests that
// want one of their own.
std::vector<std::string> directory_file_kinds();
std::optional<std::string> directory_file(const std::string& kind, Random& random, Weight weight = Weight::full);

struct SoakSettings {
  std::string binary;  // the program under test
  Weight weight = Weight::full;
  // How long a run may take once its input has ended: bound, and per byte
  // of input on top, for the keys still waiting to be handled (a sanitizer
  // build takes milliseconds a key, several screen updates each).
  std::chrono::milliseconds bound = 30s;
  std::chrono::microseconds bound_per_byte = 2ms;
  // Printed after a failure: how to run that one seed again.
  std::function<std::string(std::uint64_t seed)> rerun_hint;
  // When set, a failed run leaves here, in a folder named after its seed,
  // its zem.dat, the keys sent (keys.bin), the output (output.bin) and
  // standard error.
  std::string keep_failures;
};

struct RunResult {
  std::uint64_t seed = 0;
  bool passed = false;
  std::string failure;  // every fault found, the plan, the seed and how to rerun it
  long keys = 0;        // key presses and pastes sent
  long bytes_sent = 0;
  long bytes_read = 0;                   // bytes the program wrote to the terminal
  std::chrono::microseconds cpu_time{};  // the program's
};

RunResult execute(const RunPlan& plan, const SoakSettings& settings);

// Runs the seeds first .. first+count-1 on jobs threads at once; report gets
// every result, one at a time, in the order the runs finish.
void run_seeds(std::uint64_t first, long count, int jobs, const SoakSettings& settings,
               const std::function<void(const RunResult&)>& report);

// The first thing in a terminal output stream that the program's presenter
// never writes, described with its position; nothing when all is its own.
// Allowed: text (valid UTF-8 without C1 code points when utf8, else bytes
// other than C1), CR, LF, BEL, CAN, ESC 7 / ESC 8, and the CSIs SGR (m), CUP
// (H), ED 2 (J), DECSTBM (r), CUF / CUB (C, D), ?25 h/l, ?7 h/l, DECSCUSR
// (0, 2, 4 SP q) and the resize requests 8;rows;80 t and 8;rows;columns t (the size found, given back).
std::optional<std::string> foreign_control(std::string_view output, bool utf8);

// The last setting of a private mode (?25, ?7) in the stream: 'h', 'l' or
// nothing when it is never set.
std::optional<char> last_private_mode(std::string_view output, std::string_view mode);

// Bytes made readable for a message: controls as <1B>, at most limit bytes.
std::string escaped(std::string_view bytes, std::size_t limit = 400);

}  // namespace zem::soak
