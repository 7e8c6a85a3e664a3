#include "host/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace zem::host {

namespace {

// Every signal but a fault blocked while it lives: a thread started
// meanwhile takes none sent to the program, so every handler of those runs on
// the thread it was written for. A fault is the faulting thread's own.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigdelset(&all, fault);
    ::pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// Waits until `value` is no longer `seen`. The next chunk is most often
// microseconds away, less than a sleep and a wake-up cost: a short spin first.
void wait_for_change(const std::atomic<long long>& value, long long seen) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::microseconds(50);
  for (unsigned spins = 1; value.load(std::memory_order_acquire) == seen; ++spins) {
    if (spins % 64 == 0 && Clock::now() > give_up) {
      value.wait(seen, std::memory_order_acquire);
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

// One for each `chunks_a_helper` chunks to read, at least one, and no more
// than may run at once.
int ReadAhead::helpers_for(long long chunks) {
  const long long wanted = std::max(chunks / chunks_a_helper, 1LL);
  return static_cast<int>(std::min<long long>(wanted, std::max(helpers_here(), 1)));
}

int ReadAhead::helpers_here() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? CPU_COUNT(&allowed)
                             : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors - 1, 0, most_helpers);
}

ReadAhead::ReadAhead(const InputFile& file, long long offset, std::size_t chunk_size, char* buffers,
                     std::size_t buffer_room)
    : file_(file),
      offset_(offset),
      chunk_size_(chunk_size),
      helpers_(helpers_for((file.size_now() - offset) / static_cast<long long>(chunk_size))),
      slots_in_use_(slots_a_helper * helpers_) {
  for (int i = 0; i < slots_in_use_; ++i) slots_[i].buffer = buffers + static_cast<std::size_t>(i) * buffer_room;
  const SignalsBlocked blocked;
  try {
    for (; started_ < helpers_; ++started_) {
      // Past help() a helper touches only its count of those done, which
      // outlives the read-ahead: its thread need not be joined, and ends
      // on its own (joining them cost about a millisecond of each search).
      std::thread([this, done = helpers_done_] {
        help();
        done->fetch_add(1);
        done->notify_one();
      }).detach();
    }
  } catch (const std::exception&) {  // no thread, or no memory for one
    if (started_ == 0) throw;        // one helper is enough to go on with
  }
  // The helpers read once all are started: helpers reading meanwhile made
  // starting the others several times slower (eight took 2 to 6 ms, not 0.4).
  all_started_.store(true);
  all_started_.notify_all();
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  {
    const std::lock_guard lock(claim_mutex_);
    reading_ended_ = true;
  }
  stopping_.store(true);
  calls_.fetch_add(1);
  calls_.notify_all();
  // Each helper is done with the file and the buffers once counted.
  for (int done = helpers_done_->load(); done < started_; done = helpers_done_->load()) helpers_done_->wait(done);
}

void ReadAhead::help() {
  all_started_.wait(false);
  for (;;) {
    long long number;
    std::shared_ptr<const Look> look;
    unsigned look_number;
    {
      const std::lock_guard lock(claim_mutex_);
      if (reading_ended_) return;
      number = next_to_read_++;
      look = look_;
      look_number = look_number_;
    }
    wait_for_slot(number);
    if (stopping_.load()) return;
    Slot& slot = slots_[number % slots_in_use_];
    slot.chunk.data = slot.buffer;
    slot.chunk.read = file_.read_at(offset_ + number * static_cast<long long>(chunk_size_), slot.buffer, chunk_size_);
    slot.chunk.look = 0;
    if (look && slot.chunk.read.count > 0) {
      slot.chunk.answer = (*look)(slot.buffer, slot.chunk.read.count);
      slot.chunk.look = look_number;
    }
    if (slot.chunk.read.failure != FileFailure::none || slot.chunk.read.count < chunk_size_) {
      const std::lock_guard lock(claim_mutex_);
      reading_ended_ = true;
    }
    slot.ready.store(number + 1, std::memory_order_release);
    slot.ready.notify_one();
  }
}

// The chunk's slot holds the chunk `slots_in_use_` before it until the
// reader gives that one back.
void ReadAhead::wait_for_slot(long long number) {
  for (;;) {
    const int call = calls_.load();
    if (taken_.load() + slots_in_use_ > number || stopping_.load()) return;
    waiting_.fetch_add(1);
    calls_.wait(call);
    waiting_.fetch_sub(1);
    // The reader wakes one helper, and the first to see a call wakes the
    // others: each wake costs its caller several microseconds.
    const int seen = calls_.load();
    if (relayed_.exchange(seen) != seen) calls_.notify_all();
  }
}

void ReadAhead::call_waiting_helpers() {
  calls_.fetch_add(1);
  if (waiting_.load() > 0) calls_.notify_one();
}

ReadAhead::Chunk ReadAhead::next() {
  const long long number = next_to_take_++;
  taken_.store(number);
  Slot& slot = slots_[number % slots_in_use_];
  long long ready = slot.ready.load(std::memory_order_acquire);
  // Helpers that wait for a slot are woken a few slots at a time, often
  // enough that the one reading this chunk got its slot; and at once when
  // the reader would wait, so that they are at work meanwhile.
  if (ready != number + 1 || number % (slots_in_use_ / 2) == 0) call_waiting_helpers();
  for (; ready != number + 1; ready = slot.ready.load(std::memory_order_acquire)) wait_for_change(slot.ready, ready);
  Chunk chunk = slot.chunk;
  // Read ahead, it may hold bytes the file has lost since.
  const long long start = offset_ + number * static_cast<long long>(chunk_size_);
  const long long size = file_.size_now();
  if (size >= 0 && size < start + static_cast<long long>(chunk.read.count))
    chunk.read.count = static_cast<std::size_t>(std::max(size - start, 0LL));
  return chunk;
}

unsigned ReadAhead::look_with(Look look) {
  auto shared = std::make_shared<const Look>(std::move(look));
  const std::lock_guard lock(claim_mutex_);
  look_ = std::move(shared);
  return ++look_number_;
}

}  // namespace zem::host
