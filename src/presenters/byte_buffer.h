#pragma once
// The bytes a presenter gathers for one write. Appending is a copy after a
// bounds check, and a known number of bytes can be written in place, which
// a row of glyphs is: no per-byte call, no zero fill.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace zem {

class ByteBuffer {
 public:
  ByteBuffer& operator+=(std::string_view bytes) {
    if (bytes.empty()) return *this;  // no copy to a buffer not yet made
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
    return *this;
  }
  ByteBuffer& operator+=(char byte) {
    *room(1) = byte;
    ++size_;
    return *this;
  }
  // Where at least `bytes` more can be written; `commit` takes what was.
  char* room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) grow(bytes);
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  operator std::string_view() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t bytes) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes, std::size_t{4096}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zem
