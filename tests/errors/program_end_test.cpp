// The program's ends as values: the message table and the report's location.
#include "errors/program_end.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace zem {
namespace {

// Every error the program raises reports itself in words of its own, told
// apart from every other; a number it has no words for is "Unprintable
// error". (The words themselves are checked where the user reads them, in
// the screen tests of each end.)
TEST(ErrorMessages, EachErrorTheProgramRaisesHasAnAnswerOfItsOwn) {
  const ErrorNumber raised[] = {
      err_illegal_function_call, err_overflow,        err_out_of_memory,    err_type_mismatch,
      err_device_timeout,        err_device_fault,    err_out_of_paper,     err_file_not_found,
      err_file_already_open,     err_device_io_error, err_input_past_end,   err_device_unavailable,
      err_permission_denied,     err_disk_not_ready,  err_disk_media_error, err_path_file_access_error,
      err_path_not_found,
  };
  std::set<std::string_view> texts;
  for (const ErrorNumber number : raised) {
    const std::string_view text = error_message(number);
    EXPECT_NE(text, "Unprintable error") << number;
    EXPECT_FALSE(text.empty()) << number;
    EXPECT_TRUE(texts.insert(text).second) << number << " says what another number says: " << text;
  }
  for (const int unknown : {0, 1, 256, -1, 1000}) EXPECT_EQ(error_message(unknown), "Unprintable error") << unknown;
  EXPECT_EQ(error_message(err_unprintable), "Unprintable error");
}

TEST(ErrorLocation, IsStableForTheSameCallSite) {
  auto where = [](CallSite site = CallSite::here()) { return Location::of(site); };
  Location a = where();
  Location b = where();
  EXPECT_NE(a.line, b.line) << "two lines, two locations";
  EXPECT_EQ(a.file_hash, b.file_hash) << "one file, one hash";
  EXPECT_EQ(Location::of({"/x/y/search_loop.cpp", 7}).file_hash, Location::of({"search_loop.cpp", 7}).file_hash);
}

}  // namespace
}  // namespace zem
