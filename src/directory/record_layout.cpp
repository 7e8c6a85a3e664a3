/*
 * Builds the fixed-width record from its fields and splits one back into them. Writing overwrites
 * separate stretches of a blank line, so the order of the fields is free; reading slices and
 * trims. The city is written at column 64 but read from the record's end.
 */
#include "directory/record_layout.h"

namespace zem {

namespace {

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // An all-blank text has nothing to cut from, and substr(npos) would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// `text`, its control bytes as blanks, in place of the `width` blanks at
// `start` of `record`.
void put(std::string& record, std::size_t start, std::size_t width, std::string_view text) {
  std::string plain(text);
  // Done before the trim, so control bytes at the edges go too: a tab, NY and a CR come out as NY.
  for (char& c : plain) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  const std::string_view shown = without_blanks(plain).substr(0, width);
  // As many characters go out as come in, so later columns stay put.
  record.replace(start, shown.size(), shown);
}

// The characters of `text` from `start`, at most `width` of them.
std::string_view columns(std::string_view text, std::size_t start, std::size_t width) {
  return start < text.size() ? text.substr(start, width) : std::string_view{};
}

}  // namespace

std::string format_record(const RecordFields& fields) {
  std::string record(record_width, ' ');
  put(record, prefix_place.start, prefix_place.width, fields.prefix);
  put(record, switch_type_place.start, switch_type_place.width, fields.switch_type);
  put(record, office_place.start, office_place.width, fields.office);
  put(record, address_place.start, address_place.width, fields.address);
  put(record, record_width - city_width, city_width, fields.city);
  return record;
}

RecordFields record_fields(std::string_view record) {
  // In a 40-character record the city starts at 28, so the office stops there and the address is
  // empty.
  const std::size_t city_start = record.size() > city_width ? record.size() - city_width : 0;
  const std::string_view before_city = record.substr(0, city_start);
  return {
      std::string(without_blanks(columns(record, prefix_place.start, prefix_place.width))),
      std::string(without_blanks(columns(record, switch_type_place.start, switch_type_place.width))),
      std::string(without_blanks(columns(before_city, office_place.start, office_place.width))),
      std::string(without_blanks(columns(before_city, address_place.start, std::string_view::npos))),
      std::string(without_blanks(record.substr(city_start))),
  };
}

}  // namespace zem
