#pragma once
// Text from outside (the geocoder's names, a CSV file's cells) as a record
// holds it: plain ASCII, which zem shows as it is and a key typed at its
// prompt can match.
#include <string>
#include <string_view>

namespace zem::tool {

// `text` read as UTF-8, or as Windows-1252 when it is no valid UTF-8 (a
// spreadsheet's export on Windows), with its letters in Latin script
// without accents (Montréal: Montreal, Cañon: Canon, œ: oe), control
// characters as blanks and anything else ASCII lacks as '?'.
std::string plain_text(std::string_view text);

}  // namespace zem::tool
