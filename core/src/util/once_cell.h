// A value filled once on first use. Concurrent first callers share one fill; when a fill fails,
// its error goes to its own caller and the next waiter in line tries again.
#pragma once

#include <memory>
#include <mutex>

#include "util/async_mutex.h"
#include "util/await_safe.h"

namespace pel {

template <class T>
class AsyncOnceCell {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard lock(value_lock_);
    return value_;
  }

  // `fill` is a callable returning asio::awaitable<std::shared_ptr<T>>; written inline it may
  // capture only by reference (see util/await_safe.h).
  template <class Fill>
  asio::awaitable<std::shared_ptr<T>> get_or_fill(Fill&& fill) {
    static_assert(kAwaitSafeCallable<Fill&&>,
                  "get_or_fill: a fill that owns values must be a named local passed by name; "
                  "GCC 12 destroys such a temporary inside a co_await expression twice");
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
