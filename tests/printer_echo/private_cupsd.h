#pragma once
// A CUPS scheduler of the test's own: cupsd in the foreground with a private
// configuration in a temporary folder, reachable only through its Unix
// socket; and a loopback listener standing in for the printer behind a raw
// queue (device URI socket://127.0.0.1:PORT), one connection per job.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace zem::testing {

class PrivateCupsd {
 public:
  // The scheduler's path, or "" when cupsd is not installed.
  static std::string cupsd_path();

  // Starts the scheduler and waits until it answers; throws when it fails.
  PrivateCupsd();
  // Stops it (SIGTERM, then waits for it) and removes its folder.
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // The value for CUPS_SERVER.
  const std::string& socket() const { return socket_; }
  const std::string& folder() const { return folder_; }

  // Runs a CUPS client program (lpadmin, cupsreject, ...) against this
  // scheduler; returns its exit status.
  int run(const std::vector<std::string>& command) const;
  // A raw queue, enabled and accepting, printing to `device_uri`.
  void add_raw_queue(const std::string& name, const std::string& device_uri,
                     const std::vector<std::string>& options = {}) const;

 private:
  TempFolder temp_{"zem-cups"};  // removed once the scheduler has stopped
  std::string folder_ = temp_.path().string();
  std::string socket_;
  int pid_ = -1;
};

class JobListener {
 public:
  JobListener();
  ~JobListener();
  JobListener(const JobListener&) = delete;
  JobListener& operator=(const JobListener&) = delete;

  int port() const { return port_; }
  std::string device_uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // The bytes of the next job to arrive (a connection read to its end).
  std::optional<std::string> next_job(std::chrono::milliseconds wait = std::chrono::seconds(20));

 private:
  void accept_loop();

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> jobs_;
  bool stop_ = false;
};

}  // namespace zem::testing
