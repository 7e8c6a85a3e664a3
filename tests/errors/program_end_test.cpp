// The program's ends as values: the message table and the report's location.
#include "errors/program_end.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zem {
namespace {

// Every error the program raises reports itself by the text of its number:
// the number the program's name for it stands for, and the words the report
// shows for that number. A number without words of its own is reported with
// those of 255.
TEST(ErrorMessages, EachErrorTheProgramRaisesHasTheTextOfItsNumber) {
  struct Row {
    ErrorNumber error;
    int number;
    std::string_view text;
  };
  const Row table[] = {
      {err_illegal_function_call, 5, "Illegal function call"},
      {err_overflow, 6, "Overflow"},
      {err_out_of_memory, 7, "Out of memory"},
      {err_type_mismatch, 13, "Type mismatch"},
      {err_device_timeout, 24, "Device timeout"},
      {err_device_fault, 25, "Device fault"},
      {err_out_of_paper, 27, "Out of paper"},
      {err_file_not_found, 53, "File not found"},
      {err_file_already_open, 55, "File already open"},
      {err_device_io_error, 57, "Device I/O error"},
      {err_input_past_end, 62, "Input past end of file"},
      {err_device_unavailable, 68, "Device unavailable"},
      {err_permission_denied, 70, "Permission denied"},
      {err_disk_not_ready, 71, "Disk not ready"},
      {err_disk_media_error, 72, "Disk-media error"},
      {err_path_file_access_error, 75, "Path/File access error"},
      {err_path_not_found, 76, "Path not found"},
      {err_unprintable, 255, "Unprintable error"},
  };
  for (const Row& row : table) {
    EXPECT_EQ(static_cast<int>(row.error), row.number) << row.text;
    EXPECT_EQ(error_message(row.number), row.text) << row.number;
  }
  for (const int unknown : {0, 1, 15, 77, 254, 256, -1, 1000}) {
    EXPECT_EQ(error_message(unknown), error_message(err_unprintable)) << unknown;
  }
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
