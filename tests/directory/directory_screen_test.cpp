// The directory file as the user meets it: the real program in a terminal,
// listing what the reader delivers, and ending with the report of a file it
// cannot read.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "directory/lock_holder.h"
#include "harness/memory_limits.h"
#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;
using testing::LockHolder;
using testing::record_lock;

constexpr std::string_view prompt = testing::search_prompt;

struct DirectoryScreen : testing::ScreenTest {
  // The rows of the screen that begin with `start`, top to bottom.
  static std::vector<std::string> rows_starting(ScreenSession& session, std::string_view start) {
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) {
      std::string text = session.screen().row_text(row);
      if (text.starts_with(start)) rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
  }
};

TEST_F(DirectoryScreen, ListsTheRecordsOfZemDatInAnyLetterCaseUpToTheCtrlZ) {
  const std::string records =
      "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK   \r\n"
      "535  DMS1    OTHER OFFICE       2 QUARRY LANE                   NORTHWICK   \r"
      "534  DMS1" +
      std::string(1, '\0') +
      "    NUL DROPPED\r\n"
      "534  1AES    LAST LINE ENDS IN CR\r" +
      std::string(1, '\x1a') + "534  EWSD    AFTER THE CTRL-Z\r\n";
  dir.write("ZEM.DAT", records);
  ScreenSession session(zem({"/25"}, 25));
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  session.send("534\r");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_EQ(rows_starting(session, "534"),
            (std::vector<std::string>{
                "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK",
                "534  DMS1    NUL DROPPED",
                "534  1AES    LAST LINE ENDS IN CR",
            }))
      << session.screen().dump();
  EXPECT_FALSE(session.wait_for_text("CTRL-Z", std::chrono::milliseconds(200)));
}

TEST_F(DirectoryScreen, AFileItCannotReadEndsTheProgramWithItsReport) {
  struct Case {
    const char* situation;
    int error;
    const char* message;
  };
  const Case cases[] = {
      {"missing", 53, "File not found"},
      {"directory", 75, "Path/File access error"},
      {"locked", 70, "Permission denied"},
  };
  for (const Case& c : cases) {
    testing::TempFolder folder;
    std::optional<LockHolder> holder;
    if (c.situation == std::string_view("directory")) {
      ::mkdir((folder.path() / "zem.dat").c_str(), 0700);
    } else if (c.situation == std::string_view("locked")) {
      folder.write("zem.dat", "534  5ESS\r\n");
      holder.emplace((folder.path() / "zem.dat").string(),
                     [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 0, 0); });
      ASSERT_TRUE(holder->locked());
    }
    SessionOptions options = zem({"/25"}, 25);
    options.directory = folder.path();
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_for_text(prompt)) << c.situation << session.screen().dump();
    session.send("534\r");
    const std::string report = std::string(c.message) + " in module ZEM      at address ";
    ASSERT_TRUE(session.wait_for_text(report)) << c.situation << session.screen().dump();
    ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << c.situation;
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status) << c.situation;
    EXPECT_EQ(status->code, c.error) << c.situation;
  }
}

// A failing read under every memory limit, 16 KiB apart, from where the
// program cannot be loaded to where the search meets the read error: each
// run ends by a loader that fails (127), "Out of memory" (7) or the read
// error (75), with the terminal as it was found; never by an abort. Reading
// /proc/self/mem at its start fails, and its size (0) is that of a file read
// without helper threads.
TEST_F(DirectoryScreen, AReadErrorUnderEveryMemoryLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than these limits leave";
#else
  SessionOptions options = zem({"/25"}, 25);
  options.environment.emplace_back("ZEM_DAT", "/proc/self/mem");
  const harness::LimitedRun full = harness::run_under_limit(options, 0, "534\r");
  ASSERT_EQ(full.status ? full.status->code : -1, 75) << full;
  const auto runs = harness::runs_over_memory_limits(options, "534\r", 75);
  EXPECT_EQ(harness::unclean_runs(runs, {127, 7, 75}), "");
  EXPECT_TRUE(harness::some_run_ended_with(runs, 7)) << "no limit between the loader's and the read error's";
#endif
}

// The blanks at the end are part of the record as written to the file. The tests cut them from the
// expected row, because rows_starting() cuts them from the screen's row.
const std::string first_record = "534  5ESS    ELSEWHERE MAIN     1 QUARRY LANE                   NORTHWICK   ";

// A run that searches 534 lists first_record alone.
void expect_first_record_listed(const SessionOptions& options) {
  ScreenSession session(options);
  ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
  session.send("534\r");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_EQ(DirectoryScreen::rows_starting(session, "534"),
            std::vector<std::string>{first_record.substr(0, first_record.find_last_not_of(' ') + 1)})
      << session.screen().dump();
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
}

