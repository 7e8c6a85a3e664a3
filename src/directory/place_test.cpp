#include "directory/place_test.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zem {

namespace {

using text::cr;
using text::ctrl_z;
using text::lf;
constexpr std::size_t block_size = PlaceTest::block_size;

// One bit per byte of a 64-byte block for each class of byte the pass tells
// apart.
struct BlockBits {
  std::uint64_t cr;
  std::uint64_t lf;
  std::uint64_t nul_or_ctrl_z;
  std::uint64_t key[PlaceTest::max_bytes];  // where each of the test's bytes lies
};

// x shifted `by` places towards the block's end, the bits of the block
// before it (`before`) filling in: bit p says what held at byte p - by.
inline std::uint64_t from_back(std::uint64_t x, std::uint64_t before, std::size_t by) {
  return by == 0 ? x : x << by | before >> (block_size - by);
}

template <std::size_t KeyBytes>
using Keys = std::array<char, KeyBytes>;

// The pass, for any way `find_bits` of finding a block's bits. Positions
// are in bytes from `data`; bit p of a block's mask is its byte p.
template <std::size_t KeyBytes, BlockBits (*find_bits)(const char*, const Keys<KeyBytes>&)>
std::size_t scan(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  Keys<KeyBytes> keys;
  for (std::size_t j = 0; j < KeyBytes; ++j) keys[j] = test.bytes[j];
  // Each record start is judged at the last byte its test looks at.
  const std::size_t reach = test.offset + KeyBytes - 1;
  const bool short_records_pass = test.short_records_pass;
  const std::size_t first_block = from / block_size;
  const std::size_t whole_blocks = end / block_size;
  if (whole_blocks <= first_block) return from;
  std::uint64_t cr_before_block = 0, lf_before_block = 0, starts_before_block = 0;
  std::uint64_t key_before_block[KeyBytes] = {};
  std::size_t earlier_start = from;  // the last start before the previous block

  // The last record start at or before `limit`, `from` at least.
  const auto start_at_or_before = [&](std::size_t base, std::uint64_t starts, long long limit) -> std::size_t {
    if (limit < static_cast<long long>(from)) return from;
    // The highest bit of `mask` at or below `bit`, as a position; -1 if none.
    const auto highest = [](std::uint64_t mask, std::size_t mask_base, long long bit) -> long long {
      if (bit < 0) return -1;
      if (bit < 63) mask &= (std::uint64_t{2} << bit) - 1;
      return mask == 0 ? -1 : static_cast<long long>(mask_base + 63 - std::countl_zero(mask));
    };
    const long long at = static_cast<long long>(base);
    long long found = highest(starts, base, limit - at);
    if (found < 0 && block_size * first_block < base)
      found = highest(starts_before_block, base - block_size, limit - at + static_cast<long long>(block_size));
    return found < 0 ? earlier_start : static_cast<std::size_t>(found);
  };

  for (std::size_t block = first_block; block < whole_blocks; ++block) {
    const std::size_t base = block * block_size;
    const BlockBits bits = find_bits(data + base, keys);
    const std::uint64_t cr_before = from_back(bits.cr, cr_before_block, 1);
    const std::uint64_t lf_before = from_back(bits.lf, lf_before_block, 1);
    // With every LF right after a CR, a record starts after a CR that no LF
    // follows and after every LF.
    std::uint64_t starts = (cr_before & ~bits.lf) | lf_before;
    std::uint64_t odd = bits.nul_or_ctrl_z | (bits.lf & ~cr_before);
    if (block == first_block) {
      const std::uint64_t from_on = ~std::uint64_t{0} << (from % block_size);
      starts = (starts & from_on) | (std::uint64_t{1} << (from % block_size));
      odd &= from_on;
    }
    std::uint64_t holds_bytes = bits.key[KeyBytes - 1];
    for (std::size_t j = 0; j + 1 < KeyBytes; ++j)
      holds_bytes &= from_back(bits.key[j], key_before_block[j], KeyBytes - 1 - j);
    if (short_records_pass) {
      for (std::size_t n = 0; n <= reach; ++n) holds_bytes |= from_back(bits.cr, cr_before_block, n);
    }
    const std::uint64_t passing = from_back(starts, starts_before_block, reach) & holds_bytes;
    if ((passing | odd) != 0) [[unlikely]] {
      long long limit = static_cast<long long>(end);
      if (passing != 0) limit = static_cast<long long>(base) + std::countr_zero(passing);
      if (odd != 0) limit = std::min(limit, static_cast<long long>(base) + std::countr_zero(odd) - 1);
      return start_at_or_before(base, starts, limit - static_cast<long long>(reach));
    }
    if (starts_before_block != 0) earlier_start = base - block_size + 63 - std::countl_zero(starts_before_block);
    cr_before_block = bits.cr;
    lf_before_block = bits.lf;
    starts_before_block = starts;
    for (std::size_t j = 0; j < KeyBytes; ++j) key_before_block[j] = bits.key[j];
  }
  // The records whose tests reach past the last whole block are judged whole.
  const std::size_t base = whole_blocks * block_size;
  return start_at_or_before(base, 0, static_cast<long long>(base) - 1 - static_cast<long long>(reach));
}

template <std::size_t KeyBytes>
BlockBits plain_bits(const char* block, const Keys<KeyBytes>& keys) {
  BlockBits bits{};
  for (std::size_t i = 0; i < block_size; ++i) {
    const char c = block[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == cr) bits.cr |= bit;
    if (c == lf) bits.lf |= bit;
    if (c == 0 || c == ctrl_z) bits.nul_or_ctrl_z |= bit;
    for (std::size_t j = 0; j < KeyBytes; ++j) {
      if (c == keys[j]) bits.key[j] |= bit;
    }
  }
  return bits;
}

#if defined(__x86_64__)
template <std::size_t KeyBytes>
BlockBits sse2_bits(const char* block, const Keys<KeyBytes>& keys) {
  BlockBits bits{};
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block) + i);
    const auto where = [&](__m128i hits) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * i);
    };
    bits.cr |= where(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(cr)));
    bits.lf |= where(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(lf)));
    bits.nul_or_ctrl_z |=
        where(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(ctrl_z))));
    for (std::size_t j = 0; j < KeyBytes; ++j) bits.key[j] |= where(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(keys[j])));
  }
  return bits;
}

