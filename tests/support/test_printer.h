#pragma once
// Stand-ins for printers in tests: a pseudo-terminal whose slave is the
// printer device and whose master is read from a thread, a folder for file
// printers, and a scoped environment variable for the printers' host
// mapping.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "errors/program_end.h"
#include "support/temp_folder.h"

namespace zem::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A mount namespace of this thread's own (and of the programs it starts),
// so that nobody else sees the mounts made in it; the thread's own again as
// it goes. Needs root: entered() says whether it is there.
class OwnMountNamespace {
 public:
  OwnMountNamespace();
  ~OwnMountNamespace();
  OwnMountNamespace(const OwnMountNamespace&) = delete;
  OwnMountNamespace& operator=(const OwnMountNamespace&) = delete;
  bool entered() const { return entered_; }

 private:
  int old_namespace_ = -1;
  bool entered_ = false;
};

// A folder on a tmpfs of one page that is already full, mounted in a mount
// namespace of its own. Needs root: available() says whether it is there.
class FullFolder {
 public:
  FullFolder();
  ~FullFolder();
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;
  bool available() const { return mounted_; }
  std::string path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  OwnMountNamespace namespace_;
  bool mounted_ = false;
};

// An overlay mount, in a mount namespace of its own: merged() shows the
// files of lower() (until one is written through merged()), each with the
// overlay's device number but the lower file's inode number, so that no
// identity check sees that both name one file. Needs root: available()
// says whether it is there.
class OverlayFolder {
 public:
  OverlayFolder();
  ~OverlayFolder();
  OverlayFolder(const OverlayFolder&) = delete;
  OverlayFolder& operator=(const OverlayFolder&) = delete;
  bool available() const { return mounted_; }
  std::filesystem::path lower() const { return folder_.path() / "lower"; }
  std::filesystem::path merged() const { return folder_.path() / "merged"; }

 private:
  TempFolder folder_;
  OwnMountNamespace namespace_;
  bool mounted_ = false;
};

// A file's bytes; "" when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

class PtyPrinter {
 public:
  // raw: the slave's line in raw mode (cfmakeraw), as a printer line would be.
  explicit PtyPrinter(bool raw = true);
  ~PtyPrinter();
  PtyPrinter(const PtyPrinter&) = delete;
  PtyPrinter& operator=(const PtyPrinter&) = delete;

  // The slave's path: what ZEM_LPT1 names.
  const std::string& path() const { return path_; }
  // The test's own descriptor on the slave; it keeps the line alive between
  // the program's opens.
  int slave() const { return slave_; }

  // Reads the master from a thread from now on.
  void start_reading();
  // Reads the master from a thread until `count` bytes have come, then
  // closes it: the slave's writes fail from then on.
  void close_master_after(std::size_t count);
  // Every byte the printer has received and not yet returned: a marker byte
  // written behind them through the test's own descriptor says when all
  // have arrived. Needs start_reading().
  std::string received();
  // The next `count` bytes the printer receives; "" when they do not come
  // within 10 s. Needs start_reading().
  std::string next_bytes(std::size_t count);
  // Without a reader: whatever the master holds now.
  std::string drain();

 private:
  void read_loop(std::size_t close_after);

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string data_;
  bool stop_ = false;
};

// Runs `body`, which should end the program: the error number of the fatal
// end (-2 for another end, -1 when it did not end) and the line the end has
// for standard error.
struct FatalEnd {
  int error = -1;
  std::string explanation{};
};
template <typename Body>
FatalEnd fatal_end_of(Body&& body) {
  try {
    body();
  } catch (const ProgramEnd& end) {
    return {end.kind == EndKind::fatal ? end.error : -2, end.explanation};
  }
  return {};
}

// The error number alone.
template <typename Body>
int fatal_error_of(Body&& body) {
  return fatal_end_of(std::forward<Body>(body)).error;
}

}  // namespace zem::testing