TEST_F(DirectoryScreen, ZemDatNamesAFileElsewhereThatIsSearchedFromAnyFolder) {
  testing::TempFolder data;
  data.write("prefixes.dat", first_record + "\r\n");
  // A zem.dat of the current folder is not read when ZEM_DAT names another file.
  dir.write("zem.dat", "534  DMS1    CURRENT FOLDER\r\n");
  for (const std::filesystem::path& folder : {dir.path(), std::filesystem::path("/")}) {
    SCOPED_TRACE(folder.string());
    SessionOptions options = zem({"/25"}, 25);
    options.directory = folder;
    options.environment = {{"ZEM_DAT", (data.path() / "prefixes.dat").string()}};
    expect_first_record_listed(options);
  }
}

TEST_F(DirectoryScreen, ZemDatFindsItsFileNameInAnotherLetterCase) {
  testing::TempFolder data;
  data.write("PREFIXES.DAT", first_record + "\r\n");
  SessionOptions options = zem({"/25"}, 25);
  options.environment = {{"ZEM_DAT", (data.path() / "Prefixes.dat").string()}};
  expect_first_record_listed(options);
}

// The path tried, below the report while the closing prompt waits when
// standard error is the screen; on standard error alone when it is a file.
TEST_F(DirectoryScreen, AMissingFileEndsTheFirstSearchAndNamesThePathTried) {
  const std::string here = std::filesystem::canonical(dir.path()).string();
  const std::string elsewhere = here + "/nothing.dat";
  // Unset, the search path was searched: the line of each place.
  const std::string unset_line = "zem: ./zem.dat in " + here +
                                 ": no such file (set ZEM_DAT to the directory file's path)\n"
                                 "zem: " +
                                 std::string(harness::no_user_data) + "/zem/zem.dat: a folder on the way is missing";
  struct Case {
    const char* what;
    std::optional<std::string> zem_dat;
    std::string line;
  };
  const Case cases[] = {
      {"unset", std::nullopt, unset_line},
      {"empty", "", unset_line},
      {"a missing file", elsewhere, "zem: ZEM_DAT=" + elsewhere + ": no such file"},
  };
  testing::TempFolder errors;
  for (const bool error_on_screen : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (error_on_screen ? ", standard error on the screen" : ", standard error a file"));
      SessionOptions options = zem({"/25"}, 25);
      options.environment = {{"ZEM_DAT", c.zem_dat}};
      if (!error_on_screen) {
        options.error = harness::Stream::file;
        options.error_file = errors.path() / "error.txt";
        std::filesystem::remove(options.error_file);
      }
      ScreenSession session(options);
      ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
      session.send("534\r");
      ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
      const auto report = session.screen().find("File not found in module ZEM      at address ");
      ASSERT_TRUE(report) << session.screen().dump();
      // The line fills more than a row when the folder's path is long.
      const std::string shown =
          session.screen().row_text(report->first + 1) + session.screen().row_text(report->first + 2);
      if (error_on_screen) {
        EXPECT_TRUE(shown.starts_with(c.line.substr(0, 80))) << session.screen().dump();
      } else {
        EXPECT_FALSE(session.screen().find("zem: ")) << session.screen().dump();
      }
      const auto status = session.press_until_exit();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, 53);
      EXPECT_EQ(session.modes_at_start(), session.modes_now());
      if (error_on_screen) {
        const std::string first_line = c.line.substr(0, c.line.find('\n'));
        EXPECT_EQ(session.output().find(first_line), session.output().rfind(first_line)) << "shown once";
      } else {
        EXPECT_EQ(session.captured_error(), c.line + "\n");
      }
    }
  }
}

// The program as the package lays it out: PREFIX/bin/zem beside the sample
// in PREFIX/share/zem.
struct InstalledProgram {
  explicit InstalledProgram(const std::string& zem) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(zem, program);
    std::filesystem::create_directories(prefix.path() / "share" / "zem");
    sample = prefix.write("share/zem/zem.dat", "534  5ESS    SAMPLE OFFICE\r\n").string();
  }
  testing::TempFolder prefix;
  const std::filesystem::path program = prefix.path() / "bin" / "zem";
  std::string sample;
};

