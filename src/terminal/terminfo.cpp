#include "terminal/terminfo.h"

#include <curses.h>
#include <sys/mman.h>
#include <term.h>

#include <algorithm>
#include <new>
#include <string>

namespace zem::host {

namespace {

bool present(const char* capability) { return capability != nullptr && capability != reinterpret_cast<char*>(-1); }

// A string capability as bytes to send: terminfo's padding ($<5>) is a delay
// for hardware terminals, not something to write.
std::string without_padding(const char* capability) {
  std::string bytes;
  for (const char* at = capability; *at != '\0'; ++at) {
    if (at[0] == '$' && at[1] == '<') {
      const char* close = at + 2;
      while (*close != '\0' && *close != '>') ++close;
      if (*close == '>') {
        at = close;
        continue;
      }
    }
    bytes += *at;
  }
  return bytes;
}

// setupterm does not check every allocation it makes: with too little memory
// left it crashes (it takes the length of a string it could not allocate).
// So the room it needs must be there before it is called: its entry takes a
// few KiB, and the C library's allocator grows its heap by 128 KiB more than
// it is asked for. Without that room, the program's allocation failure
// ("Out of memory") comes first. Stepped address-space limits saw the crash
// over about 80 KiB with no room asked for, and never with this.
constexpr std::size_t setupterm_room = 256 * 1024;

void make_sure_of_room(std::size_t bytes) {
  for (;;) {
    // Writable private memory, as the allocator's own: it counts against
    // every limit the allocator's would (address space, data).
    void* const room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room != MAP_FAILED) {
      ::munmap(room, bytes);
      return;
    }
    // As operator new does without memory: the handler frees some (and
    // throws) or ends the program; there may be no memory for an exception.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

TerminalCapabilities terminal_capabilities(std::string_view term) {
  TerminalCapabilities capabilities;
  if (term.empty()) return capabilities;
  const std::string name(term);
  make_sure_of_room(setupterm_room);
  int status = 0;
  // Looked up and freed at once: nothing of it stays set up.
  if (::setupterm(name.c_str(), -1, &status) != OK) return capabilities;
  capabilities.addresses_cursor = present(::tigetstr("cup")) && ::tigetflag("hc") <= 0;
  capabilities.erases_in_colour = ::tigetflag("bce") > 0;
  capabilities.colours = std::max(::tigetnum("colors"), 0);
  capabilities.direct_colour = ::tigetflag("RGB") > 0 || ::tigetflag("Tc") > 0;
  capabilities.sets_cursor_shape = present(::tigetstr("Ss"));
  if (const char* reset = ::tigetstr("Se"); present(reset)) capabilities.cursor_shape_reset = without_padding(reset);
  ::del_curterm(cur_term);
  return capabilities;
}

}  // namespace zem::host