// NUL and Ctrl-Z in one look-up: a byte equals what this table holds at its
// low four bits only when it is one of them (a byte of 128 or more finds 0).
#define ZEM_NUL_OR_CTRL_Z_TABLE 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ctrl_z, 0, 0, 0, 0, 0

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t where(__m256i low_hits, __m256i high_hits) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low_hits))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high_hits))} << 32;
}

template <std::size_t KeyBytes>
[[gnu::target("avx2")]] BlockBits avx2_bits(const char* block, const Keys<KeyBytes>& keys) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(block) + 1);
  const __m256i table = _mm256_setr_epi8(ZEM_NUL_OR_CTRL_Z_TABLE, ZEM_NUL_OR_CTRL_Z_TABLE);
  BlockBits bits{};
  bits.cr = where(_mm256_cmpeq_epi8(low, _mm256_set1_epi8(cr)), _mm256_cmpeq_epi8(high, _mm256_set1_epi8(cr)));
  bits.lf = where(_mm256_cmpeq_epi8(low, _mm256_set1_epi8(lf)), _mm256_cmpeq_epi8(high, _mm256_set1_epi8(lf)));
  bits.nul_or_ctrl_z = where(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low),
                             _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high));
  for (std::size_t j = 0; j < KeyBytes; ++j) {
    const __m256i key = _mm256_set1_epi8(keys[j]);
    bits.key[j] = where(_mm256_cmpeq_epi8(low, key), _mm256_cmpeq_epi8(high, key));
  }
  return bits;
}

template <std::size_t KeyBytes>
[[gnu::target("avx512f,avx512bw")]] BlockBits avx512_bits(const char* block, const Keys<KeyBytes>& keys) {
  const __m512i bytes = _mm512_load_si512(block);
  const __m512i table = _mm512_setr4_epi32(0, 0, ctrl_z << 16, 0);  // the same table, in each 16 bytes
  BlockBits bits{};
  bits.cr = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(cr));
  bits.lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(lf));
  bits.nul_or_ctrl_z = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, bytes), bytes);
  for (std::size_t j = 0; j < KeyBytes; ++j) bits.key[j] = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(keys[j]));
  return bits;
}

// The pass with its bits found inline, for the processor's instructions.
template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx2")]] std::size_t scan_avx2(const char* data, std::size_t from, std::size_t end,
                                                            const PlaceTest& test) {
  return scan<KeyBytes, avx2_bits<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx512f,avx512bw")]] std::size_t scan_avx512(const char* data, std::size_t from,
                                                                          std::size_t end, const PlaceTest& test) {
  return scan<KeyBytes, avx512_bits<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten]] std::size_t scan_sse2(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  return scan<KeyBytes, sse2_bits<KeyBytes>>(data, from, end, test);
}
#endif

// Where records could start in a block, as one bit per byte p: a record
// starts there (its byte before is an LF, or a CR that no LF follows), the
// record starting there holds the test's bytes (or, with short records
// passing, a CR lies within the test's reach), and p is a byte no plain
// record holds (a NUL, a Ctrl-Z, an LF without a CR before it).
struct StartBits {
  std::uint64_t starts;
  std::uint64_t holds;
  std::uint64_t odd;
};

// A place test as the block pass applies it at every byte of a block: the
// bytes, where they lie from a record's start, and how far a short record's
// CR may lie for it to pass.
template <std::size_t KeyBytes>
struct BlockTest {
  Keys<KeyBytes> keys;
  std::size_t offset;
  int short_reach;  // the last byte a short record's CR may lie at; -1: short records fail
};

template <std::size_t KeyBytes>
BlockTest<KeyBytes> block_test_of(const PlaceTest& test) {
  BlockTest<KeyBytes> block_test{
      {}, test.offset, test.short_records_pass ? static_cast<int>(test.offset + KeyBytes - 1) : -1};
  for (std::size_t j = 0; j < KeyBytes; ++j) block_test.keys[j] = test.bytes[j];
  return block_test;
}

// The last record start at or before `at`, `from` at least, where the
// records from `from` hold only plain text and line ends.
inline std::size_t record_start_at_or_before(const char* data, std::size_t from, std::size_t at) {
  while (at > from && data[at - 1] != lf && (data[at - 1] != cr || data[at] == lf)) --at;
  return at;
}

