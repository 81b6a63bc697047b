/*
 * Implements both ends of a cancel signal over one shared CancelCell, whose mutex guards the flags
 * and the watcher list. Sending a value or losing the sender changes a flag and wakes the watchers
 * in the same locked step. A waiter then rereads the flags through stopped(), so a wakeup by
 * itself decides nothing.
 */
#include "diag/cancel_signal.h"

#include <algorithm>

namespace pel {

namespace detail {
void CancelCell::wake_watchers() {
  std::erase_if(watchers, [](const std::weak_ptr<Wakeup>& watcher) {
    auto wakeup = watcher.lock();
    if (wakeup) wakeup->notify();
    return !wakeup;
  });
}
}  // namespace detail

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    drop();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

CancelSender::~CancelSender() {
  drop();
}

void CancelSender::drop() {
  if (!cell_) return;
  // Emptying cell_ first makes a second drop a no-op. The local pointer is declared before the
  // lock, so the cell outlives the unlock.
  auto cell = std::exchange(cell_, nullptr);
  std::lock_guard lock(cell->lock);
  cell->sender_gone = true;
  cell->wake_watchers();
}

void CancelSender::send(bool value) {
  if (!cell_) return;
  std::lock_guard lock(cell_->lock);
  if (cell_->receiver_gone) return;
  cell_->value = value;
  cell_->wake_watchers();
}

CancelReceiver::~CancelReceiver() {
  if (!cell_) return;
  std::lock_guard lock(cell_->lock);
  cell_->receiver_gone = true;
  cell_->watchers.clear();
}

bool CancelReceiver::stopped() const {
  std::lock_guard lock(cell_->lock);
  return cell_->value || cell_->sender_gone;
}

void CancelReceiver::watch(const std::shared_ptr<Wakeup>& wakeup) {
  std::lock_guard lock(cell_->lock);
  std::erase_if(cell_->watchers, [](const std::weak_ptr<Wakeup>& w) { return w.expired(); });
  cell_->watchers.push_back(wakeup);
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto cell = std::make_shared<detail::CancelCell>();
  return {CancelSender(cell), CancelReceiver(cell)};
}

asio::awaitable<void> wait_cancel(CancelReceiver& receiver) {
  auto wakeup = std::make_shared<Wakeup>();
  // Registered before the first check, so a send right after that check still finds this wakeup in
  // the list.
  receiver.watch(wakeup);
  while (!receiver.stopped()) co_await wakeup->wait();
}

}  // namespace pel
