// The key decoder on any bytes, with time passing and type-ahead discarded in
// between: it never crashes, holds a bounded number of bytes, gives at most
// one key for every byte it consumed, and gives up a pending key in time.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "keys/key_decoder.h"

using zem::host::Key;
using zem::host::KeyCode;
using zem::host::KeyDecoder;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_key(const Key& key) {
  switch (key.code) {
    case KeyCode::character: check(key.byte != 0); break;
    case KeyCode::glyph: check(key.byte >= 1 && key.byte < 32); break;
    case KeyCode::function_key: check(key.byte >= 1 && key.byte <= 12); break;
    case KeyCode::end_of_input: check(false); break;  // only a stream's end gives that
    case KeyCode::cursor_shape_report: check(key.byte <= 6); break;
    default: check(key.byte == 0); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  KeyDecoder decoder(input.ConsumeBool());
  std::size_t bytes = 0;
  std::size_t keys = 0;
  auto take = [&](const zem::host::DecodedKeys& out) {
    check(out.size() <= 2);
    for (const Key& key : out) check_key(key);
    keys += out.size();
  };
  while (input.remaining_bytes() > 0) {
    int op = input.ConsumeIntegralInRange<int>(0, 31);
    if (op == 0) {
      take(decoder.time_passed(std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 60))));
    } else if (op == 1) {
      decoder.reset();
      check(!decoder.pending());
    } else {
      ++bytes;
      take(decoder.feed(input.ConsumeIntegral<std::uint8_t>()));
    }
    check(keys <= bytes);
    check(decoder.held_bytes() <= 3 + KeyDecoder::max_parameters);
    check(decoder.pending() == (decoder.held_bytes() > 0));
    check(decoder.time_left() <= KeyDecoder::escape_timeout);
  }
  take(decoder.time_passed(KeyDecoder::escape_timeout));
  check(!decoder.pending());
  check(keys <= bytes);
  return 0;
}
