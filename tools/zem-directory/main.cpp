// zem-directory: makes directory files for zem (ZEM Finder) and checks them.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/output.h"
#include "text/text.h"
#include "zem-directory/csv_file.h"
#include "zem-directory/directory_from_csv.h"
#include "zem-directory/exchanges.h"
#include "zem-directory/file_check.h"
#include "zem-directory/plain_text.h"

namespace {

using namespace zem;

// 0: done; 1: nothing to write, rows left out, or records that cannot be
// searched; 2: arguments that name no command, or a file that cannot be
// read or written.
constexpr int status_done = 0;
// Output may already be complete when this is returned: make_from_csv writes the good rows and
// still ends with it when others were left out.
constexpr int status_findings = 1;
constexpr int status_trouble = 2;

// A raw string, printed exactly as it stands: its line breaks and column positions are what the
// user sees.
constexpr std::string_view usage = R"(zem-directory - make and check directory files for zem (ZEM Finder)

Usage: zem-directory area NPA
       zem-directory csv FILE --prefix COL --city COL [--switch COL]
                     [--office COL] [--address COL] [--area NPA]
       zem-directory check FILE
       zem-directory --help | -h | --version

  area NPA    the directory file of area code NPA on standard output: a
              record for each exchange whose locality the offline geocoder
              of libphonenumber names, the locality as office and city
  csv FILE    the directory file of the rows of a CSV file (- is standard
              input) on standard output; COL is a column's header name or
              its number from 1; the prefix column holds NXX, NPA-NXX or
              NPANXX, and --area keeps the rows of one area code
  check FILE  what zem makes of the directory file FILE: its records, and
              anything that keeps one from being found

The directory file zem reads when ZEM_DAT is unset and the current folder
has no zem.dat:
  mkdir -p ~/.local/share/zem
  zem-directory area 303 > ~/.local/share/zem/zem.dat

Exit status: 0 done; 1 nothing to write, rows left out, or records that
cannot be searched; 2 wrong arguments, or a file that cannot be read or
written. See man zem-directory for more.
)";

// A line on standard error. Written by the one write path of zem's host
// layer, but not by its terminal's warn, which would bring the terminal's
// library along.
void say(std::string_view line) { host::write_all(host::standard_error, "zem-directory: " + std::string(line) + "\n"); }

// Returns the status as well, so that a caller can end with a single return statement.
int usage_error(std::string_view why) {
  say(why);
  host::write_all(host::standard_error, "Try 'zem-directory --help' for more.\n");
  return status_trouble;
}

// Writes `text` to standard output; false, with the reason said, when it
// cannot be written. A reader that went away is no failure of ours: SIGPIPE
// ends the program, or, ignored, the writing stops quietly.
bool write_out(std::string_view text) {
  host::StandardOutput& out = host::standard_output();
  host::WriteResult result = out.append(text);
  // The flush is tried only after a good append, so `result` holds the first failure. The test
  // below asks for `failed` and not for ok(), which lets a status that is neither count as done.
  if (result.ok()) result = out.flush();
  if (result.status != host::WriteStatus::failed) return true;
  say("standard output: " + text::error_reason(result.error));
  return false;
}

// The records, each ended by CR LF, as zem reads them.
bool write_records(const std::vector<std::string>& records) {
  // All records go into one string first, so there is one write and at most one message about its
  // failure.
  std::string text;
  for (const std::string& record : records) text += record + "\r\n";
  return write_out(text);
}

int make_area(std::string_view npa) {
  // This has to come before exchanges_of_area, which turns the text into a number with std::stoi
  // and would throw on letters.
  if (!tool::is_area_code(npa))
    return usage_error("area " + text::with_controls_masked(npa) + ": an area code is three digits, the first 2 to 9");
  const tool::AreaExchanges area = tool::exchanges_of_area(npa);
  // Nothing has gone to standard output at this point, so a redirected file stays empty and the
  // status tells why. The area's name, if there is one, shows the user that the code itself is
  // known.
  if (area.exchanges.empty()) {
    std::string why = "the geocoder names no exchange of area code " + std::string(npa);
    if (!area.area.empty()) why += ", only the area as a whole: " + tool::plain_text(area.area);
    say(why);
    return status_findings;
  }
  std::vector<std::string> records;
  for (const tool::NamedExchange& exchange : area.exchanges)
    records.push_back(format_record(tool::exchange_record(exchange)));
  return write_records(records) ? status_done : status_trouble;
}

