#pragma once
// zem --find: the records of the directory file that a key matches, by the
// rules of the search prompt, printed on standard output without a screen,
// as grep prints the lines it finds.
#include <string>
#include <string_view>

#include "control/options.h"
#include "directory/directory_file.h"

namespace zem {

// One output line of a matching record: its text with the blanks at its end
// dropped, or its fields (prefix, switch type, office, address, city) as a
// CSV line; each ends in LF.
std::string record_line_of(std::string_view record, bool csv);
// The CSV header line, the fields' names: prefix,switch,office,address,city.
std::string_view csv_header();

// Prints every record of `directory` that the request's key matches; 0 when
// one did, 1 when none did, hang_up_status when the reader of the output
// went away. A file that cannot be read ends the program as it ends a
// search; so does a standard output that cannot be written (error 25).
int find_records(const FindRequest& request, DirectoryFile& directory);

}  // namespace zem
