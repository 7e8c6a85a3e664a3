#pragma once
// The search loop: prompt, listing, print question or not-found message, for
// ever; QQQ leaves it through the quit sequence.
#include "control/startup.h"

namespace zem {

[[noreturn]] void run_search_loop(const Settings& settings, ProgramParts& parts);

}  // namespace zem
