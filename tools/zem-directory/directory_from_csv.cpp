/*
 * Builds directory records from CSV rows in two stages. The chosen columns are first looked up in
 * the header, and any failure there ends the work before a record is made. Then each later row is
 * read on its own: an unreadable prefix leaves out that row with a reason, and the rest go on.
 * Records and reasons are returned together, so a caller has to look at both.
 */
#include "zem-directory/directory_from_csv.h"

#include <optional>

#include "directory/record_layout.h"
#include "text/text.h"
#include "zem-directory/plain_text.h"

namespace zem::tool {

namespace {

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// False for an empty text, and true for ASCII digits only, which the number conversion below
// relies on.
bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct Prefix {
  std::string area;  // "" when the cell names none
  std::string exchange;
};

// Expects a cell without blanks around it. 303-245 and 303245 both give area 303 and exchange 245;
// 245 alone gives an empty area; 30-245 gives nothing.
std::optional<Prefix> prefix_of(std::string_view cell) {
  if (cell.size() == 3 && digits(cell)) return Prefix{"", std::string(cell)};
  if (cell.size() == 6 && digits(cell)) return Prefix{std::string(cell.substr(0, 3)), std::string(cell.substr(3))};
  if (cell.size() == 7 && cell[3] == '-' && digits(cell.substr(0, 3)) && digits(cell.substr(4)))
    return Prefix{std::string(cell.substr(0, 3)), std::string(cell.substr(4))};
  return std::nullopt;
}

// A column chosen by an option: its index in the rows.
struct Column {
  std::size_t index = 0;
  bool given = false;
};

std::string header_names(const CsvRow& header) {
  std::string names;
  for (const std::string& cell : header.cells) names += (names.empty() ? "" : ", ") + std::string(without_blanks(cell));
  return names;
}

}  // namespace

CsvDirectory directory_from_csv(const std::vector<CsvRow>& rows, const CsvColumns& columns, std::string_view area) {
  CsvDirectory result;
  if (rows.empty()) {
    result.error = "no header line: the first line names the columns";
    return result;
  }
  const CsvRow& header = rows.front();
  const auto find = [&](std::string_view option, const std::string& choice) {
    Column column;
    // Once a lookup has failed the later ones do nothing, so the first error is the one reported.
    if (choice.empty() || !result.error.empty()) return column;
    column.given = true;
    // Digits are taken as a column number, so a header cell made of digits alone cannot be chosen
    // by its name.
    if (digits(choice)) {
      // Six digits at most keep std::stoul from overflowing; a longer number becomes 0, which the
      // range check refuses.
      const std::size_t number = choice.size() <= 6 ? std::stoul(choice) : 0;
      // For 0 this wraps around to a huge index, but the error set below makes the function return
      // before any row is read with it.
      column.index = number - 1;
      if (number >= 1 && number <= header.cells.size()) return column;
      result.error = std::string(option) + " " + choice + ": the header line has " +
                     std::to_string(header.cells.size()) + " columns, counted from 1";
      return column;
    }
    for (std::size_t i = 0; i < header.cells.size(); ++i) {
      if (text::lower_cased(without_blanks(header.cells[i])) == text::lower_cased(without_blanks(choice))) {
        column.index = i;
        return column;
      }
    }
    result.error = std::string(option) + " " + text::with_controls_masked(choice) +
                   ": no such column; the header line names " + text::with_controls_masked(header_names(header));
    return column;
  };
  const Column prefix = find("--prefix", columns.prefix);
  const Column city = find("--city", columns.city);
  const Column switch_type = find("--switch", columns.switch_type);
  const Column office = find("--office", columns.office);
  const Column address = find("--address", columns.address);
  if (!result.error.empty()) return result;

  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const auto cell = [&](const Column& column) -> std::string_view {
      // A row may be shorter than the header; its missing cells read as empty, as does a column
      // that was not chosen.
      return column.given && column.index < row.cells.size() ? without_blanks(row.cells[column.index])
                                                             : std::string_view{};
    };
    const std::string_view prefix_cell = cell(prefix);
    const std::optional<Prefix> found = prefix_of(prefix_cell);
    const std::string line = "line " + std::to_string(row.line) + ": ";
    if (!found) {
      result.left_out.push_back(line + "the prefix column holds \"" + text::with_controls_masked(prefix_cell) +
                                "\", not NXX, NPA-NXX or NPANXX");
      continue;
    }
    if (!area.empty()) {
      // Without an area code in the cell there is no telling whether the row belongs, so it is
      // reported rather than guessed at.
      if (found->area.empty()) {
        result.left_out.push_back(line + "the prefix " + found->exchange + " names no area code for --area");
        continue;
      }
      // A row of another area is what --area is meant to drop, so it is not listed among those
      // left out.
      if (found->area != area) continue;
    }
    // The order is that of the record's fields: prefix, switch, office, address, city. The area
    // code has no field and is lost here.
    result.records.push_back(format_record({found->exchange, plain_text(cell(switch_type)), plain_text(cell(office)),
                                            plain_text(cell(address)), text::upper_cased(plain_text(cell(city)))}));
  }
  return result;
}

}  // namespace zem::tool
