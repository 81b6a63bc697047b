// Large byte buffers that a stream hands on and gets back, so that a long copy reuses a few of
// them instead of asking the allocator for fresh ones per chunk. A freed large block is handed
// back to the system (and faulted in again on its next use) whenever it lies at the top of the
// heap; a buffer kept here never is. Buffers given back beyond the pool's bound are freed.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pel {

class BufferPool {
 public:
  // Buffers below `min_capacity` are not worth keeping; at most `max_kept` are kept.
  BufferPool(std::size_t min_capacity, std::size_t max_kept)
      : min_capacity_(min_capacity), max_kept_(max_kept) {}

  // A buffer with room for at least `capacity` bytes. Its contents are left as they were: a
  // caller that overwrites it whole skips the zeroing a fresh `resize` would do.
  std::string take(std::size_t capacity) {
    std::string buffer;
    if (capacity >= min_capacity_) {
      std::lock_guard guard(lock_);
      if (!kept_.empty()) {
        buffer = std::move(kept_.back());
        kept_.pop_back();
      }
    }
    buffer.reserve(capacity);
    return buffer;
  }

  // Keeps `buffer` for a later take, or frees it.
  void give(std::string buffer) {
    if (buffer.capacity() < min_capacity_) return;
    std::lock_guard guard(lock_);
    if (kept_.size() < max_kept_) kept_.push_back(std::move(buffer));
  }

  // Frees every kept buffer (the stream is over; what it used goes back to the system).
  void clear() {
    std::vector<std::string> dropped;
    std::lock_guard guard(lock_);
    dropped.swap(kept_);
  }

  std::size_t kept() const {
    std::lock_guard guard(lock_);
    return kept_.size();
  }

 private:
  const std::size_t min_capacity_;
  const std::size_t max_kept_;
  mutable std::mutex lock_;
  std::vector<std::string> kept_;
};

}  // namespace pel