// `arguments` starts with the file and must not be empty, which main sees to. Everything is
// checked before any input is read, so a wrong option is reported without waiting for standard
// input.
int make_from_csv(std::span<const std::string_view> arguments) {
  const std::string_view file = arguments[0];
  tool::CsvColumns columns;
  std::string area;
  // Options and values come in pairs after the file: for FILE --prefix 1 --city 2 the options are
  // at 1 and 3.
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    const std::string_view option = arguments[i];
    // Maps an option to the string its value goes into, so that the checks below serve all of them
    // alike. A new option needs its line here and in the usage text.
    std::string* value = option == "--prefix"    ? &columns.prefix
                         : option == "--city"    ? &columns.city
                         : option == "--switch"  ? &columns.switch_type
                         : option == "--office"  ? &columns.office
                         : option == "--address" ? &columns.address
                         : option == "--area"    ? &area
                                                 : nullptr;
    if (value == nullptr) return usage_error("csv: unknown option " + text::with_controls_masked(option));
    // The bounds test must stay first, since the second half reads the next argument. An empty
    // value is refused because an empty string means "not given" in the tests that follow: it
    // would slip past the check for a repeated option.
    if (i + 1 == arguments.size() || arguments[i + 1].empty())
      return usage_error("csv: " + std::string(option) + " needs a value");
    if (!value->empty()) return usage_error("csv: " + std::string(option) + " is given twice");
    *value = arguments[i + 1];
  }
  if (columns.prefix.empty() || columns.city.empty()) return usage_error("csv: --prefix and --city are needed");
  // --area may be left out, and then stays empty and unchecked.
  if (!area.empty() && !tool::is_area_code(area))
    return usage_error("csv: --area " + text::with_controls_masked(area) +
                       ": an area code is three digits, the first 2 to 9");

  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // A stream that fails to open need not set errno. Clearing it first keeps an older error from
    // being reported, and ENOENT stands in when it is still 0.
    errno = 0;
    std::ifstream in{std::string(file), std::ios::binary};
    if (!in) {
      say(text::with_controls_masked(file) + ": " + text::error_reason(errno != 0 ? errno : ENOENT));
      return status_trouble;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
      say(text::with_controls_masked(file) + ": " + text::error_reason(errno != 0 ? errno : EIO));
      return status_trouble;
    }
    text = std::move(bytes).str();
  }
  const std::string name = file == "-" ? "standard input" : text::with_controls_masked(file);
  // Two stages, each with its own error: the text is split into rows, then the chosen columns of
  // those rows are made into records. An error in either ends the command before anything is
  // written.
  const tool::CsvRows rows = tool::read_csv(text);
  if (!rows.error.empty()) {
    say(name + ": " + rows.error);
    return status_trouble;
  }
  const tool::CsvDirectory directory = tool::directory_from_csv(rows.rows, columns, area);
  if (!directory.error.empty()) {
    say(name + ": " + directory.error);
    return status_trouble;
  }
  // These go to standard error, so that standard output holds nothing but the directory file. A
  // row left out does not stop the others from being written.
  for (const std::string& why : directory.left_out) say(name + ": " + why + "; the row is left out");
  if (directory.records.empty()) {
    // The area is named only when one was asked for, since it may be the reason that no row was
    // kept.
    say(name + ": no rows to write" + (area.empty() ? std::string{} : " of area code " + area));
    return status_findings;
  }
  // A failed write outranks rows left out: status 2 is returned even when there were both.
  if (!write_records(directory.records)) return status_trouble;
  return directory.left_out.empty() ? status_done : status_findings;
}

int check(std::string_view file) {
  const tool::FileCheck check = tool::check_directory_file(std::string(file));
  // An error means the file could not be read, and goes to standard error with status 2. Findings
  // are the result asked for, so they go to standard output and show in the status only through
  // `searchable`.
  if (!check.error.empty()) {
    say(check.error);
    return status_trouble;
  }
  std::string report;
  for (const std::string& line : check.lines) report += line + "\n";
  if (!write_out(report)) return status_trouble;
  return check.searchable ? status_done : status_findings;
}

}  // namespace

int main(int argc, char** argv) {
  // No descriptor is opened for writing: a closed standard output is a
  // failed write, never another file written.
  const std::vector<std::string_view> arguments(argc > 0 ? argv + 1 : argv, argv + argc);
  // Recognised only as the sole argument; with anything after it, --help ends up below as an
  // unknown command. Its text goes through write_out like other output, so a failed write gives
  // status 2 here too.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))
    return write_out(usage) ? status_done : status_trouble;
  if (arguments.size() == 1 && arguments[0] == "--version")
    return write_out("zem-directory (ZEM Finder) " ZEM_VERSION "\n") ? status_done : status_trouble;
  // Must stay ahead of the next two statements, which take the first argument and the span after
  // it.
  if (arguments.empty()) return usage_error("no command: area, csv or check");
  const std::string_view command = arguments[0];
  const std::span<const std::string_view> rest = std::span(arguments).subspan(1);
  // The argument counts are tested here because the functions called do not test them:
  // make_from_csv reads its first argument at once, and parses the remaining ones itself.
  if (command == "area" && rest.size() == 1) return make_area(rest[0]);
  if (command == "csv" && !rest.empty()) return make_from_csv(rest);
  if (command == "check" && rest.size() == 1) return check(rest[0]);
  // Reached by a known command with the wrong number of arguments: "csv" alone gets "csv takes a
  // file and its columns", "area" alone "area takes an area code".
  if (command == "area" || command == "csv" || command == "check")
    return usage_error(std::string(command) + (command == "area" ? " takes an area code" : " takes a file") +
                       (command == "csv" ? " and its columns" : ""));
  return usage_error("unknown command " + text::with_controls_masked(command) + ": area, csv or check");
}
