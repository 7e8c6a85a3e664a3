#pragma once
// The rows of a CSV file: a spreadsheet's export, or a public report of
// central-office codes (those are tab-separated).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zem::tool {

struct CsvRow {
  std::size_t line = 0;  // where the row starts, from 1
  std::vector<std::string> cells;
};

struct CsvRows {
  std::vector<CsvRow> rows;
  std::string error{};  // "": all of the text was read
};

// The rows of `text`. Cells are separated by commas, or by tabs or
// semicolons when the first line holds one of those and no comma; a row
// ends at CR LF, LF or CR. A cell that starts with a double quote runs to
// the next quote that is not doubled, separators and line ends included
// ("" is a quote); what follows that quote up to the separator is kept.
// A UTF-8 byte order mark at the start is dropped; a line of blanks or of
// empty cells gives no row. A quoted cell that never ends is an error, which names its line.
CsvRows read_csv(std::string_view text);

}  // namespace zem::tool