// Where the pass stops in the block at `base`, given its start bits: the
// first record that passes, or the one holding the first byte no plain
// record holds, whichever comes first.
inline std::size_t stop_in_block(const char* data, std::size_t from, std::size_t base, std::uint64_t starts,
                                 std::uint64_t passing, std::uint64_t odd) {
  if (odd == 0 || (passing != 0 && std::countr_zero(passing) < std::countr_zero(odd)))
    return base + static_cast<std::size_t>(std::countr_zero(passing));
  const int first_odd = std::countr_zero(odd);
  const std::uint64_t starts_up_to_it =
      starts & (first_odd == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << first_odd) - 1);
  if (starts_up_to_it != 0) return base + 63 - static_cast<std::size_t>(std::countl_zero(starts_up_to_it));
  return record_start_at_or_before(data, from, base);
}

// The first block from `base` on, and before `limit`, that holds a stop,
// with its bits; `limit` when none does.
template <std::size_t KeyBytes, StartBits (*start_bits)(const char*, const BlockTest<KeyBytes>&),
          std::size_t (*quiet_until)(const char*, std::size_t, std::size_t, const BlockTest<KeyBytes>&)>
[[gnu::always_inline]] inline std::size_t first_stop_block(const char* data, std::size_t base, std::size_t limit,
                                                           const BlockTest<KeyBytes>& block_test, StartBits& bits) {
  for (; (base = quiet_until(data, base, limit, block_test)) < limit; base += block_size) {
    bits = start_bits(data + base, block_test);
    if (((bits.starts & bits.holds) | bits.odd) != 0) [[unlikely]]
      return base;
  }
  return limit;
}

// The pass over whole blocks, each judged at once from the bytes around it
// (at[-1] and up to at[63 + reach]): fast where the records that fail are
// many. The chunk's last block, whose reach lies past the data, is left to
// `exact`, from the record start before it.
//
// `quiet_until` passes over the blocks before `limit` that hold no stop, as
// far as a cheaper test can tell (one that may flag a block holding none);
// a flagged block is then judged by `start_bits`.
template <std::size_t KeyBytes, StartBits (*start_bits)(const char*, const BlockTest<KeyBytes>&),
          std::size_t (*exact)(const char*, std::size_t, std::size_t, const PlaceTest&),
          std::size_t (*quiet_until)(const char*, std::size_t, std::size_t, const BlockTest<KeyBytes>&)>
std::size_t skim(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  const std::size_t first_block = from / block_size;
  const std::size_t last_block = end / block_size;  // the last whole block
  if (first_block + 1 >= last_block) return exact(data, from, end, test);
  const BlockTest<KeyBytes> block_test = block_test_of<KeyBytes>(test);
  std::size_t base = first_block * block_size;
  {
    // The first block: nothing before `from` counts, and a block at the
    // data's start has no byte before it, so it is judged from a copy.
    char copy[1 + block_size + PlaceTest::max_reach];
    const char* at = data + base;
    if (base == 0) {
      copy[0] = '\0';
      std::memcpy(copy + 1, at, block_size + PlaceTest::max_reach);
      at = copy + 1;
    }
    const StartBits bits = start_bits(at, block_test);
    const std::uint64_t from_on = ~std::uint64_t{0} << (from % block_size);
    const std::uint64_t starts = (bits.starts & from_on) | (std::uint64_t{1} << (from % block_size));
    const std::uint64_t passing = starts & bits.holds, odd = bits.odd & from_on;
    if ((passing | odd) != 0) return stop_in_block(data, from, base, starts, passing, odd);
  }
  // A block's reach lies in the data when a whole block follows it.
  const std::size_t limit = (last_block - 1) * block_size;
  StartBits bits;
  base = first_stop_block<KeyBytes, start_bits, quiet_until>(data, base + block_size, limit, block_test, bits);
  if (base < limit) return stop_in_block(data, from, base, bits.starts, bits.starts & bits.holds, bits.odd);
  return exact(data, record_start_at_or_before(data, from, base), end, test);
}

// The processor's own prefetch stops at each 4 KiB page: a pass asks for
// the bytes a page ahead, within the data, so that it does not wait at each
// page.
inline void prefetch_ahead(const char* data, std::size_t base, std::size_t limit) {
  constexpr std::size_t ahead = 4096;
  if (base + ahead < limit) __builtin_prefetch(data + base + ahead);
}

// For a pass with no test cheaper than its start bits: every block is judged.
template <std::size_t KeyBytes>
std::size_t every_block(const char* data, std::size_t base, std::size_t limit, const BlockTest<KeyBytes>&) {
  prefetch_ahead(data, base, limit);
  return base;
}

// Where records end in a block, for a test that counts from a record's
// end, as one bit per byte p: a record starts there (as in StartBits; only
// where asked for), p is a CR (in plain records every CR ends one), and the
// pass stops at p: a CR with the test's bytes `offset` bytes before it, or
// a byte no plain record holds.
struct EndBits {
  std::uint64_t starts;
  std::uint64_t ends;
  std::uint64_t stops;
};

