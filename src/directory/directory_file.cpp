#include "directory/directory_file.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors/program_end.h"
#include "text/text.h"

namespace zem {

namespace {

using text::cr;
using text::ctrl_z;
using text::lf;
constexpr std::size_t block_size = DirectoryFile::block_size;

int error_number(host::FileFailure failure) {
  switch (failure) {
    case host::FileFailure::path_not_found: return err_path_not_found;
    case host::FileFailure::access_refused: return err_path_file_access_error;
    case host::FileFailure::locked: return err_permission_denied;
    case host::FileFailure::not_found:
    case host::FileFailure::none: break;
  }
  return err_file_not_found;
}

// " in FOLDER" for a relative path: the current folder it was taken from.
std::string current_folder_of(std::string_view path) {
  if (path.starts_with('/')) return {};
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string{} : " in " + text::with_controls_masked(folder.string());
}

// `bytes` (whole blocks) in `storage`, aligned to a block, so that a block
// scan never leaves them. Never cleared: no byte past a chunk's end is taken
// for data.
char* aligned_blocks(std::unique_ptr<char[]>& storage, std::size_t bytes) {
  std::size_t space = bytes + block_size;
  storage = std::make_unique_for_overwrite<char[]>(space);
  void* start = storage.get();
  return static_cast<char*>(std::align(block_size, bytes, start, space));
}

// One bit per byte of a 64-byte block: set for CR, NUL and Ctrl-Z, the only
// bytes that are not plain record text.
std::uint64_t stop_bits_of(const char* block) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8(cr);
  const __m128i nuls = _mm_setzero_si128();
  const __m128i ctrl_zs = _mm_set1_epi8(ctrl_z);
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, crs), _mm_cmpeq_epi8(bytes, nuls)),
                                      _mm_cmpeq_epi8(bytes, ctrl_zs));
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * i);
  }
#else
  for (std::size_t i = 0; i < block_size; ++i) {
    const char c = block[i];
    if (c == cr || c == 0 || c == ctrl_z) mask |= std::uint64_t{1} << i;
  }
#endif
  return mask;
}

void mark_stops(const char* data, std::size_t blocks, std::uint64_t* bits) {
  for (std::size_t b = 0; b < blocks; ++b) bits[b] = stop_bits_of(data + b * block_size);
}

#if defined(__x86_64__)
// The bits of 32 bytes, on processors that have AVX2 (chosen at run time:
// the program runs on any x86-64). A byte is looked up in a table by
// its low four bits and is a stop when it equals what it finds: Ctrl-Z at
// place 10, CR at 13, and 0 at every other place, which only NUL equals (a
// byte of 128 or more finds 0 too, and differs from it).
[[gnu::target("avx2")]] std::uint64_t stop_bits_avx2(const char* at) {
  const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ctrl_z, 0, 0, cr, 0, 0,  //
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ctrl_z, 0, 0, cr, 0, 0);
  const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes)));
}

[[gnu::target("avx2")]] void mark_stops_avx2(const char* data, std::size_t blocks, std::uint64_t* bits) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* block = data + b * block_size;
    bits[b] = stop_bits_avx2(block + 32) << 32 | stop_bits_avx2(block);
  }
}
#endif

using MarkStops = void (*)(const char*, std::size_t, std::uint64_t*);

MarkStops best_marker() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return mark_stops_avx2;
#endif
  return mark_stops;
}

}  // namespace

DirectoryLocation DirectoryLocation::from_variable(const char* zem_dat) {
  if (zem_dat == nullptr || *zem_dat == '\0') return {};
  const std::string_view path = zem_dat;
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  return {std::string(path.substr(0, name_start)), std::string(path.substr(name_start)), std::string(path)};
}

DirectoryLocation DirectoryLocation::from_environment() {
  const char* zem_dat = std::getenv("ZEM_DAT");
  if (zem_dat != nullptr && *zem_dat != '\0') return from_variable(zem_dat);
  return first_found(search_path(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), host::installed_sample()));
}

std::vector<DirectoryLocation> DirectoryLocation::search_path(const char* xdg_data_home, const char* home,
                                                              const std::string& sample) {
  std::vector<DirectoryLocation> places{DirectoryLocation{}};
  std::string data_home;
  if (xdg_data_home != nullptr && *xdg_data_home == '/') {
    data_home = xdg_data_home;
  } else if (home != nullptr && *home != '\0') {
    data_home = std::string(home) + (std::string_view(home).ends_with('/') ? "" : "/") + ".local/share";
  }
  if (!data_home.empty()) places.push_back({data_home + (data_home.ends_with('/') ? "" : "/") + "zem/"});
  if (!sample.empty()) {
    const std::size_t name_start = sample.rfind('/') + 1;
    places.push_back({sample.substr(0, name_start), sample.substr(name_start)});
  }
  return places;
}