// Without ZEM_DAT the first file of the search path is read: zem.dat in the
// current folder, then in XDG_DATA_HOME/zem (HOME/.local/share/zem when
// that is unset or relative), then the installed sample.
TEST_F(DirectoryScreen, WithoutZemDatTheFirstFileOfTheSearchPathIsRead) {
  const InstalledProgram installed(program());
  testing::TempFolder home;
  testing::TempFolder data_home;
  struct Case {
    const char* what;
    bool in_current_folder, in_data_home, in_home;
    std::optional<std::string> xdg_data_home;
    std::string listed;
  };
  const std::string absolute = data_home.path().string();
  const Case cases[] = {
      {"the current folder's first", true, true, true, absolute, "534  DMS1    CURRENT FOLDER"},
      {"then XDG_DATA_HOME's, in any letter case", false, true, true, absolute, "534  EWSD    DATA HOME"},
      {"HOME's when XDG_DATA_HOME is unset", false, true, true, std::nullopt, "534  1AES    HOME"},
      {"HOME's when XDG_DATA_HOME is empty", false, true, true, "", "534  1AES    HOME"},
      {"HOME's when XDG_DATA_HOME is relative", false, true, true, "data", "534  1AES    HOME"},
      {"the installed sample last", false, false, false, absolute, "534  5ESS    SAMPLE OFFICE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path() / "zem.dat");
    std::filesystem::remove_all(home.path() / ".local");
    std::filesystem::remove_all(data_home.path() / "zem");
    if (c.in_current_folder) dir.write("zem.dat", "534  DMS1    CURRENT FOLDER\r\n");
    if (c.in_data_home) {
      std::filesystem::create_directories(data_home.path() / "zem");
      data_home.write("zem/ZEM.DAT", "534  EWSD    DATA HOME\r\n");
    }
    if (c.in_home) {
      std::filesystem::create_directories(home.path() / ".local/share/zem");
      home.write(".local/share/zem/zem.dat", "534  1AES    HOME\r\n");
    }
    SessionOptions options = zem({"/25"}, 25);
    options.program = installed.program.string();
    options.environment = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", c.xdg_data_home}};
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
    session.send("534\r");
    ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
    EXPECT_EQ(rows_starting(session, "534"), std::vector<std::string>{c.listed}) << session.screen().dump();
    session.kill(SIGTERM);
    ASSERT_TRUE(session.wait_for_exit());
  }
}

// Installed as the package lays it out, the program names its sample when
// the file ZEM_DAT names is missing (and only then), under the path tried.
TEST_F(DirectoryScreen, AMissingFileNamesTheInstalledSample) {
  const InstalledProgram installed(program());
  const std::filesystem::path& program = installed.program;
  const std::string& sample = installed.sample;
  const std::string here = std::filesystem::canonical(dir.path()).string();
  const std::string named = "zem: ZEM_DAT=" + sample + " is the installed sample";
  struct Case {
    const char* what;
    std::optional<std::string> zem_dat;
    int status;
    std::string explanation;
  };
  const Case cases[] = {
      {"a missing file", here + "/nothing.dat", 53,
       "zem: ZEM_DAT=" + here + "/nothing.dat: no such file\n" + named + "\n"},
      {"a missing folder", here + "/no/zem.dat", 76,
       "zem: ZEM_DAT=" + here + "/no/zem.dat: a folder on the way is missing\n" + named + "\n"},
      {"a folder in its place", here, 75, "zem: ZEM_DAT=" + here + ": a folder, not a file\n"},
  };
  for (const bool error_on_screen : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (error_on_screen ? ", standard error on the screen" : ", standard error a pipe"));
      SessionOptions options = zem({"/25"}, 25);
      options.program = program.string();
      options.environment = {{"ZEM_DAT", c.zem_dat}};
      if (!error_on_screen) options.error = harness::Stream::pipe;
      ScreenSession session(options);
      ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
      session.send("534\r");
      ASSERT_TRUE(session.wait_for_text(testing::return_to_system)) << session.screen().dump();
      EXPECT_EQ(session.screen().find("is the installed sample").has_value(),
                error_on_screen && c.explanation.find(named) != std::string::npos)
          << session.screen().dump();
      const auto status = session.press_until_exit();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, c.status);
      if (!error_on_screen) {
        EXPECT_EQ(session.captured_error(), c.explanation);
      }
    }
  }
}

// What ZEM_DAT names must be a file: it is read again from its first record
// at every search. A named pipe, a socket or a device is refused at the
// first search, with a line that says what it is.
TEST_F(DirectoryScreen, ANamedPipeSocketOrDeviceIsNoDirectoryFile) {
  const std::string fifo = (dir.path() / "pipe.dat").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = (dir.path() / "socket.dat").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "a named pipe (FIFO), not a file"},
      {socket_path, "a socket, not a file"},
      {"/dev/zero", "a device, not a file"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    SessionOptions options = zem({"/25"}, 25);
    options.environment = {{"ZEM_DAT", path}};
    options.error = harness::Stream::pipe;
    ScreenSession session(options);
    ASSERT_TRUE(session.wait_for_text(prompt)) << session.screen().dump();
    session.send("534\r");
    ASSERT_TRUE(session.wait_for_text("Path/File access error in module ZEM      at address "))
        << session.screen().dump();
    const auto status = session.press_until_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 75);
    EXPECT_EQ(session.captured_error(), "zem: ZEM_DAT=" + path + ": " + reason + "\n");
  }
  ::close(listener);
}

}  // namespace
}  // namespace zem
