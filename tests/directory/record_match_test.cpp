// Which records a search key matches, and which of the others a search
// passes over unread.
#include "directory/record_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "directory/directory_file.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

// A record in the directory's layout: prefix, switch type, office, address,
// and the city as the last twelve characters.
std::string record(std::string_view prefix, std::string_view type, std::string_view city) {
  std::string r(76, ' ');
  r.replace(0, prefix.size(), prefix);
  r.replace(5, type.size(), type);
  r.replace(13, 17, "NORTHWICK CENTRAL");
  r.replace(32, 14, "12 QUARRY LANE");
  r.replace(64, city.size(), city);
  return r;
}

const AskSwitchType never_asked = [](std::string&) { ADD_FAILURE() << "switch question asked"; };

// A search as the search loop makes one, over a directory file of these
// records: each record the reader stops at is judged by the matcher, and the
// records the key's place test rejects are passed over unread.
struct Search {
  std::vector<std::string> judged;  // the records read, in file order
  std::vector<std::string> listed;  // of those, the ones the key matches
};

Search search(RecordMatcher& matcher, const std::vector<std::string>& records, std::string key, bool switch_asked) {
  testing::TempFolder folder;
  std::string file;
  for (const std::string& r : records) file += r + "\r\n";
  folder.write("zem.dat", file);
  DirectoryFile directory(folder.path().string());
  directory.open_directory();
  Search seen;
  while (!directory.at_end()) {
    const std::string_view record = directory.read_record();
    seen.judged.emplace_back(record);
    if (matcher.match_record(record, key, switch_asked, never_asked)) seen.listed.emplace_back(record);
    if (const std::optional<PlaceTest> test = matcher.place_test()) directory.skip_records_failing(*test);
  }
  return seen;
}

// Whether the key matches the record. A search lists the record after a
// first one exactly then: a record the key matches is never passed over.
bool matches(std::string key, std::string_view line, bool switch_asked = false) {
  RecordMatcher matcher;
  const bool match = matcher.match_record(line, key, switch_asked, never_asked);
  const std::string first = "FIRST RECORD OF THE FILE";
  RecordMatcher searching;
  const Search seen = search(searching, {first, std::string(line)}, key, switch_asked);
  const bool first_listed = !seen.listed.empty() && seen.listed.front() == first;
  const bool listed = seen.listed.size() == (first_listed ? 2u : 1u);
  EXPECT_EQ(listed, match) << "a search lists what the matcher judges alone";
  return match;
}

struct Case {
  std::string key;
  std::string record;
  bool match;
};

void check(const std::vector<Case>& cases, bool switch_asked = false) {
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.key, c.record, switch_asked), c.match)
        << "key \"" << c.key << "\", record \"" << c.record << '"';
  }
}

TEST(RecordMatch, Wildcards) {
  check({
      {"5XX", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"5XX", record("634", "5ESS", "ABBOTSFIELD"), false},
      {"5XX", "5", true},
      {"5XX", "", false},
      {"XX", "X12", true},  // key extract X
      {"XX", "512", false},
      {"XXX", "X12", true},
      {"12XX", "19", true},
      {"53X", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"53X", record("544", "5ESS", "ABBOTSFIELD"), false},
      {"53X", "5", false},
      {"5X", "5X3", true},  // key extract 5X itself
      {"5X", "534", false},
      {"X", "X", true},
      {"X", "XA", false},
      {"1234X", "129", true},
      {"1234X", "139", false},
      {"XX7", "127", true},
      {"XX7", "172", false},
      {"XX7", "7", true},  // a short record: its last character
      {"XX7", "1287", false},
      {"XX1234", "ab4", true},
      {"XX1234", "ab3", false},
      {"X37", "537", true},
      {"X37", "5737", false},
      {"X37", "37", true},
      {"X37", "373", false},
      {"X1234", "a34", true},
      {"X1234", "a43", false},
  });
}

TEST(RecordMatch, LowerCaseXIsNoWildcard) {
  check({
      // 5xx reads as 5: a city key compared as 5XX.
      {"5xx", record("534", "5ESS", "5XX"), true},
      {"5xx", record("534", "5ESS", "ABBOTSFIELD"), false},
      {"x37", "537", false},
      {"x37", "X37", true},  // city test of a short record: its first three
  });
}

