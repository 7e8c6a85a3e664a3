#pragma once
// A file opened for reading, read in large chunks, with its failures sorted
// into the classes the program reports.
#include <cstddef>
#include <string>
#include <string_view>

namespace zem::host {

enum class FileFailure {
  none,
  not_found,       // no such file, or opening failed for another reason
  path_not_found,  // the folder, or a directory on the way, is missing or not a directory
  access_refused,  // permission, a directory in the file's place, a failing read
  locked,          // another process holds a conflicting lock on the file or a part of it
};

struct ReadResult {
  std::size_t count = 0;  // 0 at the physical end
  FileFailure failure = FileFailure::none;
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `name` in `folder`. When no entry has exactly that name, an entry
  // whose name differs from it only in the letter case of A-Z is opened.
  FileFailure open(const std::string& folder, std::string_view name);
  // Reads up to `size` bytes at the current position.
  ReadResult read(char* data, std::size_t size);
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  long long offset_ = 0;  // where the next read starts, for the lock check
};

}  // namespace zem::host
