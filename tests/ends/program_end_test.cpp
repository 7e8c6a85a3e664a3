// The program's ends as values: the message table and the report's location.
#include "ends/program_end.h"

#include <gtest/gtest.h>

namespace zem {
namespace {

// The last three rows have no text of their own: 1, 15 and 77 must come back with the words of
// 255.
TEST(ErrorMessages, TheNumbersTheProgramRaises) {
  struct Case {
    int number;
    const char* text;
  };
  const Case cases[] = {
      {5, "Illegal function call"}, {6, "Overflow"},         {7, "Out of memory"},
      {13, "Type mismatch"},        {24, "Device timeout"},  {25, "Device fault"},
      {27, "Out of paper"},         {53, "File not found"},  {55, "File already open"},
      {57, "Device I/O error"},     {62, "Input past end of file"}, {68, "Device unavailable"},
      {70, "Permission denied"},    {71, "Disk not ready"},  {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"}, {255, "Unprintable error"},
      {1, "Unprintable error"},     {15, "Unprintable error"}, {77, "Unprintable error"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_message(c.number), c.text) << c.number;
}

TEST(ErrorLocation, IsStableForTheSameCallSite) {
  // A default argument is evaluated at each call, so the site is that of the call to where(), not
  // of this lambda. The two calls below must therefore stay on separate lines for their offsets to
  // differ.
  auto where = [](CallSite site = CallSite::here()) { return Location::of(site); };
  Location a = where();
  Location b = where();
  EXPECT_NE(a.offset, b.offset) << "two lines, two locations";
  EXPECT_EQ(a.block, b.block) << "one file, one block";
  // Only the file's name counts towards the block; the folders before it must not change the
  // reported location.
  EXPECT_EQ(Location::of({"/x/y/search_loop.cpp", 7}).block, Location::of({"search_loop.cpp", 7}).block);
}

}  // namespace
}  // namespace zem
