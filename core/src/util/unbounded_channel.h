// An unbounded multi-producer, single-consumer queue. Senders never wait; the receiver awaits
// the next value and gets "nothing" once every sender is gone and the queue is drained.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/erased_handler.h"

namespace pel {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::deque<T> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
  ErasedHandler<std::optional<T>> waiter;
  std::function<void()> ready;
};

// Shared by all copies of a sender; when the last copy goes, the channel closes.
template <class T>
struct SenderLife {
  explicit SenderLife(std::shared_ptr<ChannelState<T>> shared) : state(std::move(shared)) {}
  SenderLife(const SenderLife&) = delete;
  std::shared_ptr<ChannelState<T>> state;
  ~SenderLife() {
    std::lock_guard lock(state->lock);
    state->senders_gone = true;
    if (state->waiter && state->queue.empty()) std::exchange(state->waiter, {})(std::nullopt);
    if (state->ready) std::exchange(state->ready, {})();
  }
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::SenderLife<T>> life) : life_(std::move(life)) {}

  // False when the receiver is gone.
  bool send(T value) const {
    auto& state = *life_->state;
    std::lock_guard lock(state.lock);
    if (state.receiver_gone) return false;
    if (state.waiter) {
      std::exchange(state.waiter, {})(std::optional<T>(std::move(value)));
    } else {
      state.queue.push_back(std::move(value));
      if (state.ready) std::exchange(state.ready, {})();
    }
    return true;
  }

 private:
  std::shared_ptr<detail::SenderLife<T>> life_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::deque<T> undelivered;
    {
      std::lock_guard lock(state_->lock);
      state_->receiver_gone = true;
      undelivered.swap(state_->queue);
    }
    // Destroyed outside the lock: a queued value may own the last sender of this very channel
    // (a task that re-queues itself), whose end takes the lock again.
  }

  asio::awaitable<std::optional<T>> receive() {
    auto initiation = [state = state_](auto handler) {
      std::lock_guard lock(state->lock);
      ErasedHandler<std::optional<T>> waiting(std::move(handler));
      if (!state->queue.empty()) {
        T value = std::move(state->queue.front());
        state->queue.pop_front();
        waiting(std::optional<T>(std::move(value)));
      } else if (state->senders_gone) {
        waiting(std::nullopt);
      } else {
        state->waiter = std::move(waiting);
      }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
        std::move(initiation), asio::use_awaitable);
  }

  // Calls `ready` once as soon as a value is queued or every sender is gone (at once when that
  // is so already), for a receiver that waits on other things too. It runs under the
  // channel's lock on the sender's thread: it must only hand the news on. Replaces an earlier
  // request; cancel_ready withdraws it.
  void notify_ready(std::function<void()> ready) {
    std::unique_lock lock(state_->lock);
    if (!state_->queue.empty() || state_->senders_gone) {
      lock.unlock();
      ready();
      return;
    }
    state_->ready = std::move(ready);
  }
  void cancel_ready() {
    std::function<void()> dropped;
    std::lock_guard lock(state_->lock);
    dropped.swap(state_->ready);
  }

  // The next queued value without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->lock);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  auto life = std::make_shared<detail::SenderLife<T>>(state);
  return {ChannelSender<T>(std::move(life)), ChannelReceiver<T>(state)};
}

}  // namespace pel
