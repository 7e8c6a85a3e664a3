#pragma once
// The part of a key's test that looks at a fixed place of a record: the
// records that fail it can be passed over in one vector pass over the
// directory's bytes, without reading them one by one.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zem {

// A record passes when it holds `bytes` at `offset`, or, with
// `short_records_pass`, when it is too short to reach past them. With
// `from_end` the offset counts back from the record's end: the bytes lie
// `offset` bytes before its line end, and a record shorter than `offset` is
// a short one. Every record the key matches passes; a record that passes is
// then judged whole.
struct PlaceTest {
  // The pass reads whole blocks of this many bytes, aligned to it.
  static constexpr std::size_t block_size = 64;
  static constexpr std::size_t max_bytes = 4;
  static constexpr std::size_t max_reach = 16;  // offset + bytes; from the end, offset

  std::size_t offset = 0;
  std::string_view bytes{};  // 1 to max_bytes of them, none a CR, LF, NUL or Ctrl-Z
  bool short_records_pass = false;
  bool from_end = false;

  // Whether one pass can look for the bytes: few enough, near enough the
  // head (or the end), and none of them a byte that ends or leaves out
  // record text.
  bool fits_one_pass() const {
    // Asked at every stop of a search: a plain loop over the few bytes, and
    // for each one look in a word at the bytes below 32 that cannot be one.
    constexpr std::uint32_t no_key_byte = 1u << text::cr | 1u << text::lf | 1u << 0 | 1u << text::ctrl_z;
    if (bytes.empty() || bytes.size() > max_bytes) return false;
    if (from_end ? offset < bytes.size() || offset > max_reach : offset + bytes.size() > max_reach) return false;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 && (no_key_byte >> byte & 1) != 0) return false;
    }
    return true;
  }

  friend bool operator==(const PlaceTest&, const PlaceTest&) = default;

  bool passes(std::string_view record) const {
    const bool reaches =
        from_end ? record.size() >= offset && offset >= bytes.size() : record.size() >= offset + bytes.size();
    if (!reaches) return short_records_pass;
    const std::size_t at = from_end ? record.size() - offset : offset;
    // A few bytes, asked of every record the pass stops at: a loop, not a call.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (record[at + i] != bytes[i]) return false;
    }
    return true;
  }
};

// The instructions the pass is built with: the processor's best unless told;
// tests run each one the processor has.
enum class PassInstructions { best, avx512, avx2, sse2, plain };
// Those this processor runs, best first (`best` itself aside).
std::vector<PassInstructions> pass_instructions_here();

// Where the records of data[from, end) that fail `test` end, read as far as
// one pass over whole 64-byte blocks can tell: the start of the first record
// that passes it, holds a byte other than plain text and CR LF or CR line
// ends, or reaches past the last whole block. `from` is a record's start;
// `data` is aligned to a block and readable to the end of end's block.
std::size_t first_record_to_judge(const char* data, std::size_t from, std::size_t end, const PlaceTest& test,
                                  PassInstructions instructions = PassInstructions::best);

}  // namespace zem