// Bit p: a CR lies at one of the `span` bytes before p (1 to 64 of them),
// the CRs of the block before (`before`) filling in. Doubles the bytes
// covered at each step.
inline std::uint64_t cr_within(std::uint64_t crs, std::uint64_t before, std::size_t span) {
  std::uint64_t near = from_back(crs, before, 1), near_before = before << 1;
  for (std::size_t covered = 1; covered < span;) {
    const std::size_t step = std::min(covered, span - covered);
    near |= from_back(near, near_before, step);
    near_before |= near_before << step;
    covered += step;
  }
  return near;
}

// The passes below find a short record by its CR: the CR before lies
// within `span` bytes of it, as it does for every record too short for the
// test (and for a few longer ones, after a CR without an LF).

// The first block of such a pass, at `data` + `base`: a block at the data's
// start has no bytes before it, so it is judged from `copy` (two blocks and
// a reach long), in which CRs come before it, as a record's line end would.
// Right before it a NUL, as for a place test (an LF there is text), unless
// `from` lies further in: the chunk before then ended in a line end, and
// the CR stands for it.
inline const char* first_block_at(const char* data, std::size_t base, std::size_t from, char* copy) {
  if (base != 0) return data + base;
  std::memset(copy, cr, block_size - 1);
  copy[block_size - 1] = from > 0 ? cr : '\0';
  std::memcpy(copy + block_size, data, block_size + PlaceTest::max_reach);
  return copy + block_size;
}

// The CRs of the block at `base` whose records are short, the last CR
// before them at `last_cr` (updated to the block's last one): most blocks
// hold one CR or none, and the first one's record is short when `last_cr`
// is near; those after it are looked at only where there are any.
inline std::uint64_t short_ends(std::uint64_t crs, std::size_t base, std::size_t span, long long& last_cr) {
  std::uint64_t shorts = static_cast<long long>(base) + std::countr_zero(crs) <= last_cr + static_cast<long long>(span)
                             ? crs & (0 - crs)
                             : 0;
  if ((crs & (crs - 1)) != 0) [[unlikely]]
    shorts |= crs & cr_within(crs, 0, span);
  if (crs != 0) last_cr = static_cast<long long>(base + 63) - std::countl_zero(crs);
  return shorts;
}

// The same for the first block of a pass, whose CRs from `from` on
// (`from_on`) end the records the pass judges; the last CR before them is
// one of the block's own before `from`, or of the block before (`before`).
inline std::uint64_t first_short_ends(std::uint64_t crs, std::uint64_t before, std::uint64_t from_on, std::size_t base,
                                      std::size_t span, long long& last_cr) {
  const std::uint64_t earlier = crs & ~from_on;
  last_cr = earlier != 0  ? static_cast<long long>(base + 63) - std::countl_zero(earlier)
            : before != 0 ? static_cast<long long>(base) - 1 - std::countl_zero(before)
                          : -static_cast<long long>(2 * block_size);
  return short_ends(crs & from_on, base, span, last_cr);
}

// Where such a pass stops in the block at `base` (past the first block):
// at the record holding the first of `stops`, which starts in this block
// (`starts`) or, mostly, in the block before (`starts_before` finds those,
// where the block before lies past `from`); further back, byte by byte.
template <typename StartsBefore>
std::size_t stop_at(const char* data, std::size_t from, std::size_t base, std::uint64_t starts, std::uint64_t stops,
                    StartsBefore starts_before) {
  const int first = std::countr_zero(stops);
  const std::uint64_t up_to_it = starts & (first == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << first) - 1);
  if (up_to_it != 0) return base + 63 - static_cast<std::size_t>(std::countl_zero(up_to_it));
  const std::size_t before = base - block_size;
  if (before <= from) return record_start_at_or_before(data, from, base);
  const std::uint64_t earlier = starts_before(data + before);
  if (earlier != 0) return before + 63 - static_cast<std::size_t>(std::countl_zero(earlier));
  return record_start_at_or_before(data, from, before);
}

// The pass for a test that counts from a record's end (the city's place),
// over whole blocks, each judged at once from its bytes and the 64 before
// it. A record is judged at its CR: it passes when the bytes lie `offset`
// bytes before the CR, or when it is short, within `offset` + 1 bytes of
// the CR before. The records from the chunk's last block on are left to
// the reader.
//
// `end_bits` finds a block's bits, `end_stops` all but its starts, which
// only a stop needs.
template <std::size_t KeyBytes, EndBits (*end_bits)(const char*, const BlockTest<KeyBytes>&),
          EndBits (*end_stops)(const char*, const BlockTest<KeyBytes>&), std::uint64_t (*cr_bits)(const char*)>
std::size_t skim_end(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  const std::size_t first_block = from / block_size;
  const std::size_t last_block = end / block_size;  // the last whole block
  if (first_block + 1 >= last_block) return from;
  const BlockTest<KeyBytes> block_test = block_test_of<KeyBytes>(test);
  const std::size_t span = test.offset + 1;
  std::size_t base = first_block * block_size;
  long long last_cr;  // where the last CR before the block lies
  {
    // The first block: nothing before `from` counts.
    char copy[2 * block_size + PlaceTest::max_reach];
    const char* at = first_block_at(data, base, from, copy);
    const EndBits bits = end_bits(at, block_test);
    const std::uint64_t from_on = ~std::uint64_t{0} << (from % block_size);
    const std::uint64_t starts = (bits.starts & from_on) | (std::uint64_t{1} << (from % block_size));
    const std::uint64_t stops =
        (bits.stops & from_on) | first_short_ends(bits.ends, cr_bits(at - block_size), from_on, base, span, last_cr);
    if (stops != 0) return stop_in_block(data, from, base, starts, 0, stops);
  }
  // The last whole block is left out, as the place test's pass leaves it:
  // the record after a CR at the data's end starts in the next chunk.
  const std::size_t limit = (last_block - 1) * block_size;
  for (base += block_size; base < limit; base += block_size) {
    prefetch_ahead(data, base, limit);
    const EndBits bits = end_stops(data + base, block_test);
    const std::uint64_t stops = bits.stops | short_ends(bits.ends, base, span, last_cr);
    if (stops != 0) [[unlikely]] {
      const auto starts_of = [&](const char* at) { return end_bits(at, block_test).starts; };
      return stop_at(data, from, base, starts_of(data + base), stops, starts_of);
    }
  }
  return record_start_at_or_before(data, from, limit);
}

