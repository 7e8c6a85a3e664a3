#pragma once
// The fields of a directory record where the program reads and shows them:
// the prefix in columns 1-3, the switch type in 6-9, the covering office in
// 14-32, the address in 33-64 and the city in the last 12 characters, upper
// case and filled with blanks. A record of all five is 76 characters long.
#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

struct RecordFields {
  std::string prefix;
  std::string switch_type;
  std::string office;
  std::string address;
  std::string city;
  friend bool operator==(const RecordFields&, const RecordFields&) = default;
};

// A field's first column (counted from 0) and its width.
struct FieldPlace {
  std::size_t start;
  std::size_t width;
};
inline constexpr FieldPlace prefix_place{0, 3};
inline constexpr FieldPlace switch_type_place{5, 4};
inline constexpr FieldPlace office_place{13, 19};
inline constexpr FieldPlace address_place{32, 32};
// The city is found from the end of the record: its last city_width characters.
inline constexpr std::size_t city_width = 12;
inline constexpr std::size_t record_width = address_place.start + address_place.width + city_width;

// The record of these fields: each without the blanks around it, cut to its
// width and filled with blanks to it, record_width characters in all. A
// control byte becomes a blank: a CR, LF, Ctrl-Z or NUL would cut the
// record, join it to the next or vanish from it.
std::string format_record(const RecordFields& fields);

// The fields of a record, each without the blanks around it: the prefix and
// the switch type from their columns, the city from the last 12 characters
// (all of a shorter record), the office and the address from their columns
// of what comes before the city, the address to the city's start.
RecordFields record_fields(std::string_view record);

}  // namespace zem
