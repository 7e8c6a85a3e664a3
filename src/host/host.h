#pragma once
// The display and keyboard that fit the program's standard output and input:
// a terminal presenter and decoder when they are terminals, byte streams
// when they are redirected.
#include <memory>

#include "host/display.h"
#include "host/keyboard.h"
#include "host/terminal.h"

namespace zem::host {

std::unique_ptr<Display> open_display(const TerminalSession& terminal);
std::unique_ptr<Keyboard> open_keyboard(const TerminalSession& terminal);

}  // namespace zem::host
