/*
 * Chained type() and press() calls append to one queue, which read_key() empties from the front
 * without ever blocking.
 */
#pragma once
// A keyboard that plays back a list of keys, then reports the end of input.
#include <deque>
#include <string_view>

#include "keys/keyboard.h"

namespace zem::testing {

class ScriptedKeyboard : public host::Keyboard {
 public:
  ScriptedKeyboard& type(std::string_view text) {
    for (char c : text) {
      auto byte = static_cast<std::uint8_t>(c);
      // "53\r" queues '5', '3' and Enter with byte 0; a '\n' stays a plain character.
      if (byte == '\r')
        keys.push_back({host::KeyCode::enter, 0});
      else
        keys.push_back({host::KeyCode::character, byte});
    }
    return *this;
  }
  ScriptedKeyboard& press(host::KeyCode code, std::uint8_t byte = 0) {
    keys.push_back({code, byte});
    return *this;
  }
  host::Key read_key() override {
    if (keys.empty()) return {host::KeyCode::end_of_input, 0};
    host::Key key = keys.front();
    keys.pop_front();
    return key;
  }
  void discard_typeahead() override {
    // Adds up over calls, counting only the keys that were still unread.
    discarded += static_cast<int>(keys.size());
    keys.clear();
  }

  std::deque<host::Key> keys;
  int discarded = 0;
};

}  // namespace zem::testing
