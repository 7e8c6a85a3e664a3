/*
 * Gives tests printers and folders to write to without touching the machine's own: environment
 * values restored at scope end, mounts kept in a private namespace, and a pseudo-terminal. The
 * mounted folders enter their namespace first and stay unavailable when that or a mount fails. In
 * PtyPrinter a reader thread appends to data_ under mutex_ and signals arrived_; received() and
 * next_bytes() wait on that and remove what they return. drain() reads the master directly, so it
 * must not run beside a reader.
 */
#include "support/test_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zem::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change, since the pointer from getenv may not survive setenv. A variable
  // that was unset leaves old_ empty and is unset again at the end, which differs from being set
  // to "".
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

OwnMountNamespace::OwnMountNamespace() {
  // Opened before the unshare: this descriptor is the destructor's way back through setns.
  old_namespace_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (old_namespace_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
  // Mounts made here stay here.
  entered_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

OwnMountNamespace::~OwnMountNamespace() {
  if (old_namespace_ >= 0) {
    ::setns(old_namespace_, CLONE_NEWNS);
    ::close(old_namespace_);
  }
}

FullFolder::FullFolder() {
  if (!namespace_.entered()) return;
  if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) return;
  mounted_ = true;
  const int filler = ::open(folder_.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string page(4096, 'f');
  // With 4 KiB pages the first write fills the mount and the second fails, which ends the loop;
  // the bound of 16 stops it should writes keep succeeding.
  for (int i = 0; filler >= 0 && i < 16 && ::write(filler, page.data(), page.size()) > 0; ++i) {
  }
  if (filler >= 0) ::close(filler);
}

FullFolder::~FullFolder() {
  // This body runs before the members are destroyed, so the unmount still happens inside the
  // private namespace. Then namespace_ takes the thread back, and folder_, declared first, is
  // removed last.
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

OverlayFolder::OverlayFolder() {
  if (!namespace_.entered()) return;
  // The layers on a tmpfs of their own: the folder's file system may itself
  // be an overlay, which cannot hold an upper layer.
  const std::filesystem::path root = folder_.path();
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) return;
  for (const char* layer : {"lower", "upper", "work", "merged"}) std::filesystem::create_directory(root / layer);
  // Overlayfs wants the work directory empty and on the same file system as the upper one; both
  // lie on the tmpfs just mounted.
  const std::string options = "lowerdir=" + lower().string() + ",upperdir=" + (root / "upper").string() +
                              ",workdir=" + (root / "work").string();
  mounted_ = ::mount("overlay", merged().c_str(), "overlay", 0, options.c_str()) == 0;
  // The destructor does nothing while mounted_ is false, so the tmpfs has to go here.
  if (!mounted_) ::umount2(root.c_str(), MNT_DETACH);
}

OverlayFolder::~OverlayFolder() {
  if (!mounted_) return;
  ::umount2(merged().c_str(), MNT_DETACH);
  ::umount2(folder_.path().c_str(), MNT_DETACH);
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PtyPrinter::PtyPrinter(bool raw) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  path_ = ::ptsname(master_);
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
  if (raw) {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
  }
}

PtyPrinter::~PtyPrinter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Joined before the descriptors close, so that the thread cannot poll a number already closed or
  // reused.
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPrinter::start_reading() {
  reader_ = std::thread([this] { read_loop(0); });
}

void PtyPrinter::close_master_after(std::size_t count) {
  reader_ = std::thread([this, count] { read_loop(count); });
}

void PtyPrinter::read_loop(std::size_t close_after) {
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // Zero means no limit. The -1 keeps the destructor from closing the master a second time.
      if (close_after > 0 && data_.size() >= close_after) {
        ::close(master_);
        master_ = -1;
        return;
      }
    }
    pollfd waiting{master_, POLLIN, 0};
    // The 20 ms limit bounds how long a stop goes unnoticed: a timeout leads back to the check of
    // stop_.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    // Closing after `count` bytes means reading no more than that.
    std::size_t want = sizeof buffer;
    if (close_after > 0) {
      std::lock_guard lock(mutex_);
      // With a limit of 10 and 7 bytes held, at most 3 are read. The subtraction cannot wrap,
      // because the check at the top of the loop returns once the limit is reached.
      want = std::min(want, close_after - data_.size());
    }
    const ssize_t n = ::read(master_, buffer, want);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    data_.append(buffer, static_cast<std::size_t>(n));
    arrived_.notify_all();
  }
}

std::string PtyPrinter::received() {
  const char marker = '\0';  // no record holds a NUL
  if (::write(slave_, &marker, 1) != 1) throw std::runtime_error("cannot write the marker");
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return data_.find(marker) != std::string::npos; }))
    throw std::runtime_error("the printer's bytes did not arrive");
  const std::size_t at = data_.find(marker);
  std::string bytes = data_.substr(0, at);
  // The marker goes too, so the next call does not stop at it.
  data_.erase(0, at + 1);
  return bytes;
}

std::string PtyPrinter::next_bytes(std::size_t count) {
  std::unique_lock lock(mutex_);
  // On a timeout the bytes that did come stay in data_; on success those beyond `count` stay for
  // the next call.
  if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return data_.size() >= count; })) return {};
  std::string bytes = data_.substr(0, count);
  data_.erase(0, count);
  return bytes;
}

std::string PtyPrinter::drain() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd waiting{master_, POLLIN, 0};
    // 50 ms of silence count as the end of the data.
    if (::poll(&waiting, 1, 50) <= 0) break;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace zem::testing
