// A value filled once on first use. Concurrent first callers share one fill; when a fill fails,
// its error goes to its own caller and the next waiter in line tries again.
#pragma once

#include <memory>
#include <mutex>

#include "util/async_mutex.h"

namespace pel {

template <class T>
class AsyncOnceCell {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard lock(value_lock_);
    return value_;
  }

  // `fill` is a callable returning asio::awaitable<std::shared_ptr<T>>; inline in a co_await it
  // may capture by reference only (see run_blocking).
  template <class Fill>
  asio::awaitable<std::shared_ptr<T>> get_or_fill(Fill fill) {
    if (auto value = get()) co_return value;
    auto guard = co_await fill_lock_.lock();
    if (auto value = get()) co_return value;
    std::shared_ptr<T> value = co_await fill();
    {
      std::lock_guard lock(value_lock_);
      value_ = value;
    }
    co_return value;
  }

  // Forgets the value, but only if it is still `stale` (a newer fill is kept).
  void reset_if(const std::shared_ptr<T>& stale) {
    std::lock_guard lock(value_lock_);
    if (value_ == stale) value_.reset();
  }

 private:
  AsyncMutex fill_lock_;
  mutable std::mutex value_lock_;
  std::shared_ptr<T> value_;
};

}  // namespace pel
