#pragma once
// The directory file, the file ZEM_DAT names or the first zem.dat of the
// search path, read record by record from its first byte.
//
// A record ends at a CR (an LF right after it belongs to the line end) unless
// the CR directly follows an LF of the same record; every other LF is text.
// NUL bytes are dropped, the first Ctrl-Z ends the data, a last line without
// a line end is a record. A record keeps its first 32,767 bytes; the rest of
// its line is skipped.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directory/place_test.h"
#include "files/input_file.h"
#include "errors/program_end.h"

namespace zem {

// Where the directory file is looked for: a name in a folder. When no entry
// of the folder has exactly that name, one that differs from it only in the
// letter case of A-Z is used.
struct DirectoryLocation {
  std::string folder = ".";
  std::string name = "zem.dat";
  std::string variable_value{};  // ZEM_DAT when it named the file
  // When no place of the search path held a file: the places after this
  // one, each as "PATH: why", for the explanation of a missing file.
  std::vector<std::string> also_tried{};

  // The path in ZEM_DAT (its last part is the name, the rest the folder),
  // or zem.dat in the current folder when it is unset or empty.
  static DirectoryLocation from_variable(const char* zem_dat);
  // ZEM_DAT when it is set, else the first place of the search path that
  // holds a file.
  static DirectoryLocation from_environment();
  // The search path, in order: zem.dat in the current folder, in
  // XDG_DATA_HOME/zem (HOME/.local/share/zem when XDG_DATA_HOME is unset,
  // empty or relative; neither when HOME is unset too), and the installed
  // sample when there is one ("": none).
  static std::vector<DirectoryLocation> search_path(const char* xdg_data_home, const char* home,
                                                    const std::string& sample);
  // The first of `places` where an entry of its name is found: one that
  // cannot be read is taken too, so that the search reports why. None: the
  // first, with the others in also_tried.
  static DirectoryLocation first_found(std::vector<DirectoryLocation> places);
};

class DirectoryFile {
 public:
  // A chunk of the file, read with one pread: small enough to stay in cache.
  static constexpr std::size_t default_buffer_size = std::size_t{1} << 18;
  static constexpr std::size_t max_record_length = 32767;
  // Bytes per word of stop_bits_: the key pass's blocks, which chunks are aligned to.
  static constexpr std::size_t block_size = PlaceTest::block_size;

  // The buffer size and the pass's instructions only matter to speed (and
  // to tests of chunk boundaries and of each pass).
  explicit DirectoryFile(DirectoryLocation location = {}, std::size_t buffer_size = default_buffer_size,
                         PassInstructions pass_instructions = PassInstructions::best);
  // zem.dat in the given folder.
  explicit DirectoryFile(std::string folder, std::size_t buffer_size = default_buffer_size,
                         PassInstructions pass_instructions = PassInstructions::best);
  DirectoryFile(const DirectoryFile&) = delete;
  DirectoryFile& operator=(const DirectoryFile&) = delete;

  void open_directory();
  void close_directory();
  bool at_end() {
    // Inline for the common case: a byte is waiting and it is no Ctrl-Z.
    if (pos_ < len_ && buffer_[pos_] != '\x1a') return false;
    return at_end_of_buffer();
  }
  // The next record without its line end; valid until the next call.
  std::string_view read_record() {
    // Inline for the common case: the record lies in the buffer, ends at a
    // CR that no LF precedes and that is not the buffer's last byte, holds no
    // NUL and is returned where it lies.
    const std::size_t start = pos_;
    const std::size_t p = next_stop(start);
    if (p + 1 < len_ && buffer_[p] == '\r' && (p == start || buffer_[p - 1] != '\n') &&
        p - start <= max_record_length) {
      pos_ = buffer_[p + 1] == '\n' ? p + 2 : p + 1;
      return {buffer_ + start, p - start};
    }
    return read_other_record();
  }
  // Passes over the records that fail `test`, as reading them would, and
  // stops before one that passes it, at the end of the data, or where one
  // pass over the buffer cannot judge them: a byte that is neither plain
  // text nor a CR LF or CR line end, the last block of a chunk. A search
  // whose key decides on a few bytes of a record's head (or, for a city, of
  // its end) leaves the others unread this way.
  void skip_records_failing(const PlaceTest& test);
  bool is_open() const;

 private:
  void reset_position();
  bool at_end_of_buffer();
  bool fill();
  bool next_chunk();
  // The buffer's size in whole blocks.
  std::size_t buffer_room() const { return (buffer_size_ + block_size - 1) / block_size * block_size; }
  void mark_stops_from(std::size_t from);
  void end_line_after(std::size_t cr);
  // The first CR, NUL or Ctrl-Z at or after `from`; len_ when there is none.
  // A bit is set at len_ itself (by the marking, or where a Ctrl-Z cut the
  // data), so the search needs no bound.
  std::size_t next_stop(std::size_t from) {
    if (from >= len_) return len_;
    for (;;) {
      if (from < marked_from_ || from >= marked_to_) mark_stops_from(from);
      std::size_t block = from / block_size;
      std::uint64_t mask = stop_bits_[block] & (~std::uint64_t{0} << (from % block_size));
      while (mask == 0) mask = stop_bits_[++block];
      const std::size_t found = block * block_size + static_cast<std::size_t>(std::countr_zero(mask));
      if (found != marked_to_ || found == len_) return found;
      from = found;  // the end of the marked blocks: mark the next
    }
  }
  void append_text(std::size_t from, std::size_t to);
  std::string_view read_other_record();
  std::string_view read_slow_record();
  [[noreturn]] void fail(int error, std::string_view reason, CallSite where = CallSite::here()) const;

  DirectoryLocation location_;
  std::size_t buffer_size_;
  PassInstructions pass_instructions_;
  host::InputFile file_;
  std::unique_ptr<char[]> storage_;
  char* buffer_ = nullptr;     // the chunk: storage_ aligned to 64 bytes, whole blocks long
  long long next_offset_ = 0;  // where the chunk after this one starts in the file
  // A pass reads at most the bytes the file held when the pass opened it
  // (-1: its size could not be told): what is written to it meanwhile, by a
  // printer that reaches it by another path say, is read at the next
  // search, so that no pass is endless.
  long long pass_end_ = -1;
  std::size_t pos_ = 0;          // next unread byte in the buffer
  std::size_t len_ = 0;          // bytes of data in the buffer (none from a Ctrl-Z on)
  std::size_t marked_from_ = 0;  // stop_bits_ holds the bits of [marked_from_, marked_to_)
  std::size_t marked_to_ = 0;
  bool data_ended_ = false;  // the physical end or a Ctrl-Z has been met
  bool pending_lf_ = false;  // a record ended at the buffer's last byte, a CR
  // One bit per buffer byte, set where a CR, NUL or Ctrl-Z lies, and one
  // more at the end of the chunk.
  std::unique_ptr<std::uint64_t[]> stop_bits_;
  std::string record_;  // a record that spans buffers, holds NULs or is too long
};

}  // namespace zem