TEST(RecordMatch, Prefix) {
  check({
      {"534", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"534", "5345", true},
      {"534", record("535", "5ESS", "ABBOTSFIELD"), false},
      {"534", " 534", false},
      {"534", "53", false},
      {"101", "101", true},
      {"999", record("999", "DMS1", "KESTRELMOOR"), true},
      // 2E2 is 200 and still compared as written.
      {"2E2", "2E2  5ESS", true},
      {"2E2", "200  5ESS", false},
      {"5e2", "5e2", true},
      // Longer keys select the prefix test and never match.
      {"0534", "0534", false},
      {"534.0", "534.0", false},
      {"&H12C", "&H12C", false},
      // 100, 1000, 099 and 50 are city keys: they match a city field.
      {"100", record("100", "5ESS", "ABBOTSFIELD"), false},
      {"100", record("534", "5ESS", "100"), true},
      {"099", record("099", "5ESS", "ABBOTSFIELD"), false},
      {"099", record("534", "5ESS", "099"), true},
      {"50", "50", true},
      {"50", record("50", "5ESS", "ABBOTSFIELD"), false},
      {"-534", record("534", "5ESS", "-534"), false},
      {"5ESS", record("534", "5ESS", "5ESSEX"), false},  // reads as 5: city test, 4 characters
      {"1000", "1000", false},
  });
}

TEST(RecordMatch, City) {
  check({
      {"abb", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"ABB", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"aBb", record("534", "5ESS", "ABBOTSFIELD"), true},
      {"abb", record("534", "5ESS", "abbotsfield"), false},        // the record is not upper-cased
      {"abb", record("534", "5ESS", "ABBOTSFIELD") + " ", false},  // a trailing blank shifts the field
      {"abbo", record("534", "5ESS", "ABBOTSFIELD"), false},
      {"ess", record("534", "5ESS", "ESSINGHAM"), true},
      {"ess", record("534", "5ESS", "ABBOTSFIELD"), false},
      {"ess", record("534", "ESS", "ABBOTSFIELD"), false},  // no switch search
      {"ab", "AB", true},
      {"ab", "ABC", false},
      {"abc", "ABCDE", true},  // shorter than twelve: its first three
      {"abc", "xxABCDEFGHIJKL", true},
      {"abc", "ABCDEFGHIJKLxx", false},
      {"", "", true},
      {"", "   ", false},
      {"", record("534", "5ESS", "ABBOTSFIELD"), false},
      // Bytes above 127 are compared as they are.
      {"\xe9"
       "ab",
       record("534", "5ESS",
              "\xe9"
              "AB"),
       true},
      {"\xe9"
       "ab",
       record("534", "5ESS",
              "\xc9"
              "AB"),
       false},
      {"{ab", record("534", "5ESS", "{AB"), true},
  });
}

TEST(RecordMatch, SwitchAnswer) {
  // switch_asked already 1: the key is the answer, whatever it looks like.
  check(
      {
          {"5ESS", record("534", "5ESS", "ABBOTSFIELD"), true},
          {"5ESS", record("534", "5ess", "ABBOTSFIELD"), false},
          {"5ESS", record("534", "DMS1", "ABBOTSFIELD"), false},
          {"5ESSX", record("534", "5ESS", "ABBOTSFIELD"), true},  // its first four
          {"5ES", record("534", "5ES", "ABBOTSFIELD"), false},    // columns 6 to 9 are "5ES "
          {"5ES", "5ES", true},
          {"5ESS", "abc5ESS", true},  // shorter than nine: its last four
          {"5ESS", "534   5ESS", false},
          {"", "", true},
          {"", "x", false},
          {"534", record("534", "5ESS", "ABBOTSFIELD"), false},
          {"5XXA", record("111", "5XXA", "ABBOTSFIELD"), true},
          {"5XXA", record("5XX", "DMS1", "ABBOTSFIELD"), false},
          {"ESS", record("534", "ESS", "ABBOTSFIELD"), false},
          {"ESS ", record("534", "ESS", "ABBOTSFIELD"), true},
      },
      true);
}