// The pass for a place test that short records pass (the switch test), as
// `skim` but for those: a record too short to reach the test's bytes is
// found by its CR, within `offset` + bytes + 1 bytes of the CR before (a
// few steps on words, where a look at each place the CR could lie would
// take a load each).
template <std::size_t KeyBytes, StartBits (*start_bits)(const char*, const BlockTest<KeyBytes>&),
          std::uint64_t (*cr_bits)(const char*),
          std::size_t (*exact)(const char*, std::size_t, std::size_t, const PlaceTest&)>
std::size_t skim_short(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  const std::size_t first_block = from / block_size;
  const std::size_t last_block = end / block_size;  // the last whole block
  if (first_block + 1 >= last_block) return exact(data, from, end, test);
  const BlockTest<KeyBytes> block_test = block_test_of<KeyBytes>(test);
  const std::size_t span = test.offset + KeyBytes + 1;
  std::size_t base = first_block * block_size;
  long long last_cr;
  {
    char copy[2 * block_size + PlaceTest::max_reach];
    const char* at = first_block_at(data, base, from, copy);
    const StartBits bits = start_bits(at, block_test);
    const std::uint64_t from_on = ~std::uint64_t{0} << (from % block_size);
    const std::uint64_t starts = (bits.starts & from_on) | (std::uint64_t{1} << (from % block_size));
    const std::uint64_t passing = starts & bits.holds;
    const std::uint64_t odd =
        (bits.odd & from_on) | first_short_ends(cr_bits(at), cr_bits(at - block_size), from_on, base, span, last_cr);
    if ((passing | odd) != 0) return stop_in_block(data, from, base, starts, passing, odd);
  }
  // A block's reach lies in the data when a whole block follows it.
  const std::size_t limit = (last_block - 1) * block_size;
  for (base += block_size; base < limit; base += block_size) {
    prefetch_ahead(data, base, limit);
    const StartBits bits = start_bits(data + base, block_test);
    const std::uint64_t passing = bits.starts & bits.holds;
    const std::uint64_t odd = bits.odd | short_ends(cr_bits(data + base), base, span, last_cr);
    if ((passing | odd) != 0) [[unlikely]] {
      if (passing != 0 && (odd == 0 || std::countr_zero(passing) < std::countr_zero(odd)))
        return base + static_cast<std::size_t>(std::countr_zero(passing));
      return stop_at(data, from, base, bits.starts, odd,
                     [&](const char* at) { return start_bits(at, block_test).starts; });
    }
  }
  return exact(data, record_start_at_or_before(data, from, limit), end, test);
}

template <std::size_t KeyBytes>
EndBits plain_end_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  EndBits bits{};
  for (std::size_t i = 0; i < block_size; ++i) {
    const char c = at[i], before = at[static_cast<std::ptrdiff_t>(i) - 1];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (before == lf || (before == cr && c != lf)) bits.starts |= bit;
    if (c == cr) {
      bits.ends |= bit;
      bool holds = true;
      const char* bytes = at + i - block_test.offset;
      for (std::size_t j = 0; j < KeyBytes; ++j) holds = holds && bytes[j] == block_test.keys[j];
      if (holds) bits.stops |= bit;
    }
    if (c == '\0' || c == ctrl_z || (c == lf && before != cr)) bits.stops |= bit;
  }
  return bits;
}

std::uint64_t plain_cr_bits(const char* at) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < block_size; ++i) bits |= std::uint64_t{at[i] == cr} << i;
  return bits;
}

#if defined(__x86_64__)
template <std::size_t KeyBytes>
[[gnu::target("avx512f,avx512bw")]] StartBits avx512_start_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  const __m512i bytes = _mm512_loadu_si512(at);
  const __m512i before = _mm512_loadu_si512(at - 1);
  const __m512i table = _mm512_setr4_epi32(0, 0, ctrl_z << 16, 0);  // as in avx512_bits
  const __mmask64 lf_here = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(lf));
  const __mmask64 cr_before = _mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8(cr));
  __mmask64 holds = ~__mmask64{0};
#pragma GCC unroll 4
  for (std::size_t j = 0; j < KeyBytes; ++j) {
    holds = _mm512_mask_cmpeq_epi8_mask(holds, _mm512_loadu_si512(at + block_test.offset + j),
                                        _mm512_set1_epi8(block_test.keys[j]));
  }
  for (int n = 0; n <= block_test.short_reach; ++n)
    holds |= _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + n), _mm512_set1_epi8(cr));
  return {_mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8(lf)) | (cr_before & ~lf_here), holds,
          _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, bytes), bytes) | (lf_here & ~cr_before)};
}

