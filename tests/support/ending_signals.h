#pragma once
// The signals that end a process by their default action beyond the four a
// user sends most (TERM, HUP, INT, QUIT) and the crashes: each must give the
// terminal and a terminal printer back as those do. Named for test names.
#include <csignal>
#include <string>
#include <vector>

namespace zem::testing {

struct NamedSignal {
  int number;
  std::string name;
};

inline std::vector<NamedSignal> other_ending_signals() {
  return {
      {SIGUSR1, "USR1"},   {SIGUSR2, "USR2"},     {SIGPROF, "PROF"},   {SIGVTALRM, "VTALRM"},
      {SIGXCPU, "XCPU"},  // what prlimit --cpu sends
      {SIGXFSZ, "XFSZ"},   {SIGIO, "IO"},         {SIGSYS, "SYS"},     {SIGTRAP, "TRAP"},
      {SIGPWR, "PWR"},     {SIGSTKFLT, "STKFLT"}, {SIGRTMIN, "RTMIN"}, {SIGRTMIN + 3, "RTMIN3"},
      {SIGRTMAX, "RTMAX"},
  };
}

}  // namespace zem::testing
