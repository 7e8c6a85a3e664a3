// Arbitrary bytes as zem.dat: every record the reader delivers, with buffers
// small enough to put chunk boundaries anywhere and with one chunk, must
// equal a plain byte-by-byte reading of the same bytes; and skipping the
// records that fail a place test (from the head or from the end) must lose
// none that pass it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "directory/directory_file.h"

namespace {

using Records = std::vector<std::string>;

// The reading rules one byte at a time, as plainly as they can be written.
Records plain_reading(const std::uint8_t* data, std::size_t size) {
  std::size_t end = 0;
  while (end < size && data[end] != 26) ++end;  // nothing from a Ctrl-Z on
  Records records;
  std::size_t i = 0;
  while (i < end) {
    std::string text;
    bool after_lf = false;  // the previous byte of this record was an LF
    while (i < end) {
      const char c = static_cast<char>(data[i++]);
      if (c == '\r' && !after_lf) {
        if (i < end && data[i] == '\n') ++i;
        break;
      }
      after_lf = c == '\n';
      if (c != '\0' && text.size() < zem::DirectoryFile::max_record_length) text += c;
    }
    records.push_back(text);
  }
  return records;
}

const std::string& folder() {
  // Held by pointer so that it outlives the exit handler that removes it.
  static const std::string* const path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return new std::string(pattern);
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::FILE* out = std::fopen((folder() + "/zem.dat").c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
  }
  const Records expected = plain_reading(data, size);
  const std::size_t small = 1 + (size > 0 ? data[0] % 13 : 0);
  // Inputs are far shorter than the real buffer: 64 KiB reads them in one
  // chunk just as it does.
  for (const std::size_t buffer_size : {small, std::size_t{64}, std::size_t{1} << 16}) {
    zem::DirectoryFile file(folder(), buffer_size);
    file.open_directory();
    Records records;
    while (!file.at_end()) records.emplace_back(file.read_record());
    if (records != expected) __builtin_trap();
  }

  // The test: 1 to 4 of the input's bytes after its first (which picks how
  // many, where and whether short records pass), so that they often lie in
  // records of the input itself.
  const std::size_t wanted = size > 1 ? std::min<std::size_t>(1 + data[0] / 13 % 4, size - 1) : 0;
  std::string bytes(reinterpret_cast<const char*>(data) + (size > 1 ? 1 : 0), wanted);
  std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == 26; });
  if (bytes.empty()) return 0;
  const std::size_t place = size > 0 ? data[0] / 52 % 4 : 0u;
  const bool short_records_pass = size > 0 && data[0] % 2 == 1;
  // At a place in the head, and a place before the record's end, as the
  // city's test looks for its bytes.
  for (const zem::PlaceTest test : {zem::PlaceTest{place, bytes, short_records_pass},
                                    zem::PlaceTest{bytes.size() + 4 * place, bytes, short_records_pass, true}}) {
    Records passing;
    for (const std::string& r : expected) {
      if (test.passes(r)) passing.push_back(r);
    }
    // With every pass the processor has.
    static const std::vector<zem::PassInstructions> passes = zem::pass_instructions_here();
    for (const std::size_t buffer_size : {small, std::size_t{64}, std::size_t{1} << 16})
      for (const zem::PassInstructions pass : passes) {
        zem::DirectoryFile file(folder(), buffer_size, pass);
        file.open_directory();
        Records kept;
        for (;;) {
          file.skip_records_failing(test);
          if (file.at_end()) break;
          const std::string_view record = file.read_record();
          if (test.passes(record)) kept.emplace_back(record);
        }
        if (kept != passing) __builtin_trap();
      }
  }
  return 0;
}
