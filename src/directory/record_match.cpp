/*
 * Sorts a key into one of seven tests and stores the key's extract and the lengths that cut the
 * matching extract out of a record. Matching a record then only slices and compares. The key ESS
 * is classified twice, before and after the answer replaces it.
 */
#include "directory/record_match.h"

#include "text/numeric_value.h"
#include "text/text.h"

namespace zem {

namespace {

std::string_view first(std::string_view text, std::size_t n) { return text.substr(0, n); }

std::string_view last(std::string_view text, std::size_t n) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

bool selects_prefix_test(std::string_view key) {
  const NumericResult number = numeric_value(key);
  // A key that overflows or contradicts its type mark is no prefix.
  return number.outcome == NumericOutcome::read && number.value > 100.0 && number.value < 1000.0;
}

}  // namespace

void RecordMatcher::classify(const std::string& search_key, bool switch_asked) {
  const std::string_view key = search_key;
  // The order decides: an answer to the question is a switch type even if it ends in X, and XX is
  // tried before X because a key ending in XX also ends in X.
  if (switch_asked) {
    test_ = Test::switch_type;
  } else if (last(key, 2) == "XX") {
    test_ = Test::first_digit;
  } else if (last(key, 1) == "X") {
    test_ = Test::first_two_digits;
  } else if (first(key, 2) == "XX") {
    test_ = Test::third_digit;
  } else if (first(key, 1) == "X") {
    test_ = Test::last_two_digits;
  } else if (selects_prefix_test(key)) {
    test_ = Test::prefix;
  } else if (key == "ESS") {
    test_ = Test::switch_type;
  } else {
    test_ = Test::city;
  }

  // Extracts are built as new strings: assigning a view in place trips a
  // false -Wrestrict of g++ 12 at -O3.
  head_ = tail_ = lead_ = all;
  switch (test_) {
    case Test::first_digit:
      head_ = 1;
      key_extract_ = std::string(first(key, 1));
      break;
    case Test::first_two_digits:
      head_ = 2;
      key_extract_ = std::string(first(key, 2));
      break;
    case Test::third_digit:
      head_ = 3;
      tail_ = 1;
      key_extract_ = std::string(last(key, 1));
      break;
    // For the key X12, a record starting 2125 gives 212, then 12, which equals the key's extract.
    case Test::last_two_digits:
      head_ = 3;
      tail_ = 2;
      key_extract_ = std::string(last(key, 2));
      break;
    case Test::prefix:
      head_ = 3;
      key_extract_ = std::string(key);
      break;
    case Test::switch_type:
      head_ = 9;
      tail_ = 4;
      key_extract_ = std::string(first(key, 4));
      break;
    // The record gives at most three characters and the key is not cut, so a longer key matches
    // nothing.
    case Test::city:
      tail_ = 12;
      lead_ = 3;
      key_extract_ = text::upper_cased(key);
      break;
  }
  classified_ = true;
  // match_record compares with these copies to tell whether the test still holds.
  classified_key_ = search_key;
  classified_switch_asked_ = switch_asked;
}

void RecordMatcher::prepare(std::string& search_key, bool& switch_asked, const AskSwitchType& ask_switch_type) {
  classify(search_key, switch_asked);
  if (test_ == Test::switch_type && !switch_asked) {
    // ESS at the first record of a pass: the answer replaces the key.
    ask_switch_type(search_key);
    // Set before classifying again, so the answer is taken as a switch type whatever it looks
    // like; the caller's flag changes too.
    switch_asked = true;
    classify(search_key, switch_asked);
  }
}

}  // namespace zem
