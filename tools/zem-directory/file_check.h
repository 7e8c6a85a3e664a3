#pragma once
// What zem makes of a directory file, read by zem's own reader: how many
// records, and what keeps any of them from being found.
#include <string>
#include <vector>

namespace zem::tool {

struct FileCheck {
  std::vector<std::string> lines;  // the report, each line naming the file
  bool searchable = false;         // it has records, and a search can find every one
  std::string error{};             // "": the file was read; else why not, naming it
};

// Reads the file at `path` as ZEM_DAT=path would have zem read it (a name
// in another letter case will do) and reports its records, the longest,
// blank lines, records shorter than the city field, records whose city
// field starts in lower case, lines ended by LF alone, a Ctrl-Z before the
// physical end, NUL bytes and a line cut at the longest record.
FileCheck check_directory_file(const std::string& path);

}  // namespace zem::tool
