/*
 * Checks the report on a directory file: a line with the record count and the longest record, a
 * line for each kind of trouble, and a verdict on whether every record can be searched. Each case
 * writes exact bytes to a temporary folder and compares the whole report, so wording, order and
 * counts are all fixed here. Trouble in the contents goes into the report lines, while a file that
 * cannot be read at all gives an error instead.
 */
#include "zem-directory/file_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zem::tool {
namespace {

using Lines = std::vector<std::string>;

// A full record of 76 characters, its city field the last 12, from column 64; the cases below cut
// it at fixed columns, so its blanks matter.
const std::string record = "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK   ";

TEST(FileCheck, SaysWhatKeepsARecordFromBeingFound) {
  const std::string lf_alone =
      "LF alone (in record 1): zem reads such an LF as text, so those lines are one record; make the file with "
      "zem-directory csv, or mend it with sed 's/$/\\r/'";
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;  // after "FILE: "
    bool searchable;
  };
  // The numbers follow from the bytes. Three records ended by LF alone make one of 3 x 77 = 231
  // characters, as each LF counts as text. A record with its CR LF takes 78 bytes, so the Ctrl-Z
  // after it is byte 79. The NUL case passes its length, 11, because a plain C string would end at
  // the first NUL; without its two NULs it is the usual 76 characters. Blank lines and NULs are
  // reported but leave the verdict good.
  const Case cases[] = {
      {"records ended by CR LF",
       record + "\r\n" + record + "\r\n",
       {"2 records, the longest 76 characters (record 1)", "every record can be searched"},
       true},
      {"blank lines, a last line without its end",
       record + "\r\n\r\n" + record,
       {"3 records, the longest 76 characters (record 1)",
        "1 blank line (record 2): an empty record matches only the empty key", "every record can be searched"},
       true},
      {"an empty file", "", {"no records: every search finds nothing", "not every record can be searched"}, false},
      {"lines ended by LF alone",
       record + "\n" + record + "\n" + record + "\n",
       {"1 record, the longest 231 characters (record 1)", "3 lines end in " + lf_alone,
        "not every record can be searched"},
       false},
      {"short records",
       "534  5ESS\r\nX\r\n" + record + "\r\n",
       {"3 records, the longest 76 characters (record 3)",
        "2 shorter than the city field, 12 characters (records 1, 2): the city search takes their first 3 "
        "characters for the city",
        "not every record can be searched"},
       false},
      {"a city field in lower case",
       record.substr(0, 64) + "northwick   \r\n",
       {"1 record, the longest 76 characters (record 1)",
        "1 with lower case at the start of the city field (record 1): the city search compares upper case",
        "not every record can be searched"},
       false},
      {"a Ctrl-Z before the end",
       record + "\r\n\x1a" + record + "\r\n",
       {"1 record, the longest 76 characters (record 1)",
        "a Ctrl-Z at byte 79 ends the data: the 78 bytes after it are never read", "not every record can be searched"},
       false},
      {"a Ctrl-Z at the very end",
       record + "\r\n\x1a",
       {"1 record, the longest 76 characters (record 1)", "every record can be searched"},
       true},
      {"NUL bytes",
       std::string("534\0\0  5ESS", 11) + record.substr(9) + "\r\n",
       {"1 record, the longest 76 characters (record 1)",
        "2 NUL bytes are dropped from the records they are in: the columns after a NUL move one to the left",
        "every record can be searched"},
       true},
      {"a line longer than a record keeps",
       std::string(40000, 'A') + "\r\n",
       {"1 record, the longest 32,767 characters (record 1)",
        "record 1 is cut at 32,767 characters, the most a record keeps: the rest of its line is never read",
        "not every record can be searched"},
       false},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.write("zem.dat", c.bytes).string();
    const FileCheck check = check_directory_file(path);
    // No error even for the cases that cannot be searched: the file was read, and its trouble is
    // told in the lines.
    EXPECT_EQ(check.error, "");
    Lines expected;
    // The path differs from run to run, so it is put before each expected line here instead of in
    // the table.
    for (const std::string& line : c.lines) expected.push_back(path + ": " + line);
    EXPECT_EQ(check.lines, expected);
    EXPECT_EQ(check.searchable, c.searchable);
  }
}

TEST(FileCheck, CountsPastTheFirstFewRecordsItNames) {
  std::string bytes;
  // Eight records of one character each fall short of the 12 of the city field; the report names
  // the first five and counts the other three.
  for (int i = 0; i < 8; ++i) bytes += "X\r\n";
  testing::TempFolder folder;
  const std::string path = folder.write("zem.dat", bytes).string();
  const FileCheck check = check_directory_file(path);
  // The count, the short records and the verdict; the assertion also guards the index used next.
  ASSERT_EQ(check.lines.size(), 3u);
  EXPECT_EQ(check.lines[1],
            path +
                ": 8 shorter than the city field, 12 characters (records 1, 2, 3, 4, 5 and 3 more): the "
                "city search takes their first 3 characters for the city");
}

TEST(FileCheck, ReadsTheFileAsZemDoesAndSaysWhyNot) {
  testing::TempFolder folder;
  // Only the upper-case name exists, while the check asks for the lower-case one; the report must
  // keep the name asked for and add the one really read.
  folder.write("ZEM.DAT", record + "\r\n");
  const FileCheck other_case = check_directory_file(folder.file("zem.dat"));
  ASSERT_FALSE(other_case.lines.empty());
  EXPECT_EQ(other_case.lines[0], folder.file("zem.dat") + ": 1 record (read as " + folder.file("ZEM.DAT") +
                                     "), the longest 76 characters (record 1)");
  // Neither a missing file nor a folder can be checked, and each error starts with the path as it
  // was given.
  EXPECT_EQ(check_directory_file(folder.file("missing.dat")).error, folder.file("missing.dat") + ": no such file");
  EXPECT_EQ(check_directory_file(folder.path().string()).error, folder.path().string() + ": a folder, not a file");
}

}  // namespace
}  // namespace zem::tool
