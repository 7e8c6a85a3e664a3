#include "console/console.h"

#include <gtest/gtest.h>

#include "support/memory_display.h"
#include "termination/program_end.h"

namespace zem {
namespace {

using testing::MemoryDisplay;

TEST(ConsoleStart, TakesTheFoundRowsWithTheLastRowOutsideTheView) {
  MemoryDisplay display(50);
  Console console(display);
  EXPECT_EQ(console.rows(), 50);
  EXPECT_EQ(console.view_top(), 1);
  EXPECT_EQ(console.view_bottom(), 49);
  EXPECT_EQ(console.attribute(), 7);
}

}  // namespace
}  // namespace zem
