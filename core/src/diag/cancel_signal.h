// The cancel signal of one diagnostics run: the registry entry holds the sending side, the run
// holds the receiving side. The run treats a sending side that is gone like a cancellation, so
// a run whose entry left the registry stops at its next waiting point.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/wakeup.h"

namespace pel {

namespace detail {
struct CancelCell {
  std::mutex lock;
  bool value = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::vector<std::weak_ptr<Wakeup>> watchers;

  // Called with `lock` held.
  void wake_watchers();
};
}  // namespace detail

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<detail::CancelCell> cell) : cell_(std::move(cell)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  ~CancelSender();

  // Stores the value and wakes the receiver's watchers; nothing once the receiver is gone.
  void send(bool value);

 private:
  void drop();
  std::shared_ptr<detail::CancelCell> cell_;
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<detail::CancelCell> cell) : cell_(std::move(cell)) {}
  CancelReceiver(CancelReceiver&&) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&&) noexcept = default;
  ~CancelReceiver();

  // True once true was sent or the sending side is gone.
  bool stopped() const;
  // `wakeup` is notified at every send and when the sending side goes.
  void watch(const std::shared_ptr<Wakeup>& wakeup);

 private:
  std::shared_ptr<detail::CancelCell> cell_;
};

// A new signal holding false.
std::pair<CancelSender, CancelReceiver> make_cancel_signal();

// Completes as soon as the signal holds true (at once if it already does), or when its sending
// side is gone.
asio::awaitable<void> wait_cancel(CancelReceiver& receiver);

}  // namespace pel