// Where a block may hold a stop (none: 0), tested in the bytes themselves
// with a single mask out: bytes that are zero where a test holds. A start
// is taken to follow any byte from LF to CR, which every record start does.
template <std::size_t KeyBytes>
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __mmask64 avx512_may_stop(
    const char* at, const BlockTest<KeyBytes>& block_test) {
  const __m512i bytes = _mm512_load_si512(at);
  const __m512i before = _mm512_loadu_si512(at - 1);
  constexpr int a_xor_b_or_c = 0xBE, a_and_b_or_c = 0xEA;  // the truth tables of ternary logic
  __m512i differs = _mm512_xor_si512(_mm512_loadu_si512(at + block_test.offset), _mm512_set1_epi8(block_test.keys[0]));
#pragma GCC unroll 4
  for (std::size_t j = 1; j < KeyBytes; ++j)
    differs = _mm512_ternarylogic_epi64(_mm512_loadu_si512(at + block_test.offset + j),
                                        _mm512_set1_epi8(block_test.keys[j]), differs, a_xor_b_or_c);
  for (int n = 0; n <= block_test.short_reach; ++n)
    differs = _mm512_min_epu8(differs, _mm512_xor_si512(_mm512_loadu_si512(at + n), _mm512_set1_epi8(cr)));
  // Zero where the byte before is LF, VT, FF or CR and the record holds the test's bytes.
  const __m512i not_passing = _mm512_ternarylogic_epi64(_mm512_add_epi8(before, _mm512_set1_epi8(-lf)),
                                                        _mm512_set1_epi8(~3), differs, a_and_b_or_c);
  const __m512i nul_or_ctrl_z = _mm512_min_epu8(bytes, _mm512_xor_si512(bytes, _mm512_set1_epi8(ctrl_z)));
  const __m512i plain = _mm512_min_epu8(not_passing, nul_or_ctrl_z);
  const __mmask64 lone_lf =
      _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(lf)), before, _mm512_set1_epi8(cr));
  return _mm512_testn_epi8_mask(plain, plain) | lone_lf;
}

// The first block from `base` on, and before `limit`, that may hold a
// stop; `limit` if none. Four blocks are tested with one branch.
template <std::size_t KeyBytes>
[[gnu::target("avx512f,avx512bw")]] std::size_t avx512_quiet_until(const char* data, std::size_t base,
                                                                   std::size_t limit,
                                                                   const BlockTest<KeyBytes>& block_test) {
  constexpr std::size_t group = 4;
  for (; base + group * block_size <= limit; base += group * block_size) {
    const char* at = data + base;
    unsigned flagged = 0;  // bit n: block n of the group may hold a stop
    for (std::size_t n = 0; n < group; ++n) {
      prefetch_ahead(data, base + n * block_size, limit);
      flagged |= static_cast<unsigned>(avx512_may_stop(at + n * block_size, block_test) != 0) << n;
    }
    if (flagged != 0) return base + block_size * static_cast<std::size_t>(std::countr_zero(flagged));
  }
  for (; base < limit; base += block_size) {
    if (avx512_may_stop(data + base, block_test) != 0) return base;
  }
  return limit;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Where the CRs of a block lie, one bit per byte.
[[gnu::target("avx2")]] std::uint64_t avx2_cr_bits(const char* at) {
  const __m256i crs = _mm256_set1_epi8(cr);
  return where(_mm256_cmpeq_epi8(load32(at), crs), _mm256_cmpeq_epi8(load32(at + 32), crs));
}

std::uint64_t sse2_cr_bits(const char* at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i)), _mm_set1_epi8(cr))))}
            << (16 * i);
  return bits;
}

// The record starts of 32 bytes and the bytes among them no plain record
// holds, from them and the byte before each (`before`), as bytes of all
// ones where set.
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_line_bits(__m256i bytes, __m256i before, __m256i& starts,
                                                                       __m256i& odd) {
  const __m256i table = _mm256_setr_epi8(ZEM_NUL_OR_CTRL_Z_TABLE, ZEM_NUL_OR_CTRL_Z_TABLE);
  const __m256i lf_here = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(lf));
  const __m256i cr_before = _mm256_cmpeq_epi8(before, _mm256_set1_epi8(cr));
  starts = _mm256_or_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8(lf)), _mm256_andnot_si256(lf_here, cr_before));
  odd = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes),
                        _mm256_andnot_si256(cr_before, lf_here));
}

// The start bits of 32 bytes, as bytes of all ones where set.
template <std::size_t KeyBytes>
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_half_start_bits(const char* at,
                                                                             const BlockTest<KeyBytes>& block_test,
                                                                             __m256i (&bits)[3]) {
  __m256i holds = _mm256_cmpeq_epi8(load32(at + block_test.offset), _mm256_set1_epi8(block_test.keys[0]));
#pragma GCC unroll 4
  for (std::size_t j = 1; j < KeyBytes; ++j)
    holds = _mm256_and_si256(
        holds, _mm256_cmpeq_epi8(load32(at + block_test.offset + j), _mm256_set1_epi8(block_test.keys[j])));
  avx2_line_bits(load32(at), load32(at - 1), bits[0], bits[2]);
  bits[1] = holds;
}

