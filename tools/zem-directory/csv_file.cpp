/*
 * Turns CSV text into rows in a single pass: the separator is settled from the first line, then
 * one position moves through the text cell by cell. A line counter moves with it, also inside
 * quoted cells, so rows and errors carry the line numbers an editor would show.
 */
#include "zem-directory/csv_file.h"

#include <algorithm>

namespace zem::tool {

namespace {

char separator_of(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find_first_of("\r\n"));
  // The order decides: a first line with both a tab and a semicolon is split at tabs.
  for (const char separator : {',', '\t', ';'}) {
    if (first_line.find(separator) != std::string_view::npos) return separator;
  }
  return ',';
}

}  // namespace

CsvRows read_csv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const char separator = separator_of(text);
  CsvRows result;
  std::size_t pos = 0;
  std::size_t line = 1;
  // Past the line end at `pos`, if there is one there.
  const auto take_line_end = [&] {
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    } else if (pos < text.size() && text[pos] == '\n') {
      ++pos;
    } else {
      return false;
    }
    ++line;
    return true;
  };
  while (pos < text.size()) {
    CsvRow row{line, {}};
    for (;;) {
      std::string cell;
      if (pos < text.size() && text[pos] == '"') {
        // Kept because `line` moves on with each line end inside the cell, while the error must
        // name where the quote opened.
        const std::size_t opened_at = line;
        ++pos;
        for (;;) {
          if (pos >= text.size()) {
            result.error = "line " + std::to_string(opened_at) + ": a quoted cell that never ends";
            return result;
          }
          if (text[pos] == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              cell += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          const std::size_t before = pos;
          if (take_line_end()) {
            // Copies the line end as it stands, so CR LF inside quotes stays two characters.
            cell.append(text.substr(before, pos - before));
          } else {
            cell += text[pos++];
          }
        }
      }
      // Reads a whole unquoted cell, or what follows a closing quote: "a"b gives ab.
      const std::size_t end = std::min(text.find_first_of(std::string{separator, '\r', '\n'}, pos), text.size());
      cell.append(text.substr(pos, end - pos));
      pos = end;
      row.cells.push_back(std::move(cell));
      if (pos < text.size() && text[pos] == separator) {
        // Even at the end of the text another cell follows, so "a," gives two cells, the second
        // empty.
        ++pos;
        continue;
      }
      take_line_end();
      break;
    }
    // A blank line, or one of empty cells, as spreadsheets end their exports.
    const bool blank = std::all_of(row.cells.begin(), row.cells.end(), [](const std::string& cell) {
      return cell.find_first_not_of(" \t") == std::string::npos;
    });
    if (!blank) result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace zem::tool