DirectoryLocation DirectoryLocation::first_found(std::vector<DirectoryLocation> places) {
  std::vector<std::string> missing;
  for (DirectoryLocation& place : places) {
    host::InputFile probe;
    const host::FileResult found = probe.open(place.folder, place.name);
    if (found.failure != host::FileFailure::not_found && found.failure != host::FileFailure::path_not_found)
      return std::move(place);
    missing.push_back(text::with_controls_masked(probe.path()) + ": " + found.reason);
  }
  if (places.empty()) return {};
  places.front().also_tried.assign(missing.begin() + 1, missing.end());
  return std::move(places.front());
}

DirectoryFile::DirectoryFile(DirectoryLocation location, std::size_t buffer_size, PassInstructions pass_instructions)
    : location_(std::move(location)),
      buffer_size_(std::max<std::size_t>(buffer_size, 1)),
      pass_instructions_(pass_instructions) {}

DirectoryFile::DirectoryFile(std::string folder, std::size_t buffer_size, PassInstructions pass_instructions)
    : DirectoryFile(DirectoryLocation{std::move(folder)}, buffer_size, pass_instructions) {}

void DirectoryFile::open_directory() {
  if (file_.is_open()) fatal_error(err_file_already_open);
  const host::FileResult opened = file_.open(location_.folder, location_.name);
  if (!opened.ok()) fail(error_number(opened.failure), opened.reason);
  if (!storage_) {
    buffer_ = aligned_blocks(storage_, buffer_room());
    stop_bits_ = std::make_unique<std::uint64_t[]>(buffer_room() / block_size + 1);
    record_.reserve(max_record_length);
  }
  reset_position();
  pass_end_ = file_.size_now();
}

void DirectoryFile::close_directory() {
  file_.close();
  reset_position();
}

void DirectoryFile::reset_position() {
  pos_ = len_ = 0;
  marked_from_ = marked_to_ = 0;
  next_offset_ = 0;
  data_ended_ = pending_lf_ = false;
}

bool DirectoryFile::is_open() const { return file_.is_open(); }

// The end for a file that cannot be opened or read, explained by a line that
// names the path tried and why, e.g.
//   zem: ./zem.dat in /home/me: no such file (set ZEM_DAT to the directory file's path)
//   zem: ZEM_DAT=/srv/zem/zem.dat: a folder on the way is missing
// and, for a missing file, a line for each other place searched and one
// that names the installed sample.
void DirectoryFile::fail(int error, std::string_view reason, CallSite where) const {
  const std::string& tried = file_.path();
  std::string line(message_prefix);
  if (location_.variable_value.empty()) {
    line += text::with_controls_masked(tried) + current_folder_of(tried) + ": " + std::string(reason) +
            " (set ZEM_DAT to the directory file's path)";
  } else {
    line += "ZEM_DAT=" + text::with_controls_masked(location_.variable_value);
    if (tried != location_.variable_value) line += " (as " + text::with_controls_masked(tried) + ")";
    line += current_folder_of(tried) + ": " + std::string(reason);
  }
  // A missing file: the other places searched, and the sample that came
  // with the program, which is one to try.
  if (error == err_file_not_found || error == err_path_not_found) {
    // Each line appended in steps: g++ 12 at -O3 takes "\n" + a string for an overlapping copy.
    for (const std::string& place : location_.also_tried) line.append("\n").append(message_line(place));
    const std::string sample = host::installed_sample();
    if (!sample.empty())
      line.append("\n").append(
          message_line("ZEM_DAT=" + text::with_controls_masked(sample) + " is the installed sample"));
  }
  fatal_error(error, std::move(line), where);
}

bool DirectoryFile::at_end_of_buffer() {
  if (!file_.is_open()) return true;
  for (;;) {
    if (pos_ < len_) {
      if (buffer_[pos_] != ctrl_z) return false;
      len_ = pos_;  // nothing from a Ctrl-Z on is data
      data_ended_ = true;
      return true;
    }
    if (!fill()) return true;
  }
}

// Replaces the consumed buffer with the next chunk; false when the data has
// ended.
bool DirectoryFile::fill() {
  while (!data_ended_) {
    pos_ = len_ = 0;
    if (!next_chunk()) {
      data_ended_ = true;
      break;
    }
    // The bits are found as records are read from the chunk: a search that
    // passes over its records never needs them.
    marked_from_ = marked_to_ = 0;
    if (pending_lf_) {
      pending_lf_ = false;
      if (buffer_[0] == lf) pos_ = 1;
    }
    if (pos_ < len_) return true;
  }
  return false;
}

