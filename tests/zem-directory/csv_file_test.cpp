#include "zem-directory/csv_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zem::tool {
namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells cells_of(const CsvRows& rows) {
  Cells cells;
  for (const CsvRow& row : rows.rows) cells.push_back(row.cells);
  return cells;
}

TEST(CsvFile, CellsAndRowsAsSpreadsheetsAndReportsWriteThem) {
  struct Case {
    std::string text;
    Cells cells;
  };
  const Case cases[] = {
      {"a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},  // LF, and no line end at the end
      {"a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"a,,c,\n", {{"a", "", "c", ""}}},
      {"\"a,b\",\"say \"\"hi\"\"\",c\n", {{"a,b", "say \"hi\"", "c"}}},
      {"\"two\r\nlines\",x\n", {{"two\r\nlines", "x"}}},
      {"\"q\"tail,x\n", {{"qtail", "x"}}},                 // what follows the closing quote is kept
      {"a\"b,c\n", {{"a\"b", "c"}}},                       // a quote inside a cell is text
      {"\xEF\xBB\xBFname,x\n", {{"name", "x"}}},           // the byte order mark goes
      {"a,b\n\n  \n,,\n1,2\n", {{"a", "b"}, {"1", "2"}}},  // blank lines and empty rows give none
      // The tab-separated report, its cells padded; a semicolon's export.
      {"State\tNPA-NXX\tRateCenter\nCO\t303-245\tBOULDER  \n",
       {{"State", "NPA-NXX", "RateCenter"}, {"CO", "303-245", "BOULDER  "}}},
      {"a;b\n1,5;2\n", {{"a", "b"}, {"1,5", "2"}}},
      {"a\tb,c\n", {{"a\tb", "c"}}},  // a comma in the first line: commas separate
      {"", {}},
  };
  for (const Case& c : cases) {
    const CsvRows rows = read_csv(c.text);
    EXPECT_EQ(rows.error, "") << c.text;
    EXPECT_EQ(cells_of(rows), c.cells) << c.text;
  }
}

TEST(CsvFile, RowsKnowTheLineTheyStartOn) {
  const CsvRows rows = read_csv("h\r\n\r\n\"a\nb\"\r\nc\n");
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0].line, 1u);
  EXPECT_EQ(rows.rows[1].line, 3u);
  EXPECT_EQ(rows.rows[2].line, 5u);
}

TEST(CsvFile, AQuotedCellThatNeverEndsNamesTheLineItStartsOn) {
  EXPECT_EQ(read_csv("a,b\n1,\"2\n3,4\n").error, "line 2: a quoted cell that never ends");
  EXPECT_EQ(read_csv("\"").error, "line 1: a quoted cell that never ends");
}

}  // namespace
}  // namespace zem::tool
