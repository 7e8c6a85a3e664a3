#include "directory/record_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

const std::string full_record = "534  5ESS    FIRST OFFICE       1 QUARRY LANE                   NORTHWICK   ";

TEST(RecordLayout, FieldsGoToTheirColumnsCutAndFilledToTheirWidths) {
  struct Case {
    RecordFields fields;
    std::string record;
  };
  const Case cases[] = {
      {{"534", "5ESS", "FIRST OFFICE", "1 QUARRY LANE", "NORTHWICK"}, full_record},
      {{"245", "", "BOULDER, CO", "", "BOULDER"},
       "245          BOULDER, CO                                        BOULDER     "},
      // Cut to the widths: 3, 4, 19, 32, 12.
      {{"2450", "5ESSX", "COLORADO SPRINGS, CO", std::string(40, 'A'), "COLORADO SPRINGS"},
       "245  5ESS    COLORADO SPRINGS, C" + std::string(32, 'A') + "COLORADO SPR"},
      // Blanks around a field go; control bytes become blanks, so that no
      // field can cut, join or shorten the record.
      {{" 24", "\t1A",
        "A\rB\nC\x1a"
        "D",
        "  X ", std::string("\0Y", 2)},
       "24   1A      A B C D            X                               Y           "},
      {{}, std::string(76, ' ')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_record(c.fields), c.record);
    EXPECT_EQ(format_record(c.fields).size(), record_width);
  }
}

TEST(RecordLayout, TheFieldsOfARecordAreWhereTheProgramReadsThem) {
  struct Case {
    std::string record;
    RecordFields fields;
  };
  const Case cases[] = {
      {full_record, {"534", "5ESS", "FIRST OFFICE", "1 QUARRY LANE", "NORTHWICK"}},
      // Anything after the city shifts it; the address runs to the city.
      {full_record + "X", {"534", "5ESS", "FIRST OFFICE", "1 QUARRY LANE                   N", "ORTHWICK   X"}},
      // A short record: its last 12 characters are the city, the office and
      // the address end where it starts.
      {"534  5ESS    SHORT OFFICE", {"534", "5ESS", "", "", "SHORT OFFICE"}},
      {"534  5ESS    THE OFFICE   NORTHWICK", {"534", "5ESS", "THE OFFICE", "", "NORTHWICK"}},
      {"534  5ESS", {"534", "5ESS", "", "", "534  5ESS"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(record_fields(c.record), c.fields) << c.record;
}

TEST(RecordLayout, AFormattedRecordGivesItsFieldsBack) {
  const RecordFields fields{"303", "DMS1", "GOLDEN, CO", "1 MAIN ST", "GOLDEN"};
  EXPECT_EQ(record_fields(format_record(fields)), fields);
  EXPECT_EQ(format_record(record_fields(full_record)), full_record);
}

}  // namespace
}  // namespace zem
