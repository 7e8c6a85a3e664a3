// No test reaches a printer of the machine it runs on: every test process
// starts with CUPS at a socket nobody listens on, and with none of the
// printer variables of the shell that runs the tests. A test that prints
// names its printer, or points CUPS_SERVER at a scheduler of its own, itself;
// the programs the tests start inherit the same.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool no_machine_printer = [] {
  ::setenv("CUPS_SERVER", ZEM_TEST_NO_CUPS, 1);
  for (const char* name : {"ZEM_LPT1", "ZEM_LPT2", "LPDEST", "PRINTER"}) ::unsetenv(name);
  return true;
}();

}  // namespace
