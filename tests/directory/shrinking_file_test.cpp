// A directory file that shrinks while the real program lists it: the
// listing ends where the file now ends, as it would for a file of that size,
// with every record whole and none made of the lost bytes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "directory/directory_file.h"
#include "support/screen_fixture.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

using Records = std::vector<std::string>;

// Records of 78 bytes, each starting with 5 and its number.
std::string numbered_file(std::size_t bytes) {
  std::string data;
  for (std::size_t i = 0; data.size() < bytes; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "5%09zu", i);
    std::string record = number;
    record.resize(76, '.');
    data += record + "\r\n";
  }
  return data;
}

// The records of `data` as the reader delivers them (CR LF ends; a last
// line without one is a record too).
Records records_of(std::string_view data) {
  Records records;
  while (!data.empty()) {
    const std::size_t end = data.find("\r\n");
    records.emplace_back(data.substr(0, end));
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 2);
  }
  return records;
}

struct Listing {
  Records listed;
  int status = -1;
};

// A batch run of key 5XX whose output is not read until the file has been
// cut to `cut_size` bytes; then read to its end.
Listing list_while_cutting(const std::string& program, const std::string& path, off_t cut_size) {
  int keys[2], output[2];
  if (::pipe(keys) != 0 || ::pipe(output) != 0) return {};
  const std::string variable = "ZEM_DAT=" + path;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(keys[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(keys[1]);
    ::close(output[0]);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(variable.c_str()), const_cast<char*>("TERM=dumb"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(keys[0]);
  ::close(output[1]);
  const std::string typed = "5XX\nN\nQQQ\n";
  if (::write(keys[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) ADD_FAILURE();
  ::close(keys[1]);
  // The program fills the pipe and waits, early in the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (::truncate(path.c_str(), cut_size) != 0) ADD_FAILURE() << "truncate";
  std::string text;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(output[0]);
  Listing run;
  ::waitpid(child, &run.status, 0);
  // The listed records: the lines that start as the file's records do.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A record, or the first bytes of one: 5, its number's digits, dots.
    const std::size_t digits_end = std::min<std::size_t>(line.size(), 10);
    if (line.starts_with('5') && line.find_first_not_of("0123456789", 1) >= digits_end &&
        line.find_first_not_of('.', digits_end) == std::string::npos) {
      run.listed.push_back(line);
    }
    at = end + 1;
  }
  return run;
}

using ShrinkingFile = testing::ScreenTest;

TEST_F(ShrinkingFile, TheListingEndsWhereTheFileNowEnds) {
  // The program waits for its reader in the first chunk; every cut lies in
  // a chunk it has not read yet.
  const std::size_t chunk = DirectoryFile::default_buffer_size;
  const std::string data = numbered_file(64 * chunk);
  struct Cut {
    const char* what;
    std::size_t size;
  };
  const Cut cuts[] = {
      {"far ahead, mid-record", 48 * chunk + 39},
      {"far ahead, at a record's end", 48 * chunk / 78 * 78},
      {"in the next chunk, mid-record", chunk + chunk / 2 + 39},
      {"where a chunk ends", 2 * chunk},
  };
  for (const Cut& cut : cuts) {
    testing::TempFolder folder;
    folder.write("zem.dat", data);
    const Listing run = list_while_cutting(program(), folder.file("zem.dat"), static_cast<off_t>(cut.size));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << cut.what << ": status " << run.status;
    const Records expected = records_of(std::string_view(data).substr(0, cut.size));
    ASSERT_EQ(run.listed.size(), expected.size()) << cut.what;
    EXPECT_TRUE(run.listed == expected) << cut.what;
  }
}

}  // namespace
}  // namespace zem
