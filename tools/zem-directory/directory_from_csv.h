#pragma once
// A directory file from the rows of a CSV file: a prefix column and a city
// column, and optionally the switch type, the covering office and the
// address, each chosen by its header name or its number.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zem-directory/csv_file.h"

namespace zem::tool {

// The columns, each a header name (in any letter case, blanks around it
// dropped) or a number counted from 1; "" for a field not given.
struct CsvColumns {
  std::string prefix{}, city{}, switch_type{}, office{}, address{};
};

struct CsvDirectory {
  std::vector<std::string> records;  // each without its line end, in the rows' order
  // A row left out, each as "line N: why": a prefix that cannot be read,
  // or one without the area code that --area chooses by.
  std::vector<std::string> left_out;
  std::string error{};  // "": the columns were found; else why not
};

// The records of the rows after the header (the first row). The prefix
// cell holds NXX, NPA-NXX or NPANXX; with `area` only the rows of that area
// code are taken. Every cell is plain text (plain_text), the city in upper
// case, as the city search compares it.
CsvDirectory directory_from_csv(const std::vector<CsvRow>& rows, const CsvColumns& columns, std::string_view area);

}  // namespace zem::tool
