/*
 * Goes over a directory file twice and reports what would keep its records from being found.
 * count_bytes reads the raw bytes first, for what the records themselves no longer show; then
 * DirectoryFile reads the same location, and each record is measured and sorted into RecordSets.
 * The report is put together only after both passes have succeeded, so a failure in either returns
 * an error and no lines. Findings that hide text from a search also clear `searchable`; the others
 * are only reported.
 */
#include "zem-directory/file_check.h"

#include <algorithm>
#include <memory>

#include "directory/directory_file.h"
#include "directory/record_layout.h"
#include "errors/program_end.h"
#include "files/input_file.h"
#include "text/text.h"

namespace zem::tool {

namespace {

// 32767 as 32,767.
std::string count_text(long long n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three: in
    // 32767 that is i = 2, with 5 - 2 = 3 left. The test i > 0 keeps 123 from becoming ,123.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// Records counted, and the first few of them by number.
struct RecordSet {
  static constexpr std::size_t shown = 5;
  long long count = 0;
  std::vector<long long> first;
  void add(long long record) {
    // The count goes on after the list is full, so a file with thousands of findings still makes a
    // short line.
    if (first.size() < shown) first.push_back(record);
    ++count;
  }
  // "record 4" or "records 4, 9, 12, 20, 31 and 6 more"
  std::string names() const {
    std::string text = count == 1 ? "record " : "records ";
    for (std::size_t i = 0; i < first.size(); ++i) text += (i == 0 ? "" : ", ") + count_text(first[i]);
    // With 11 records added, five are listed and 11 - 5 = 6 are given as more.
    if (count > static_cast<long long>(first.size()))
      text += " and " + count_text(count - static_cast<long long>(first.size())) + " more";
    return text;
  }
};

// What only the bytes tell: the NULs the reader drops and where a Ctrl-Z
// ends the data, which it stops at.
struct ByteCount {
  long long size = 0;
  long long nuls = 0;        // before the first Ctrl-Z
  long long ctrl_z_at = -1;  // the first one's offset; -1: none
};

bool count_bytes(host::InputFile& file, ByteCount& count, std::string& why) {
  constexpr std::size_t chunk = std::size_t{1} << 20;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(chunk);
  for (;;) {
    // count.size is both the total so far and the offset of the next read, so `count` must come in
    // freshly made. A read of no bytes is the end of the file.
    const host::ReadResult read = file.read_at(count.size, buffer.get(), chunk);
    if (read.failure != host::FileFailure::none) {
      why = read.reason;
      return false;
    }
    if (read.count == 0) return true;
    // Once a Ctrl-Z is found this loop no longer runs, so later NULs are not counted. The size
    // below still grows to the physical end, which the caller needs to tell how many bytes follow
    // the Ctrl-Z.
    for (std::size_t i = 0; i < read.count && count.ctrl_z_at < 0; ++i) {
      if (buffer[i] == '\0') ++count.nuls;
      // `i` counts within the chunk, so the bytes of earlier chunks are added: index 5 of the
      // second chunk is offset 1,048,581.
      if (buffer[i] == '\x1a') count.ctrl_z_at = count.size + static_cast<long long>(i);
    }
    count.size += static_cast<long long>(read.count);
  }
}

}  // namespace

FileCheck check_directory_file(const std::string& path) {
  FileCheck check;
  // Every line and error starts with this name, so control characters in the path are masked once,
  // here.
  const std::string name = text::with_controls_masked(path);
  const DirectoryLocation location = DirectoryLocation::from_variable(path.c_str());
  host::InputFile raw;
  ByteCount bytes;
  const host::FileResult opened = raw.open(location.folder, location.name);
  std::string why = opened.reason;
  if (!opened.ok() || !count_bytes(raw, bytes, why)) {
    check.error = name + ": " + why;
    return check;
  }
  // The file opened may bear another name than the one asked for; the report then says which one
  // was read.
  const std::string read_as = raw.path() == path ? "" : " (read as " + text::with_controls_masked(raw.path()) + ")";
  raw.close();

  long long records = 0;
  std::size_t longest = 0;
  long long longest_record = 0;
  long long lf_lines = 0;
  RecordSet blank, short_ones, with_lf, lower_case_city;
  try {
    DirectoryFile file(location);
    file.open_directory();
    while (!file.at_end()) {
      const std::string_view record = file.read_record();
      ++records;
      // Strictly longer, so that among equally long records the first is the one named.
      if (record.size() > longest) {
        longest = record.size();
        longest_record = records;
      }
      // Empty records are sorted out first: they are shorter than the city field too, but must not
      // be counted as short ones, which clear `searchable`. The last branch relies on at least
      // city_width characters, or its subtraction would wrap.
      if (record.empty()) {
        blank.add(records);
      } else if (record.size() < city_width) {
        short_ones.add(records);
      } else {
        // The city field is counted from the end of the record: with its 12 characters, a record
        // of 60 has it at 48, and positions 48 to 50 are looked at.
        const std::string_view city_start = record.substr(record.size() - city_width, 3);
        if (std::any_of(city_start.begin(), city_start.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
          lower_case_city.add(records);
      }
      if (const auto lfs = std::count(record.begin(), record.end(), '\n'); lfs > 0) {
        // Lines and records are counted apart: a record with two LFs in it adds 2 to lf_lines but
        // is listed once.
        lf_lines += lfs;
        with_lf.add(records);
      }
    }
    file.close_directory();
  } catch (const ProgramEnd& end) {
    // The reader gives up by throwing. No report line has been made by then, so the caller gets
    // the error alone.
    check.error = name + ": " + std::string(error_message(end.error));
    return check;
  }

  const auto say = [&](const std::string& line) { check.lines.push_back(name + ": " + line); };
  // A file without records starts out as not searchable; from here on the findings can only clear
  // the flag, never set it.
  bool searchable = records > 0;
  if (records == 0) {
    say(std::string("no records") + read_as + ": every search finds nothing");
  } else {
    say(count_text(records) + (records == 1 ? " record" : " records") + read_as + ", the longest " +
        count_text(static_cast<long long>(longest)) + " characters (record " + count_text(longest_record) + ")");
  }
  if (blank.count > 0)
    say(count_text(blank.count) + (blank.count == 1 ? " blank line (" : " blank lines (") + blank.names() +
        "): an empty record matches only the empty key");
  if (short_ones.count > 0) {
    say(count_text(short_ones.count) + " shorter than the city field, 12 characters (" + short_ones.names() +
        "): the city search takes their first 3 characters for the city");
    searchable = false;
  }
  if (lower_case_city.count > 0) {
    say(count_text(lower_case_city.count) + " with lower case at the start of the city field (" +
        lower_case_city.names() + "): the city search compares upper case");
    searchable = false;
  }
  if (lf_lines > 0) {
    say(count_text(lf_lines) + (lf_lines == 1 ? " line ends" : " lines end") + " in LF alone (in " + with_lf.names() +
        "): zem reads such an LF as text, so those lines are one record; make the file with zem-directory csv, "
        "or mend it with sed 's/$/\\r/'");
    searchable = false;
  }
  // A Ctrl-Z as the very last byte cuts off nothing and is passed over. In a file of 100 bytes,
  // one at offset 89 is reported as byte 90, with 100 - 89 - 1 = 10 bytes after it.
  if (bytes.ctrl_z_at >= 0 && bytes.ctrl_z_at + 1 < bytes.size) {
    const long long after = bytes.size - bytes.ctrl_z_at - 1;
    say("a Ctrl-Z at byte " + count_text(bytes.ctrl_z_at + 1) + " ends the data: " +
        (after == 1 ? "the byte after it is" : "the " + count_text(after) + " bytes after it are") + " never read");
    searchable = false;
  }
  // NULs are reported without clearing `searchable`: they shift columns, but the record is still
  // read.
  if (bytes.nuls > 0)
    say(count_text(bytes.nuls) + (bytes.nuls == 1 ? " NUL byte is" : " NUL bytes are") +
        " dropped from the records they are in: the columns after a NUL move one to the left");
  if (longest == DirectoryFile::max_record_length) {
    say("record " + count_text(longest_record) + " is cut at " + count_text(static_cast<long long>(longest)) +
        " characters, the most a record keeps: the rest of its line is never read");
    searchable = false;
  }
  say(searchable ? "every record can be searched" : "not every record can be searched");
  check.searchable = searchable;
  return check;
}

}  // namespace zem::tool
