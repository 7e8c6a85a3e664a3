#pragma once
// Whether a directory record matches the search key.
#include <functional>
#include <string>
#include <string_view>

namespace zem {

// Asks "Switch type to search for:" and stores the answer in the key.
using AskSwitchType = std::function<void(std::string& search_key)>;

class RecordMatcher {
 public:
  bool match_record(std::string_view record_line, std::string& search_key, bool& switch_asked,
                    const AskSwitchType& ask_switch_type);
};

}  // namespace zem
