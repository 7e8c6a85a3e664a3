#pragma once
// The exchanges of a North American area code whose locality the offline
// geocoder of libphonenumber names, and the records they make.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "directory/record_layout.h"

namespace zem::tool {

struct NamedExchange {
  std::string prefix;    // NXX, 200 to 999
  std::string locality;  // as the geocoder names it: "Boulder, CO"
};

// An area code: three digits, the first 2 to 9.
bool is_area_code(std::string_view text);

// The name of an area code as a whole: what the geocoder says of the area
// code itself (`area`, "Colorado"), or, when it says nothing, what it says
// of most of its exchanges (`descriptions`, one each of 200 to 999, "" for
// none).
std::string area_as_a_whole(std::span<const std::string> descriptions, std::string_view area);

// Of the geocoder's descriptions of the exchanges 200 to 999 of an area
// code, those that name a locality: a place and its state or province
// ("Boulder, CO"), or another name than the area's as a whole and its
// country's (the islands of the Bahamas).
std::vector<NamedExchange> named_exchanges(std::span<const std::string> descriptions, std::string_view whole,
                                           std::string_view country);

struct AreaExchanges {
  std::vector<NamedExchange> exchanges;  // in prefix order
  std::string area;                      // its name as a whole, "" when the geocoder knows none
};
// The exchanges the geocoder names of the area code `npa`.
AreaExchanges exchanges_of_area(std::string_view npa);

// An exchange's record: its prefix, and its locality, in upper case, as the
// covering office and, without the state or province, as the city
// (Cherry Street, Philadelphia, PA: PHILADELPHIA).
RecordFields exchange_record(const NamedExchange& exchange);

}  // namespace zem::tool
