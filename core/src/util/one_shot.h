// A one-shot slot: one sender, one receiver, at most one value. A sender dropped without
// sending is seen by the receiver as "no answer" (an empty optional).
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/erased_handler.h"

namespace pel {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_done = false;
  bool receiver_gone = false;
  ErasedHandler<std::optional<T>> waiter;

  // Called with `lock` held once the sender has finished (sent or dropped).
  void wake() {
    changed.notify_all();
    if (waiter) {
      auto waiting = std::exchange(waiter, {});
      waiting(std::exchange(value, std::nullopt));
    }
  }
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->lock);
    if (state->receiver_gone) return false;
    state->value = std::move(value);
    state->sender_done = true;
    state->wake();
    return true;
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->lock);
    return state_->receiver_gone;
  }

 private:
  void drop() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->lock);
    state->sender_done = true;
    state->wake();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->lock);
    state_->receiver_gone = true;
  }

  // The sent value, or nothing when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    auto initiation = [state](auto handler) {
      std::lock_guard lock(state->lock);
      ErasedHandler<std::optional<T>> waiting(std::move(handler));
      if (state->sender_done) {
        waiting(std::exchange(state->value, std::nullopt));
      } else {
        state->waiter = std::move(waiting);
      }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
        initiation, asio::use_awaitable);
  }

  // The same, blocking the calling thread (for the connection threads, which own no coroutine).
  std::optional<T> receive_blocking() {
    std::unique_lock lock(state_->lock);
    state_->changed.wait(lock, [&] { return state_->sender_done; });
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace pel
