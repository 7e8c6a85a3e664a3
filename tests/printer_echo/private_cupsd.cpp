/*
 * Runs a private print scheduler as a child process and plays the printer behind its queues. The
 * scheduler object writes its configuration into a temporary folder, spawns cupsd and polls the
 * Unix socket until a connection succeeds; client commands then go through the same spawn helper,
 * which points CUPS_SERVER at that socket. The listener has to exist before a queue is added,
 * since the queue needs its port in the device URI. A background thread turns each connection into
 * one job string, and a mutex with a condition variable hands the strings to the waiting test.
 */
#include "private_cupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace zem::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the first executable match, or an empty string. An absolute name also works: joining a
// folder with an absolute path yields the absolute path, so the full cupsd path comes back
// unchanged.
std::string find_program(std::string_view name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Administration programs are often installed in sbin folders that an ordinary user's PATH
  // leaves out, so these are searched last.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further colon, find returns npos and the minimum picks the end of the string. The
    // next start is then one past the size, which ends the loop.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    // The test end > start skips empty entries, as in "/a::/b", which would otherwise mean the
    // current folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts `command` with CUPS_SERVER set to `server` and its output appended
// to `log`; returns its pid.
pid_t spawn(const std::vector<std::string>& command, const std::string& server, const std::string& log) {
  const std::string program = find_program(command.at(0));
  if (program.empty()) throw std::runtime_error(command[0] + " is not installed");

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited CUPS_SERVER is left out, so the child sees exactly one entry, the one added
    // below. The 12 is the length of the name with its equals sign.
    if (std::strncmp(*e, "CUPS_SERVER=", 12) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("CUPS_SERVER=" + server);
  std::vector<char*> envp;
  // The pointers are taken only once env_strings has its final size, because growth could move the
  // strings and leave the pointers dangling.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy is needed because argv wants writable char pointers and command is const.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output must be opened before descriptor 2 is duplicated from it. O_APPEND lets
  // successive commands share one log without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not through errno, so that value is kept
  // until the actions have been destroyed.
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

// A connection that is accepted is proof enough that the scheduler listens; nothing is sent. Each
// attempt uses a new socket, so a failed one leaves no state behind for the next.
bool answers(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string PrivateCupsd::cupsd_path() { return find_program("cupsd"); }

PrivateCupsd::PrivateCupsd() {
  // The backend runs as user lp and must reach the spool below this folder.
  ::chmod(folder_.c_str(), 0755);
  // These are the folders that cups-files.conf names below.
  for (const char* sub : {"spool", "tmp", "cache", "state", "log"}) fs::create_directory(fs::path(folder_) / sub);
  socket_ = folder_ + "/cups.sock";

  write_file(fs::path(folder_) / "cupsd.conf", "Listen " + socket_ +
                                                   "\n"
                                                   "Browsing No\n"
                                                   "WebInterface No\n"
                                                   "LogLevel warn\n"
                                                   "<Location />\n"
                                                   "  Order allow,deny\n"
                                                   "  Allow all\n"
                                                   "</Location>\n"
                                                   "<Policy default>\n"
                                                   "  <Limit All>\n"
                                                   "    Order deny,allow\n"
                                                   "  </Limit>\n"
                                                   "</Policy>\n"
                                                   // A queue with this policy refuses every job to everyone.
                                                   "<Policy nojobs>\n"
                                                   "  <Limit Create-Job Print-Job Send-Document Validate-Job>\n"
                                                   "    AuthType Default\n"
                                                   "    Require user zem-nobody-at-all\n"
                                                   "  </Limit>\n"
                                                   "  <Limit All>\n"
                                                   "    Order deny,allow\n"
                                                   "  </Limit>\n"
                                                   "</Policy>\n");
  // All paths, the logs and the printcap included, point into the private folder, which keeps them
  // apart from those of a scheduler installed on the machine.
  write_file(fs::path(folder_) / "cups-files.conf",
             "ServerRoot " + folder_ + "\nRequestRoot " + folder_ + "/spool\nTempDir " + folder_ + "/tmp\nCacheDir " +
                 folder_ + "/cache\nStateDir " + folder_ + "/state\nAccessLog " + folder_ +
                 "/log/access_log\nErrorLog " + folder_ + "/log/error_log\nPageLog " + folder_ +
                 "/log/page_log\nPrintcap " + folder_ + "/printcap\nUser lp\nGroup lp\nSystemGroup root\n");

  const std::string cupsd = cupsd_path();
  if (cupsd.empty()) throw std::runtime_error("cupsd is not installed");
  // The -f option keeps cupsd in the foreground, so pid_ is the scheduler itself. Both the
  // early-exit check below and the destructor's signal depend on that.
  pid_ = spawn({cupsd, "-f", "-c", folder_ + "/cupsd.conf", "-s", folder_ + "/cups-files.conf"}, socket_,
               folder_ + "/log/cupsd.out");
  // Up to 20 seconds, measured on the steady clock so that a change of the system time cannot
  // shorten or stretch the wait.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!answers(socket_)) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs. A scheduler that rejects its configuration is
    // thus reported at once, not after the full wait.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so the number no longer refers to it.
      pid_ = -1;
      throw std::runtime_error("cupsd ended at start; see " + folder_ + "/log");
    }
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("cupsd does not answer");
    ::usleep(5000);
  }
}

PrivateCupsd::~PrivateCupsd() {
  // The guard matters because kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Blocks until the program ends. One killed by a signal counts as 128, so it cannot pass for
// success; one that is not installed makes spawn throw.
int PrivateCupsd::run(const std::vector<std::string>& command) const {
  const pid_t pid = spawn(command, socket_, folder_ + "/log/commands.out");
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void PrivateCupsd::add_raw_queue(const std::string& name, const std::string& device_uri,
                                 const std::vector<std::string>& options) const {
  // For lpadmin the position of -E decides its meaning: after -p it enables the queue and lets it
  // accept jobs, before it the option asks for encryption. The extra options go last, so they
  // apply to the same queue.
  std::vector<std::string> command{"lpadmin", "-p", name, "-E", "-v", device_uri};
  command.insert(command.end(), options.begin(), options.end());
  if (run(command) != 0) throw std::runtime_error("lpadmin failed for " + name);
}

JobListener::JobListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  socklen_t size = sizeof address;
  // The order is fixed: the kernel picks the port during bind, and getsockname then reads the real
  // number back into address.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on the loopback");
  port_ = ntohs(address.sin_port);
  // Started last, when the port is known and all the members the loop uses have been constructed,
  // including those declared after thread_.
  thread_ = std::thread([this] { accept_loop(); });
}

JobListener::~JobListener() {
  {
    // The lock ends with this block, before the join. Holding it longer would deadlock, since the
    // loop takes the same mutex to see the flag. The socket is closed only after the join, because
    // the loop still polls it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
  ::close(listener_);
}

// Serves one connection at a time, so jobs are queued in the order accepted; further connections
// wait in the listen backlog.
void JobListener::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    // The 20 ms limit bounds how long an idle loop takes to notice stop_.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string job;
    char buffer[4096];
    for (;;) {
      pollfd reading{connection, POLLIN, 0};
      // Ten seconds of silence end the job as a close does, and the bytes read so far are still
      // delivered.
      if (::poll(&reading, 1, 10000) <= 0) break;
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      job.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(connection);
    // Locked only after the connection has been read, so a slow job does not hold up next_job.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    arrived_.notify_all();
  }
}

std::optional<std::string> JobListener::next_job(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting and after each wakeup, so a job that arrived earlier
  // is returned at once and a spurious wakeup is ignored. Jobs leave oldest first, each handed out
  // once.
  if (!arrived_.wait_for(lock, wait, [&] { return !jobs_.empty(); })) return std::nullopt;
  std::string job = std::move(jobs_.front());
  jobs_.erase(jobs_.begin());
  return job;
}

}  // namespace zem::testing
