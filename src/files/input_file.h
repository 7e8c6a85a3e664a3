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

// What came of an open: its class and, when it failed, why in a few words
// ("no such file", "locked by another program", ...).
struct FileResult {
  FileFailure failure = FileFailure::none;
  std::string reason{};
  bool ok() const { return failure == FileFailure::none; }
};

struct ReadResult {
  std::size_t count = 0;  // 0 at the physical end
  FileFailure failure = FileFailure::none;
  std::string reason{};  // when it failed
};

// The sample directory file installed with the program, beside it as the
// package lays it out (PREFIX/bin/zem, PREFIX/share/zem/zem.dat); "" when
// there is none.
std::string installed_sample();

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `name` in `folder` ("" is the current folder). When no entry has
  // exactly that name, an entry whose name differs from it only in the
  // letter case of A-Z is opened. The file is read from start to end: the
  // kernel is told so, and reads ahead of the reader.
  FileResult open(const std::string& folder, std::string_view name);
  // Reads `size` bytes at `offset`, fewer only at the end of the file.
  ReadResult read_at(long long offset, char* data, std::size_t size) const;
  // The file's size now; -1 when it cannot be told.
  long long size_now() const;
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The path of the last open: the entry in another letter case when that
  // one was tried.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Whether the open descriptor `fd` is the file an InputFile opened last (the
// same device and inode, by whatever name), or the file now at its path
// (another renamed over it, which the next search opens): the directory
// file, which the program never writes.
bool is_last_input_file(int fd);
// Whether `path` names, in any letter case, the name the last InputFile was
// looked for by, in the folder it was looked for in: a new file there would
// be read in the directory file's place.
bool names_last_input(const std::string& path);

}  // namespace zem::host