// A key's place test passes over only records the key cannot match, and lets
// through every other; those it lets through are judged by match_record. A
// key that decides on no fixed place of a record has none: every record is
// read. One matcher follows each key in turn.
TEST(RecordMatch, AKeysPlaceTestPassesOverOnlyRecordsTheKeyRejects) {
  struct Step {
    std::string key;
    bool switch_asked;
    std::vector<std::string> let_through;  // read and judged, in file order
    std::vector<std::string> passed_over;  // never read
  };
  const std::string abbotsfield = record("534", "5ESS", "ABBOTSFIELD");
  const Step steps[] = {
      {"534", false, {abbotsfield, "5345", "534"}, {record("535", "5ESS", "ABBOTSFIELD"), " 534", "53", "634"}},
      {"5XX", false, {abbotsfield, "5", "599"}, {record("634", "5ESS", "ABBOTSFIELD"), "", "X12"}},
      {"53X", false, {abbotsfield, "53", "539"}, {"5", record("544", "5ESS", "ABBOTSFIELD")}},
      // The third digit: a record too short to have one is judged by its last.
      {"XX4", false, {abbotsfield, "4", "54", "634"}, {record("535", "5ESS", "ABBOTSFIELD"), "1287"}},
      {"X34", false, {abbotsfield, "34", "4", "5345"}, {record("535", "5ESS", "ABBOTSFIELD"), "544"}},
      // Longer than the head: no record matches, and each is judged.
      {"0534", false, {"0534", abbotsfield, "535"}, {}},
      // A city: its place counts from the record's end; shorter records are
      // judged by their first three.
      {"abb",
       false,
       {abbotsfield, "ABC", "ABBOT", record("534", "5ESS", "ABBEY")},
       {record("534", "5ESS", "KESTRELMOOR"), record("534", "5ESS", "abbotsfield")}},
      // Only records shorter than three could match: each is judged.
      {"ab", false, {"AB", "ABC", abbotsfield}, {}},
      {"", false, {"", "   ", abbotsfield}, {}},
      {"1000", false, {"1000", record("100", "5ESS", "ABBOTSFIELD"), abbotsfield}, {}},
      {"534", false, {abbotsfield}, {record("535", "5ESS", "ABBOTSFIELD")}},
      // The switch type's answer, at columns 6 to 9; a shorter record by its last four.
      {"DMS1", true, {record("534", "DMS1", "ABBOTSFIELD"), "abcdeDMS1", "abDMS"}, {abbotsfield, "534  DMS2"}},
  };
  RecordMatcher matcher;
  for (const Step& s : steps) {
    SCOPED_TRACE("key \"" + s.key + '"');
    // The first record is always read: the test is the matcher's once it
    // has judged one. Each record passed over stands before one let through.
    std::vector<std::string> records = {s.let_through.front()};
    for (std::size_t i = 1; i < std::max(s.let_through.size(), s.passed_over.size() + 1); ++i) {
      if (i - 1 < s.passed_over.size()) records.push_back(s.passed_over[i - 1]);
      if (i < s.let_through.size()) records.push_back(s.let_through[i]);
    }
    const Search seen = search(matcher, records, s.key, s.switch_asked);
    EXPECT_EQ(seen.judged, s.let_through);
    std::vector<std::string> listed;
    for (const std::string& r : records) {
      if (matches(s.key, r, s.switch_asked)) listed.push_back(r);
    }
    EXPECT_EQ(seen.listed, listed) << "the records the key matches, each judged alone";
    for (const std::string& r : s.passed_over) EXPECT_FALSE(matches(s.key, r, s.switch_asked)) << r;
  }
}

TEST(RecordMatch, EssAsksOnceAndTheAnswerReplacesTheKey) {
  RecordMatcher matcher;
  std::string key = "ESS";
  bool switch_asked = false;
  std::vector<std::string> asked_with;
  const AskSwitchType ask = [&](std::string& k) {
    asked_with.push_back(k);
    k = "DMS1";
  };
  const std::string records[] = {
      record("534", "DMS1", "ABBOTSFIELD"),
      record("535", "5ESS", "ABBOTSFIELD"),
      "",
      record("536", "DMS1", "KESTRELMOOR"),
  };
  std::vector<bool> results;
  for (const std::string& r : records) results.push_back(matcher.match_record(r, key, switch_asked, ask));
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(asked_with, std::vector<std::string>{"ESS"});
  EXPECT_EQ(key, "DMS1");
  EXPECT_TRUE(switch_asked);

  // A new pass with the stored answer: an ordinary key now, no question.
  switch_asked = false;
  EXPECT_FALSE(matcher.match_record(records[0], key, switch_asked, ask));
  EXPECT_EQ(asked_with.size(), 1u);
  EXPECT_FALSE(switch_asked);

  // ESS typed again: asked again, even at an empty first record.
  key = "ESS";
  EXPECT_TRUE(matcher.match_record("", key, switch_asked, [](std::string& k) { k.clear(); }));
  EXPECT_EQ(key, "");
  EXPECT_TRUE(switch_asked);
}

TEST(RecordMatch, AReusedMatcherFollowsTheKey) {
  RecordMatcher matcher;
  bool switch_asked = false;
  const std::string line = record("534", "5ESS", "ABBOTSFIELD");
  struct Step {
    std::string key;
    bool match;
  };
  const Step steps[] = {{"534", true}, {"535", false}, {"5XX", true}, {"abb", true}, {"534", true}, {"XX4", true}};
  for (const Step& s : steps) {
    std::string key = s.key;
    EXPECT_EQ(matcher.match_record(line, key, switch_asked, never_asked), s.match) << s.key;
  }
}

}  // namespace
}  // namespace zem
