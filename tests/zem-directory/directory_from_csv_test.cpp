/*
 * Turns CSV texts into directory records and compares them with records built by format_record.
 * Most tests go through convert, which parses with read_csv and hands the rows on with a choice of
 * columns and an optional area code. The result has three parts: records in the order of the rows,
 * messages for rows left out, and an error when the columns themselves cannot be found. The last
 * test checks plain_text alone.
 */
#include "zem-directory/directory_from_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/record_layout.h"
#include "zem-directory/plain_text.h"

namespace zem::tool {
namespace {

using Records = std::vector<std::string>;

// Rows in the column names of the public report of central-office codes.
const std::string report =
    "State,NPA-NXX,Ocn,Company,RateCenter,EffectiveDate,Use,AssignDate,Initial/Growth\r\n"
    "CO,303-245,9636,QWEST CORPORATION,BOULDER,,AS,01/01/1980,I\r\n"
    "CO,720-245,9636,QWEST CORPORATION,DENVER,,AS,01/01/1998,I\r\n"
    "CO,303-215,9636,\"QWEST CORPORATION, DBA CENTURYLINK QC\",Golden,,AS,01/01/1980,I\r\n";

// An empty area means no filter. The parse is checked with EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
CsvDirectory convert(const std::string& text, const CsvColumns& columns, std::string_view area = {}) {
  const CsvRows rows = read_csv(text);
  EXPECT_EQ(rows.error, "");
  return directory_from_csv(rows.rows, columns, area);
}

// The three column choices must give the same records: exact names, names in another case with
// blanks around them, and numbers counted from 1. Columns not chosen leave their fields blank. The
// city is put in capitals, so Golden becomes GOLDEN.
TEST(DirectoryFromCsv, ColumnsByHeaderNameInAnyLetterCaseOrByNumber) {
  const Records expected{
      format_record({"245", "", "QWEST CORPORATION", "", "BOULDER"}),
      format_record({"245", "", "QWEST CORPORATION", "", "DENVER"}),
      format_record({"215", "", "QWEST CORPORATION, DBA CENTURYLINK QC", "", "GOLDEN"}),  // cut to 19
  };
  for (const CsvColumns& columns : {CsvColumns{.prefix = "NPA-NXX", .city = "RateCenter", .office = "Company"},
                                    CsvColumns{.prefix = " npa-nxx ", .city = "RATECENTER", .office = "company"},
                                    CsvColumns{.prefix = "2", .city = "5", .office = "4"}}) {
    const CsvDirectory directory = convert(report, columns);
    EXPECT_EQ(directory.error, "");
    EXPECT_EQ(directory.records, expected) << columns.prefix;
    EXPECT_TRUE(directory.left_out.empty());
  }
  // The expected records come from format_record too, so this literal pins the layout itself: the
  // office starts at the 14th character and keeps 19, here "QWEST CORPORATION," and one blank.
  EXPECT_EQ(expected[2], "215          QWEST CORPORATION,                                 GOLDEN      ");
}

// The prefix 245 occurs under both 303 and 720; the filter keeps only BOULDER's. The office stays
// blank although the report has a Company column, because no column was chosen for it.
TEST(DirectoryFromCsv, AreaKeepsTheRowsOfOneAreaCode) {
  const CsvDirectory directory = convert(report, {.prefix = "NPA-NXX", .city = "RateCenter"}, "303");
  EXPECT_EQ(directory.records,
            (Records{format_record({"245", "", "", "", "BOULDER"}), format_record({"215", "", "", "", "GOLDEN"})}));
}

TEST(DirectoryFromCsv, APrefixIsNxxNpaNxxOrNpanxxAndEveryFieldHasItsPlace) {
  // The literals break before "al" because a hex escape takes in every hex digit that follows, and
  // a is one. The text mixes UTF-8 and Windows-1252, so the encoding cannot be settled once for
  // the whole input.
  const std::string own =
      "Exchange,Type,Office,Street,Town\n"
      "534,5ESS,Main office,1 Quarry Lane,Northwick\n"
      "303245,DMS1,North,2 Quarry Lane,Montr\xc3\xa9"
      "al\n"  // UTF-8
      "303-246,1AES,South,3 Quarry Lane,Montr\xe9"
      "al\n";  // Windows-1252
  const CsvDirectory directory = convert(
      own, {.prefix = "Exchange", .city = "Town", .switch_type = "Type", .office = "Office", .address = "Street"});
  // Only the last three digits of a longer prefix reach the record: 303245 gives 245. Capitals are
  // for the city alone; "Main office" keeps its case.
  EXPECT_EQ(directory.records, (Records{
                                   format_record({"534", "5ESS", "Main office", "1 Quarry Lane", "NORTHWICK"}),
                                   format_record({"245", "DMS1", "North", "2 Quarry Lane", "MONTREAL"}),
                                   format_record({"246", "1AES", "South", "3 Quarry Lane", "MONTREAL"}),
                               }));
}

TEST(DirectoryFromCsv, ARowWhosePrefixCannotBeTakenIsLeftOutAndNamed) {
  const std::string rows =
      "prefix,city\n"
      "534,NORTHWICK\n"
      "53,SHORT\n"
      "\"\",EMPTY\n"
      "5344,LONG\n"
      "303-2a5,LETTER\n"
      "535\n";  // no city cell: an empty city
  const CsvDirectory directory = convert(rows, {.prefix = "prefix", .city = "city"});
  EXPECT_EQ(directory.records,
            (Records{format_record({"534", "", "", "", "NORTHWICK"}), format_record({"535", "", "", "", ""})}));
  EXPECT_EQ(directory.left_out, (Records{
                                    "line 3: the prefix column holds \"53\", not NXX, NPA-NXX or NPANXX",
                                    "line 4: the prefix column holds \"\", not NXX, NPA-NXX or NPANXX",
                                    "line 5: the prefix column holds \"5344\", not NXX, NPA-NXX or NPANXX",
                                    "line 6: the prefix column holds \"303-2a5\", not NXX, NPA-NXX or NPANXX",
                                }));
  // --area needs the area code in the prefix.
  const CsvDirectory by_area = convert("prefix,city\n534,X\n303534,Y\n", {.prefix = "prefix", .city = "city"}, "303");
  EXPECT_EQ(by_area.records, Records{format_record({"534", "", "", "", "Y"})});
  // With an area given, a bare 534 cannot be matched to it, so the row is reported, while 303534
  // passes and becomes 534.
  EXPECT_EQ(by_area.left_out, Records{"line 2: the prefix 534 names no area code for --area"});
}

// A choice made of digits is taken as a column number, so "10" fails against nine columns instead
// of being looked up as a name. 0 is out of range, and 99999999999, too big for 32 bits, must give
// the same message. An optional column such as the address is checked as well once it is named.
TEST(DirectoryFromCsv, AColumnThatIsNotThereIsAnError) {
  struct Case {
    CsvColumns columns;
    std::string error;
  };
  const Case cases[] = {
      {{.prefix = "NPA", .city = "RateCenter"},
       "--prefix NPA: no such column; the header line names State, NPA-NXX, Ocn, Company, RateCenter, "
       "EffectiveDate, Use, AssignDate, Initial/Growth"},
      {{.prefix = "NPA-NXX", .city = "10"}, "--city 10: the header line has 9 columns, counted from 1"},
      {{.prefix = "0", .city = "5"}, "--prefix 0: the header line has 9 columns, counted from 1"},
      {{.prefix = "2", .city = "5", .address = "99999999999"},
       "--address 99999999999: the header line has 9 columns, counted from 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(report, c.columns).error, c.error);
  // Without rows there is no header to count in, so even columns chosen by number fail.
  EXPECT_EQ(directory_from_csv({}, {.prefix = "1", .city = "2"}, "").error,
            "no header line: the first line names the columns");
}

TEST(PlainText, LettersLoseTheirAccentsAndNothingButAsciiReachesARecord) {
  struct Case {
    std::string text, plain;
  };
  const Case cases[] = {
      {"Boulder, CO", "Boulder, CO"},
      {"Ca\xc3\xb1on City", "Canon City"},
      {"Contrec\xc5\x93ur", "Contrecoeur"},
      {"H\xc4\x81na", "Hana"},
      {"Gasp\xe9", "Gaspe"},             // Windows-1252
      {"\x93quoted\x94", "\"quoted\""},  // Windows-1252 quotes
      {"tab\there\r\nnext", "tab here  next"},
      {"\xe6\x9d\xb1\xe4\xba\xac", "??"},  // no Latin letters
  };
  for (const Case& c : cases) EXPECT_EQ(plain_text(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace zem::tool
