// An asynchronous lock with one permit: waiters suspend instead of blocking a worker thread,
// and ownership is handed to the first waiter in line on release.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>

#include "util/erased_handler.h"

namespace pel {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    {
      std::lock_guard lock(state_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          std::lock_guard lock(state_);
          if (!locked_) {
            locked_ = true;
            ErasedHandler<>(std::move(handler))();
          } else {
            waiters_.emplace_back(std::move(handler));
          }
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  bool is_locked() const {
    std::lock_guard lock(state_);
    return locked_;
  }

 private:
  void unlock() {
    std::lock_guard lock(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock stays taken: ownership passes to the first waiter.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next();
  }

  mutable std::mutex state_;
  bool locked_ = false;
  std::deque<ErasedHandler<>> waiters_;
};

}  // namespace pel
