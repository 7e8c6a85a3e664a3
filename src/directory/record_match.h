#pragma once
// Whether a directory record matches the search key.
//
// The key is classified once (wildcard forms with X, a number strictly between
// 100 and 1000, ESS, else a city); the class names the part of the record and
// the part of the key that must be equal, so each record costs one short
// comparison.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "directory/place_test.h"

namespace zem {

// Asks "Switch type to search for:" and stores the answer in the key.
using AskSwitchType = std::function<void(std::string& search_key)>;

class RecordMatcher {
 public:
  bool match_record(std::string_view record_line, std::string& search_key, bool& switch_asked,
                    const AskSwitchType& ask_switch_type) {
    // A switch test is only ever classified with the question asked, so a
    // changed `switch_asked` also catches ESS at the first record of a pass.
    if (!classified_ || switch_asked != classified_switch_asked_ || !same_text(search_key, classified_key_)) {
      prepare(search_key, switch_asked, ask_switch_type);
    }
    // The record extract is first(last(first(record, head), tail), lead).
    const std::size_t head = record_line.size() < head_ ? record_line.size() : head_;
    const std::size_t from = head > tail_ ? head - tail_ : 0;
    const std::size_t length = head - from < lead_ ? head - from : lead_;
    return same_text(record_line.substr(from, length), key_extract_);
  }

  // The test at a fixed place that every record the key matches passes, for
  // the tests that look at a few bytes of a record's head or, for the city,
  // of its end; none for the others. Valid after match_record, until the
  // key changes.
  std::optional<PlaceTest> place_test() const {
    if (head_ == all) {
      // The city: the lead of the record's tail, `tail_` bytes before its
      // end; a shorter record's extract is its own first bytes, so it passes.
      if (tail_ == all || key_extract_.size() != lead_) return std::nullopt;  // only short records could match
      const PlaceTest test{tail_, key_extract_, true, true};
      return test.fits_one_pass() ? std::optional<PlaceTest>(test) : std::nullopt;
    }
    // The record extract of a record that reaches the head's end: the tail
    // of the head. Shorter records pass too where the tail is the extract's
    // own (their extract is the head's last bytes, not the tail's place).
    if (lead_ != all) return std::nullopt;
    const std::size_t length = tail_ < head_ ? tail_ : head_;
    if (key_extract_.size() != length) return std::nullopt;  // only short records could match
    const PlaceTest test{head_ - length, key_extract_, tail_ != all};
    return test.fits_one_pass() ? std::optional<PlaceTest>(test) : std::nullopt;
  }

 private:
  enum class Test { first_digit, first_two_digits, third_digit, last_two_digits, prefix, switch_type, city };
  static constexpr std::size_t all = std::string_view::npos;

  // Keys and extracts are a few bytes long (1 to 4, but for a city key): the
  // short ones compare without a loop, this runs once or twice per record.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    switch (a.size()) {
      case 0: return true;
      case 1: return a[0] == b[0];
      case 2: return a[0] == b[0] && a[1] == b[1];
      case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
      case 4: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
      default:
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (a[i] != b[i]) return false;
        }
        return true;
    }
  }

  void prepare(std::string& search_key, bool& switch_asked, const AskSwitchType& ask_switch_type);
  void classify(const std::string& search_key, bool switch_asked);

  bool classified_ = false;
  std::string classified_key_;
  bool classified_switch_asked_ = false;
  Test test_ = Test::city;
  std::string key_extract_;
  // The record extract: the record's first `head_` characters, of those the
  // last `tail_`, of those the first `lead_`.
  std::size_t head_ = all;
  std::size_t tail_ = all;
  std::size_t lead_ = all;
};

}  // namespace zem