// The next chunk into buffer_ and len_; false at the physical end. Each
// chunk is read anew, after its lock check: a file that shrinks meanwhile
// ends where it now ends; what it grows by is read at the next pass.
bool DirectoryFile::next_chunk() {
  host::ReadResult result = file_.read_at(next_offset_, buffer_, buffer_size_);
  if (result.failure != host::FileFailure::none) fail(error_number(result.failure), result.reason);
  // The pass bound: nothing past the bytes the file held at the open.
  if (pass_end_ >= 0)
    result.count = static_cast<std::size_t>(
        std::clamp<long long>(pass_end_ - next_offset_, 0, static_cast<long long>(result.count)));
  next_offset_ += static_cast<long long>(result.count);
  len_ = result.count;
  return len_ > 0;
}

// The bits of a few blocks from `from`'s on, and one at their end: at len_
// (the chunk's end, past which bits come from stale bytes), or where the next
// blocks start, for next_stop to find and mark them.
void DirectoryFile::mark_stops_from(std::size_t from) {
  // A few blocks where the reading starts anew, as it does after each pass
  // over failing records; twice as many each time it reads on past them, up
  // to 64, where records are read one after another.
  const std::size_t marked_before = (marked_to_ - marked_from_) / block_size;
  const std::size_t blocks_at_a_time = from == marked_to_ ? std::clamp<std::size_t>(2 * marked_before, 3, 64) : 3;
  const std::size_t first = from / block_size;
  const std::size_t blocks = std::min((len_ + block_size - 1) / block_size, first + blocks_at_a_time);
  static const MarkStops mark = best_marker();
  mark(buffer_ + first * block_size, blocks - first, stop_bits_.get() + first);
  marked_from_ = first * block_size;
  marked_to_ = std::min(blocks * block_size, len_);
  stop_bits_[marked_to_ / block_size] |= std::uint64_t{1} << (marked_to_ % block_size);
}

// Consumes the CR at `at` and an LF right after it, which may be the first
// byte of the next chunk.
void DirectoryFile::end_line_after(std::size_t at) {
  pos_ = at + 1;
  if (pos_ < len_) {
    if (buffer_[pos_] == lf) ++pos_;
  } else {
    pending_lf_ = true;
  }
}

// Appends plain text (no NUL, no line end) from the buffer, up to the longest
// record; the rest is skipped.
void DirectoryFile::append_text(std::size_t from, std::size_t to) {
  const std::size_t room = max_record_length - record_.size();
  record_.append(buffer_ + from, std::min(to - from, room));
}

// Every record the inline path leaves: the end of the data, a CR after an
// LF, a CR at the buffer's end, and the cases of read_slow_record.
std::string_view DirectoryFile::read_other_record() {
  if (at_end()) fatal_error(err_input_past_end);
  return read_slow_record();
}

void DirectoryFile::skip_records_failing(const PlaceTest& test) {
  while (!at_end()) {  // loads the next chunk when this one is used up
    pos_ = first_record_to_judge(buffer_, pos_, len_, test, pass_instructions_);
    // The record the pass stopped at, judged by its end when that is plain:
    // a CR that no LF precedes and that is not the chunk's last byte.
    const std::size_t end = next_stop(pos_);
    if (end + 1 >= len_ || buffer_[end] != cr || (end > pos_ && buffer_[end - 1] == lf)) return;
    if (test.passes({buffer_ + pos_, end - pos_})) return;
    pos_ = buffer_[end + 1] == lf ? end + 2 : end + 1;
  }
}

// A record that runs past the buffer, holds NULs, meets a Ctrl-Z or the end,
// or is too long: copied piece by piece.
std::string_view DirectoryFile::read_slow_record() {
  record_.clear();
  bool after_lf = false;  // the byte before pos_ is an LF of this record
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    const std::size_t p = next_stop(pos_);
    append_text(pos_, p);
    if (p > pos_) after_lf = buffer_[p - 1] == lf;
    if (p == len_) {
      pos_ = len_;
      continue;
    }
    const char c = buffer_[p];
    if (c == ctrl_z) {
      len_ = pos_ = p;
      data_ended_ = true;
      break;
    }
    if (c == cr && !after_lf) {
      end_line_after(p);
      break;
    }
    if (c == cr) append_text(p, p + 1);  // a CR right after an LF is text
    after_lf = false;                    // the byte before the next is this CR or NUL
    pos_ = p + 1;
  }
  return record_;
}

}  // namespace zem
