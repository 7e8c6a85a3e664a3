/*
 * Asks libphonenumber's geocoder about one number in each of the 800 exchanges of an area code and
 * keeps the exchanges whose description says more than the area or the country does.
 * exchanges_of_area gathers the descriptions in prefix order, area_as_a_whole picks the name they
 * are measured against, and named_exchanges turns positions in the list back into prefixes.
 * exchange_record comes afterwards, for one kept exchange at a time, and yields upper-case ASCII
 * fields.
 */
#include "zem-directory/exchanges.h"

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>

#include "text/text.h"
#include "zem-directory/plain_text.h"

namespace zem::tool {

namespace {

constexpr int first_exchange = 200;
constexpr int exchanges_per_area = 800;

// "Place, ST": a locality and its state or province.
bool names_place_and_state(std::string_view description) {
  const std::size_t n = description.size();
  // The length test comes first because n - 4 would wrap around for a shorter text; it also
  // demands at least one character of place. "Boulder, CO" has n = 11: the comma and blank at 7
  // and 8, the capitals at 9 and 10.
  return n > 4 && description.substr(n - 4, 2) == ", " && description[n - 2] >= 'A' && description[n - 2] <= 'Z' &&
         description[n - 1] >= 'A' && description[n - 1] <= 'Z';
}

std::string most_common(std::span<const std::string> descriptions) {
  // The keys are views into `descriptions`, which outlives the map. Empty descriptions are counted
  // like the others, and on a tie the name first in sort order wins, since max_element keeps the
  // first of equals.
  std::map<std::string_view, int> counts;
  for (const std::string& d : descriptions) ++counts[d];
  const auto most =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? std::string{} : std::string(most->first);
}

}  // namespace

bool is_area_code(std::string_view text) {
  return text.size() == 3 && text[0] >= '2' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' && text[2] >= '0' &&
         text[2] <= '9';
}

std::string area_as_a_whole(std::span<const std::string> descriptions, std::string_view area) {
  return area.empty() ? most_common(descriptions) : std::string(area);
}

std::vector<NamedExchange> named_exchanges(std::span<const std::string> descriptions, std::string_view whole,
                                           std::string_view country) {
  std::vector<NamedExchange> named;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const std::string& d = descriptions[i];
    if (d.empty()) continue;
    // A place with its state is kept even when it equals the area's own name, as when one city
    // fills the area. The position gives the prefix: entry 103 is exchange 303.
    if (names_place_and_state(d) || (d != whole && d != country))
      named.push_back({std::to_string(first_exchange + static_cast<int>(i)), d});
  }
  return named;
}

AreaExchanges exchanges_of_area(std::string_view npa) {
  using i18n::phonenumbers::PhoneNumber;
  static const i18n::phonenumbers::PhoneNumberOfflineGeocoder geocoder;
  const i18n::phonenumbers::PhoneNumberUtil& numbers = *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
  const icu::Locale english("en");
  const auto number_of = [&](int exchange) {
    PhoneNumber number;
    number.set_country_code(1);
    // Area code 303 and exchange 444 make 3,030,000,000 + 4,440,000 = 3,034,440,000. std::stoi
    // throws on text that is no number, so `npa` has to have passed is_area_code.
    number.set_national_number(static_cast<std::uint64_t>(std::stoi(std::string(npa))) * 10'000'000 +
                               static_cast<std::uint64_t>(exchange) * 10'000);
    return number;
  };
  std::vector<std::string> descriptions;
  std::string region;
  for (int exchange = first_exchange; exchange < first_exchange + exchanges_per_area; ++exchange) {
    const PhoneNumber number = number_of(exchange);
    descriptions.push_back(geocoder.GetDescriptionForValidNumber(number, english));
    if (region.empty()) numbers.GetRegionCodeForNumber(number, &region);
  }
  // The country's name is taken in English, as the descriptions are, because named_exchanges
  // compares the two as text.
  icu::UnicodeString country_name;
  icu::Locale("", region.c_str()).getDisplayCountry(english, country_name);
  std::string country;
  country_name.toUTF8String(country);
  // No exchange begins with 0: the geocoder's answer for one is what it
  // says of the area code itself.
  AreaExchanges result;
  result.area = area_as_a_whole(descriptions, geocoder.GetDescriptionForValidNumber(number_of(0), english));
  result.exchanges = named_exchanges(descriptions, result.area, country);
  return result;
}

RecordFields exchange_record(const NamedExchange& exchange) {
  std::string_view place = exchange.locality;
  // The state has to go first, so that the last ", " left is the one before the city: "Cherry
  // Street, Philadelphia, PA" loses ", PA", then everything up to "Philadelphia".
  if (names_place_and_state(place)) place.remove_suffix(4);
  if (const std::size_t comma = place.rfind(", "); comma != std::string_view::npos) place.remove_prefix(comma + 2);
  return {exchange.prefix, "", text::upper_cased(plain_text(exchange.locality)), "",
          text::upper_cased(plain_text(place))};
}

}  // namespace zem::tool
