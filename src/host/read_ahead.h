#pragma once
// A regular file read ahead of its reader. One thread copying a large file
// from the page cache is bound by that copy; helper threads copy the chunks
// that follow while the reader works on one, and the reader takes the chunks
// in file order.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "host/input_file.h"

namespace zem::host {

class ReadAhead {
 public:
  // One thread copies at about a third of what the memory gives; eight
  // come near all of it: a search of 780 MB in the page cache that finds
  // nothing takes half the time with eight helpers that it takes with three.
  static constexpr int most_helpers = 8;
  // Chunks read and not yet given back, at most: three a helper, so that
  // none waits for a slot while the reader keeps up.
  static constexpr int slots_a_helper = 3;
  static constexpr int chunks_ahead = slots_a_helper * most_helpers;
  // A helper for each 16 chunks to read (4 MiB of 256 KiB ones): starting
  // one costs about what it gains there.
  static constexpr long long chunks_a_helper = 16;

  // How many helpers could start now: one fewer than the processors this
  // process may run on (a CPU quota of its control group is not seen), at
  // most `most_helpers`; 0 on a single processor, where reading ahead gains
  // nothing.
  static int helpers_here();

  // A look each helper takes at a chunk it has just read, while its bytes
  // are in the helper's cache; the answer comes with the chunk.
  using Look = std::function<std::size_t(const char* data, std::size_t count)>;

  struct Chunk {
    const char* data = nullptr;
    ReadResult read{};
    unsigned look = 0;       // the number of the look taken at it; 0: none
    std::size_t answer = 0;  // what that look found, in all the bytes read
  };

  // The chunks of `chunk_size` bytes from `offset` on, read into the
  // caller's `chunks_ahead` buffers, `buffer_room` bytes apart (those of
  // fewer helpers only, for a file of fewer chunks than would keep them all
  // busy). Throws std::system_error or std::bad_alloc when no helper can be
  // started.
  ReadAhead(const InputFile& file, long long offset, std::size_t chunk_size, char* buffers, std::size_t buffer_room);
  // The helpers finish the read they are in and end (their threads may
  // still be ending).
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk, once it is read; the chunk taken before is given back. A
  // short or failed chunk is the last to take: the reading ahead stopped
  // there. No chunk reaches past the file's size when it is taken: a file
  // that shrank since a chunk was read ends there. (A file rewritten in
  // place meanwhile may still give bytes of what it held before, as far as
  // the chunks read ahead go.)
  Chunk next();
  // The look for the chunks read from now on; its number, counted from 1.
  unsigned look_with(Look look);

 private:
  struct Slot {
    std::atomic<long long> ready{0};  // the number of the chunk it holds, plus one
    char* buffer = nullptr;
    Chunk chunk{};
  };

  static int helpers_for(long long chunks);
  void help();
  void wait_for_slot(long long number);
  void call_waiting_helpers();
  void stop();

  const InputFile& file_;
  const long long offset_;
  const std::size_t chunk_size_;
  const int helpers_;       // to start: fewer for a smaller file
  const int slots_in_use_;  // slots_a_helper for each
  Slot slots_[chunks_ahead];
  int started_ = 0;  // helpers started, each counted in helpers_done_ once past help()
  std::atomic<bool> all_started_{false};
  std::shared_ptr<std::atomic<int>> helpers_done_ = std::make_shared<std::atomic<int>>(0);
  std::mutex claim_mutex_;
  long long next_to_read_ = 0;        // the next chunk a helper claims; under claim_mutex_
  bool reading_ended_ = false;        // a short or failed read was met, or stop; under claim_mutex_
  std::shared_ptr<const Look> look_;  // under claim_mutex_, as its number
  unsigned look_number_ = 0;
  std::atomic<long long> taken_{0};  // chunks before this one are given back
  // The helpers that wait for a slot wait for the reader's next call.
  std::atomic<int> calls_{0};
  std::atomic<int> relayed_{0};  // the last call a helper passed on to the others
  std::atomic<int> waiting_{0};  // helpers waiting for a call
  std::atomic<bool> stopping_{false};
  long long next_to_take_ = 0;  // the reader's
};

}  // namespace zem::host
