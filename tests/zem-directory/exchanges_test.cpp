/*
 * Checks the path from an area code to directory records: descriptions of its 800 possible
 * exchanges are reduced to those that name a locality, and each of these becomes the fields of one
 * record. The first tests feed in made-up descriptions, so they depend on no outside data. The
 * last one asks the geocoder itself about real area codes, so its counts and names hold only for
 * the geocoder data installed.
 */
#include "zem-directory/exchanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zem::tool {
namespace {

// The descriptions of exchanges 200 to 999, `named` at their place, the
// rest `others`.
std::vector<std::string> descriptions(const std::vector<std::pair<int, std::string>>& named,
                                      const std::string& others) {
  // Index 0 stands for exchange 200 and index 799 for 999, so 245 goes to index 45; an exchange
  // below 200 or above 999 would write outside the vector.
  std::vector<std::string> all(800, others);
  for (const auto& [exchange, name] : named) all[static_cast<std::size_t>(exchange - 200)] = name;
  return all;
}

std::vector<std::string> prefixes(const std::vector<NamedExchange>& exchanges) {
  std::vector<std::string> result;
  for (const NamedExchange& e : exchanges) result.push_back(e.prefix);
  return result;
}

TEST(Exchanges, AnExchangeIsNamedByALocalityNotByItsStateOrCountry) {
  std::vector<std::string> every_exchange;
  // The exchanges are made in ascending order, the order in which the named ones are expected
  // back.
  for (int exchange = 200; exchange <= 999; ++exchange) every_exchange.push_back(std::to_string(exchange));
  struct Case {
    const char* what;
    std::vector<std::string> descriptions;
    std::string area, country;
    std::vector<std::string> named;
  };
  // A description counts as a name only when it says more than the state or the country. With
  // "Colorado" for the whole area, only 215 and 245 remain of the 800, yet "New York, NY" names
  // all 800, because a city is a locality even when the whole area shares it.
  const Case cases[] = {
      {"localities in a state",
       descriptions({{245, "Boulder, CO"}, {215, "Golden, CO"}}, "Colorado"),
       "Colorado",
       "United States",
       {"215", "245"}},
      {"a city that is the whole area", descriptions({}, "New York, NY"), "New York, NY", "United States",
       every_exchange},
      {"a state at the exchanges only",
       descriptions({{205, "Stamford, CT"}}, "Connecticut"),
       "",
       "United States",
       {"205"}},
      {"the country alone", descriptions({{300, "United States"}}, ""), "", "United States", {}},
      {"islands with no state",
       descriptions({{302, "New Providence"}, {332, "Andros"}}, "Bahamas"),
       "Bahamas",
       "Bahamas",
       {"302", "332"}},
      {"nothing known", descriptions({}, ""), "", "", {}},
  };
  for (const Case& c : cases) {
    // The area's own description may be empty, so the name of the whole is settled first and then
    // handed on to be told apart from localities.
    const std::string whole = area_as_a_whole(c.descriptions, c.area);
    EXPECT_EQ(prefixes(named_exchanges(c.descriptions, whole, c.country)), c.named) << c.what;
  }
  EXPECT_EQ(area_as_a_whole(descriptions({{205, "Stamford, CT"}}, "Connecticut"), ""), "Connecticut");
}

TEST(Exchanges, ARecordHoldsTheLocalityAsOfficeAndThePlaceAsCity) {
  struct Case {
    NamedExchange exchange;
    RecordFields fields;
  };
  const Case cases[] = {
      {{"245", "Boulder, CO"}, {"245", "", "BOULDER, CO", "", "BOULDER"}},
      {{"282", "Cherry Street, Philadelphia, PA"}, {"282", "", "CHERRY STREET, PHILADELPHIA, PA", "", "PHILADELPHIA"}},
      {{"385", "Grande-Rivi\xc3\xa8re, QC"}, {"385", "", "GRANDE-RIVIERE, QC", "", "GRANDE-RIVIERE"}},
      {{"302", "New Providence"}, {"302", "", "NEW PROVIDENCE", "", "NEW PROVIDENCE"}},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange_record(c.exchange), c.fields) << c.exchange.locality;
}

TEST(Exchanges, AnAreaCodeIsThreeDigitsTheFirstTwoToNine) {
  for (const char* yes : {"200", "303", "999"}) EXPECT_TRUE(is_area_code(yes)) << yes;
  // The last string is three digits in another script, nine bytes in UTF-8: only ASCII digits
  // count.
  for (const char* no : {"", "30", "3030", "030", "130", "3a3", " 303", "३०३"}) EXPECT_FALSE(is_area_code(no)) << no;
}

// The geocoder's own data, as Debian's libgeocoding8 holds it.
TEST(Exchanges, TheGeocoderNamesTheLocalitiesOfAreaCode303) {
  const AreaExchanges area = exchanges_of_area("303");
  EXPECT_EQ(area.area, "Colorado");
  EXPECT_EQ(area.exchanges.size(), 279u);
  const auto named = [&](std::string_view prefix) {
    const auto found = std::find_if(area.exchanges.begin(), area.exchanges.end(),
                                    [&](const NamedExchange& e) { return e.prefix == prefix; });
    // The marker keeps a missing prefix apart from any locality, and avoids reading through the
    // end iterator.
    return found == area.exchanges.end() ? std::string("(none)") : found->locality;
  };
  EXPECT_EQ(named("245"), "Boulder, CO");
  EXPECT_EQ(named("306"), "Aurora, CO");
  EXPECT_EQ(named("215"), "Golden, CO");
  EXPECT_EQ(named("200"), "(none)");  // the geocoder knows it only as Colorado
  EXPECT_TRUE(std::is_sorted(area.exchanges.begin(), area.exchanges.end(),
                             [](const NamedExchange& a, const NamedExchange& b) { return a.prefix < b.prefix; }));
  EXPECT_TRUE(exchanges_of_area("999").exchanges.empty());
  // Every exchange of 212 is named, as in the made-up case of a city that is the whole area.
  EXPECT_EQ(exchanges_of_area("212").exchanges.size(), 800u);
}

}  // namespace
}  // namespace zem::tool