// The end bits of 32 bytes, as bytes of all ones where set: the starts
// (only where asked for: the compiler leaves them out otherwise), the CRs,
// and the stops.
template <std::size_t KeyBytes>
[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_half_end_bits(const char* at,
                                                                           const BlockTest<KeyBytes>& block_test,
                                                                           __m256i (&bits)[3]) {
  const __m256i bytes = load32(at);
  const __m256i cr_here = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(cr));
  __m256i holding = cr_here;
#pragma GCC unroll 4
  for (std::size_t j = 0; j < KeyBytes; ++j)
    holding = _mm256_and_si256(
        holding, _mm256_cmpeq_epi8(load32(at + j - block_test.offset), _mm256_set1_epi8(block_test.keys[j])));
  __m256i odd;
  avx2_line_bits(bytes, load32(at - 1), bits[0], odd);
  bits[1] = cr_here;
  bits[2] = _mm256_or_si256(holding, odd);
}

#undef ZEM_NUL_OR_CTRL_Z_TABLE

template <std::size_t KeyBytes>
[[gnu::target("avx2")]] StartBits avx2_start_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  __m256i low[3], high[3];
  avx2_half_start_bits(at, block_test, low);
  avx2_half_start_bits(at + 32, block_test, high);
  return {where(low[0], high[0]), where(low[1], high[1]), where(low[2], high[2])};
}

inline __m128i sse2_load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The bits of 16 bytes at place `i` (0 to 3) of a block.
inline std::uint64_t sse2_where(__m128i hits, int i) {
  return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * i);
}

// The record starts of 16 bytes and the bytes among them no plain record
// holds, as avx2_line_bits finds them.
inline void sse2_line_bits(__m128i bytes, __m128i before, __m128i& starts, __m128i& odd) {
  const __m128i lf_here = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(lf));
  const __m128i cr_before = _mm_cmpeq_epi8(before, _mm_set1_epi8(cr));
  starts = _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(lf)), _mm_andnot_si128(lf_here, cr_before));
  odd = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(ctrl_z))),
      _mm_andnot_si128(cr_before, lf_here));
}

template <std::size_t KeyBytes>
StartBits sse2_start_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  StartBits bits{};
  for (int i = 0; i < 4; ++i) {
    const char* q = at + 16 * i;
    __m128i holds = _mm_cmpeq_epi8(sse2_load(q + block_test.offset), _mm_set1_epi8(block_test.keys[0]));
#pragma GCC unroll 4
    for (std::size_t j = 1; j < KeyBytes; ++j)
      holds =
          _mm_and_si128(holds, _mm_cmpeq_epi8(sse2_load(q + block_test.offset + j), _mm_set1_epi8(block_test.keys[j])));
    __m128i starts, odd;
    sse2_line_bits(sse2_load(q), sse2_load(q - 1), starts, odd);
    bits.starts |= sse2_where(starts, i);
    bits.holds |= sse2_where(holds, i);
    bits.odd |= sse2_where(odd, i);
  }
  return bits;
}

template <std::size_t KeyBytes>
[[gnu::target("avx2")]] EndBits avx2_end_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  __m256i low[3], high[3];
  avx2_half_end_bits(at, block_test, low);
  avx2_half_end_bits(at + 32, block_test, high);
  return {where(low[0], high[0]), where(low[1], high[1]), where(low[2], high[2])};
}

template <std::size_t KeyBytes>
[[gnu::target("avx2")]] EndBits avx2_end_stops(const char* at, const BlockTest<KeyBytes>& block_test) {
  __m256i low[3], high[3];
  avx2_half_end_bits(at, block_test, low);
  avx2_half_end_bits(at + 32, block_test, high);
  return {0, where(low[1], high[1]), where(low[2], high[2])};
}

template <std::size_t KeyBytes>
EndBits sse2_end_bits(const char* at, const BlockTest<KeyBytes>& block_test) {
  EndBits bits{};
  for (int i = 0; i < 4; ++i) {
    const char* q = at + 16 * i;
    const __m128i bytes = sse2_load(q);
    const __m128i cr_here = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(cr));
    __m128i holding = cr_here;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < KeyBytes; ++j)
      holding = _mm_and_si128(holding,
                              _mm_cmpeq_epi8(sse2_load(q + j - block_test.offset), _mm_set1_epi8(block_test.keys[j])));
    __m128i starts, odd;
    sse2_line_bits(bytes, sse2_load(q - 1), starts, odd);
    bits.starts |= sse2_where(starts, i);
    bits.ends |= sse2_where(cr_here, i);
    bits.stops |= sse2_where(_mm_or_si128(holding, odd), i);
  }
  return bits;
}

