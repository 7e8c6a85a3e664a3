#include "control/find_records.h"

#include <optional>

#include "directory/record_layout.h"
#include "directory/record_match.h"
#include "errors/program_end.h"
#include "terminal/output.h"
#include "text/text.h"

namespace zem {

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line end, its
// quotes doubled.
void append_csv_field(std::string& line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string_view csv_header() { return "prefix,switch,office,address,city\n"; }

std::string record_line_of(std::string_view record, bool csv) {
  std::string line;
  if (csv) {
    const RecordFields fields = record_fields(record);
    for (const std::string* field :
         {&fields.prefix, &fields.switch_type, &fields.office, &fields.address, &fields.city}) {
      if (!line.empty()) line += ',';
      append_csv_field(line, *field);
    }
  } else {
    const std::size_t end = record.find_last_not_of(' ');
    line = record.substr(0, end == std::string_view::npos ? 0 : end + 1);
  }
  line += '\n';
  return line;
}

int find_records(const FindRequest& request, DirectoryFile& directory) {
  host::StandardOutput& out = host::standard_output();
  // False when the reader has gone (with SIGPIPE ignored; else it ends the
  // program): the end, with the status of a hang-up.
  const auto write = [&](std::string_view bytes) {
    const host::WriteResult result = out.append(bytes);
    if (result.status == host::WriteStatus::failed)
      fatal_error(err_device_fault, message_line("standard output: " + text::error_reason(result.error)));
    return result.ok();
  };

  RecordMatcher matcher;
  // The key ESS asks its question at the first record; the answer is the
  // request's switch type.
  const AskSwitchType ask_switch_type = [&](std::string& key) { key = request.switch_type; };
  std::string search_key = request.key;
  bool switch_asked = false;
  bool found = false;
  directory.open_directory();
  if (request.csv && !write(csv_header())) return hang_up_status;
  while (!directory.at_end()) {
    const std::string_view record = directory.read_record();
    if (matcher.match_record(record, search_key, switch_asked, ask_switch_type)) {
      found = true;
      if (!write(record_line_of(record, request.csv))) return hang_up_status;
    }
    // As in a search: the records the key rejects by a few bytes of their
    // head need not be read one by one.
    if (const std::optional<PlaceTest> test = matcher.place_test()) directory.skip_records_failing(*test);
  }
  directory.close_directory();
  const host::WriteResult flushed = out.flush();
  if (flushed.status == host::WriteStatus::failed)
    fatal_error(err_device_fault, message_line("standard output: " + text::error_reason(flushed.error)));
  if (!flushed.ok()) return hang_up_status;
  return found ? 0 : 1;
}

}  // namespace zem
