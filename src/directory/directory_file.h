#pragma once
// The directory file zem.dat, read record by record from its first byte.
#include <string>
#include <string_view>

namespace zem {

class DirectoryFile {
 public:
  // Looks for zem.dat in the given folder (the current directory by default).
  explicit DirectoryFile(std::string folder = ".");
  ~DirectoryFile();
  DirectoryFile(const DirectoryFile&) = delete;
  DirectoryFile& operator=(const DirectoryFile&) = delete;

  void open_directory();
  void close_directory();
  bool at_end();
  // The next record without its line end; valid until the next call.
  std::string_view read_record();
  bool is_open() const;

  // The 80-character column heading line of every listing.
  static constexpr std::string_view column_headings =
      "Pre  Type    Covering CO        Address                         CO City         ";
};

}  // namespace zem
