#include "files/input_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <filesystem>
#include <vector>

#include "errors/program_end.h"
#include "terminal/signals.h"
#include "text/text.h"

namespace zem::host {

std::string installed_sample() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path sample = (program.parent_path() / "../share/zem/zem.dat").lexically_normal();
  return std::filesystem::is_regular_file(sample, error) ? sample.string() : std::string{};
}

namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::lower(a[i]) != text::lower(b[i])) return false;
  }
  return true;
}

// The entry of `folder` whose name is `name` in another letter case; the
// first in byte order when there are several, so every run picks the same.
std::string other_case_entry(const std::string& folder, std::string_view name) {
  std::string found;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == name || !same_but_case(entry_name, name)) continue;
    if (found.empty() || entry_name < found) found = entry_name;
  }
  ::closedir(dir);
  return found;
}

// The file an InputFile opened last.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};
FileIdentity last_input;
// The path it was opened by, and the one looked at first when an entry in
// another letter case was opened: a file renamed to either is the next
// search's.
std::vector<std::string> last_input_paths;
// The folder it was looked for in, and the name it was looked for by: a new
// file of that name in any letter case would be read in its place.
FileIdentity last_input_folder;
std::string last_input_name;

// Another process holds a conflicting lock (or a lease) on the file.
constexpr std::string_view locked_reason = "locked by another program";

// What a path names that is no file to read from its first byte at every
// search, in a few words.
std::string kind_reason(mode_t mode) {
  if (S_ISDIR(mode)) return text::error_reason(EISDIR);
  if (S_ISFIFO(mode)) return "a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  return "not a regular file";
}

FileResult open_failure(int error) {
  switch (error) {
    case ENOTDIR: return {FileFailure::path_not_found, text::error_reason(error)};
    case EACCES:
    case EPERM:
    case EISDIR: return {FileFailure::access_refused, text::error_reason(error)};
    case EAGAIN:  // a lease held by another process
      return {FileFailure::locked, std::string(locked_reason)};
    default: return {FileFailure::not_found, text::error_reason(error)};
  }
}

// Whether another process holds a write lock on some byte of the range
// (a length of 0 reaches to the end of the file). Locks are advisory here,
// so this is the only way to learn that a writer wants the file to itself.
bool range_write_locked(int fd, long long start, long long length) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
#ifdef F_OFD_GETLK
  // Sees POSIX record locks and open file description locks alike.
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
#else
  if (::fcntl(fd, F_GETLK, &lock) != 0) return false;
#endif
  return lock.l_type != F_UNLCK;
}

// Whether another process holds an exclusive flock on the file.
bool flock_held(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

InputFile::~InputFile() { close(); }

FileResult InputFile::open(const std::string& folder, std::string_view name) {
  close();
  // Non-blocking only for the open itself, so that a FIFO without a writer
  // cannot hang it.
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  path_ = join(folder, name);
  // What the path names is looked at before it is opened: opening a device
  // or a FIFO can do something (a tape rewinds, a waiting writer goes on).
  auto not_a_file = [&]() -> std::optional<FileResult> {
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      return FileResult{FileFailure::access_refused, kind_reason(status.st_mode)};
    return std::nullopt;
  };
  if (std::optional<FileResult> refused = not_a_file()) return *refused;
  int fd = ::open(path_.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    struct stat folder_status {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) != 0) {
      const int error = errno;
      if (error == ENOENT) return {FileFailure::path_not_found, "a folder on the way is missing"};
      if (error == ENOTDIR) return {FileFailure::path_not_found, text::error_reason(error)};
      return {FileFailure::not_found, text::error_reason(error)};
    }
    if (!S_ISDIR(folder_status.st_mode)) return {FileFailure::path_not_found, text::error_reason(ENOTDIR)};
    const std::string other = other_case_entry(folder, name);
    if (other.empty()) return {FileFailure::not_found, text::error_reason(ENOENT)};
    path_ = join(folder, other);
    if (std::optional<FileResult> refused = not_a_file()) return *refused;
    fd = ::open(path_.c_str(), flags);
  }
  if (fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all; say what it is.
    struct stat status {};
    if (error == ENXIO && ::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      return {FileFailure::access_refused, kind_reason(status.st_mode)};
    return open_failure(error);
  }

  struct stat status {};
  FileResult failure;
  if (::fstat(fd, &status) != 0) {
    failure = {FileFailure::access_refused, text::error_reason(errno)};
  } else if (!S_ISREG(status.st_mode)) {
    // A directory, a FIFO or a device: nothing to read again from its first
    // record at every search.
    failure = {FileFailure::access_refused, kind_reason(status.st_mode)};
  } else if (range_write_locked(fd, 0, 0) || flock_held(fd)) {
    failure = {FileFailure::locked, std::string(locked_reason)};
  } else {
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
      failure = {FileFailure::access_refused, text::error_reason(errno)};
    }
  }
  if (!failure.ok()) {
    ::close(fd);
    return failure;
  }
  // Only a hint: a kernel that takes none reads the file all the same.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  last_input = {status.st_dev, status.st_ino, true};
  last_input_paths = {path_};
  if (const std::string looked_at_first = join(folder, name); looked_at_first != path_)
    last_input_paths.push_back(looked_at_first);
  struct stat folder_status {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) == 0) {
    last_input_folder = {folder_status.st_dev, folder_status.st_ino, true};
    last_input_name = name;
  }
  return {};
}

long long InputFile::size_now() const {
  struct stat status {};
  return fd_ >= 0 && ::fstat(fd_, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

ReadResult InputFile::read_at(long long offset, char* data, std::size_t size) const {
  ReadResult result;
  if (fd_ < 0) {
    result.failure = FileFailure::access_refused;
    result.reason = "read failure: the file is not open";
    return result;
  }
  if (range_write_locked(fd_, offset, static_cast<long long>(size))) {
    result.failure = FileFailure::locked;
    result.reason = std::string(locked_reason);
    return result;
  }
  while (result.count < size) {
    // A regular file cannot be polled, and one on a file system that hangs
    // (FUSE, a lost NFS server) never returns: the read takes the signals
    // itself, and a print job that an ending signal waits for ends the
    // search here, between two records.
    const ssize_t n = with_signals_let_in([&] {
      return ::pread(fd_, data + result.count, size - result.count,
                     static_cast<off_t>(offset + static_cast<long long>(result.count)));
    });
    if (const int signal_number = pending_ending_signal()) end_by_signal(signal_number);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      result.failure = error == EAGAIN ? FileFailure::locked : FileFailure::access_refused;
      result.reason = error == EAGAIN ? std::string(locked_reason) : "read failure: " + text::error_reason(error);
      result.count = 0;
      return result;
    }
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

bool is_last_input_file(int fd) {
  struct stat status {};
  if (!last_input.known || ::fstat(fd, &status) != 0) return false;
  if (status.st_dev == last_input.device && status.st_ino == last_input.inode) return true;
  for (const std::string& path : last_input_paths) {
    struct stat now_there {};
    if (::stat(path.c_str(), &now_there) == 0 && status.st_dev == now_there.st_dev && status.st_ino == now_there.st_ino)
      return true;
  }
  return false;
}

bool names_last_input(const std::string& path) {
  if (!last_input_folder.known) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  struct stat status {};
  return same_but_case(name, last_input_name) && ::stat(folder.c_str(), &status) == 0 &&
         status.st_dev == last_input_folder.device && status.st_ino == last_input_folder.inode;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zem::host