// The skim and the exact pass with their bits found inline, for the
// processor's instructions.
template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx2")]] std::size_t skim_avx2(const char* data, std::size_t from, std::size_t end,
                                                            const PlaceTest& test) {
  return skim<KeyBytes, avx2_start_bits<KeyBytes>, scan_avx2<KeyBytes>, every_block<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx512f,avx512bw")]] std::size_t skim_avx512(const char* data, std::size_t from,
                                                                          std::size_t end, const PlaceTest& test) {
  return skim<KeyBytes, avx512_start_bits<KeyBytes>, scan_avx512<KeyBytes>, avx512_quiet_until<KeyBytes>>(data, from,
                                                                                                          end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten]] std::size_t skim_sse2(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  return skim<KeyBytes, sse2_start_bits<KeyBytes>, scan_sse2<KeyBytes>, every_block<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx2")]] std::size_t skim_short_avx2(const char* data, std::size_t from, std::size_t end,
                                                                  const PlaceTest& test) {
  return skim_short<KeyBytes, avx2_start_bits<KeyBytes>, avx2_cr_bits, scan_avx2<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten]] std::size_t skim_short_sse2(const char* data, std::size_t from, std::size_t end,
                                             const PlaceTest& test) {
  return skim_short<KeyBytes, sse2_start_bits<KeyBytes>, sse2_cr_bits, scan_sse2<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten, gnu::target("avx2")]] std::size_t skim_end_avx2(const char* data, std::size_t from, std::size_t end,
                                                                const PlaceTest& test) {
  return skim_end<KeyBytes, avx2_end_bits<KeyBytes>, avx2_end_stops<KeyBytes>, avx2_cr_bits>(data, from, end, test);
}

template <std::size_t KeyBytes>
[[gnu::flatten]] std::size_t skim_end_sse2(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  return skim_end<KeyBytes, sse2_end_bits<KeyBytes>, sse2_end_bits<KeyBytes>, sse2_cr_bits>(data, from, end, test);
}
#endif

template <std::size_t KeyBytes>
std::size_t plain_scan(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  return scan<KeyBytes, plain_bits<KeyBytes>>(data, from, end, test);
}

template <std::size_t KeyBytes>
std::size_t plain_skim_end(const char* data, std::size_t from, std::size_t end, const PlaceTest& test) {
  return skim_end<KeyBytes, plain_end_bits<KeyBytes>, plain_end_bits<KeyBytes>, plain_cr_bits>(data, from, end, test);
}

using Scan = std::size_t (*)(const char*, std::size_t, std::size_t, const PlaceTest&);
struct Pass {
  std::array<Scan, PlaceTest::max_bytes> scans;        // for a test from the record's start
  std::array<Scan, PlaceTest::max_bytes> short_scans;  // for one that short records pass
  std::array<Scan, PlaceTest::max_bytes> end_scans;    // for one from its end
};

Pass pass_with(PassInstructions instructions) {
  switch (instructions) {
#if defined(__x86_64__)
    // AVX-512 looks for a short record's CR at each place it may lie, and
    // a test from the end has no pass of its own there: the processor runs
    // the AVX2 one.
    case PassInstructions::avx512:
      return {{skim_avx512<1>, skim_avx512<2>, skim_avx512<3>, skim_avx512<4>},
              {skim_avx512<1>, skim_avx512<2>, skim_avx512<3>, skim_avx512<4>},
              {skim_end_avx2<1>, skim_end_avx2<2>, skim_end_avx2<3>, skim_end_avx2<4>}};
    case PassInstructions::avx2:
      return {{skim_avx2<1>, skim_avx2<2>, skim_avx2<3>, skim_avx2<4>},
              {skim_short_avx2<1>, skim_short_avx2<2>, skim_short_avx2<3>, skim_short_avx2<4>},
              {skim_end_avx2<1>, skim_end_avx2<2>, skim_end_avx2<3>, skim_end_avx2<4>}};
    case PassInstructions::sse2:
      return {{skim_sse2<1>, skim_sse2<2>, skim_sse2<3>, skim_sse2<4>},
              {skim_short_sse2<1>, skim_short_sse2<2>, skim_short_sse2<3>, skim_short_sse2<4>},
              {skim_end_sse2<1>, skim_end_sse2<2>, skim_end_sse2<3>, skim_end_sse2<4>}};
#endif
    default:
      return {{plain_scan<1>, plain_scan<2>, plain_scan<3>, plain_scan<4>},
              {plain_scan<1>, plain_scan<2>, plain_scan<3>, plain_scan<4>},
              {plain_skim_end<1>, plain_skim_end<2>, plain_skim_end<3>, plain_skim_end<4>}};
  }
}

const Pass& pass_for(PassInstructions instructions) {
  static const Pass best = pass_with(pass_instructions_here().front());
  static const Pass each[] = {best, pass_with(PassInstructions::avx512), pass_with(PassInstructions::avx2),
                              pass_with(PassInstructions::sse2), pass_with(PassInstructions::plain)};
  return each[static_cast<std::size_t>(instructions)];
}

}  // namespace

std::vector<PassInstructions> pass_instructions_here() {
  std::vector<PassInstructions> here;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512bw")) here.push_back(PassInstructions::avx512);
  if (__builtin_cpu_supports("avx2")) here.push_back(PassInstructions::avx2);
  here.push_back(PassInstructions::sse2);
#endif
  here.push_back(PassInstructions::plain);
  return here;
}

std::size_t first_record_to_judge(const char* data, std::size_t from, std::size_t end, const PlaceTest& test,
                                  PassInstructions instructions) {
  if (!test.fits_one_pass()) return from;
  const Pass& pass = pass_for(instructions);
  const auto& scans = test.from_end ? pass.end_scans : test.short_records_pass ? pass.short_scans : pass.scans;
  return scans[test.bytes.size() - 1](data, from, end, test);
}

}  // namespace zem
