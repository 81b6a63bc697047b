/*
 * Records channel traffic, windows and notifications in memory and lets a caller wait for them or
 * watch them arrive. Both kinds of send build a message and pass it to one delivery step, which
 * stores it, wakes waiters and then runs the observer. Each class guards its state with one
 * non-recursive mutex. Observers and close callbacks are taken out under that lock and run after
 * it is released, so they may call back into the same object. Channels made here and channels
 * added from elsewhere draw their ids from one counter, so an id names only one of them.
 */
#include "lib/memory_host.h"

#include <nlohmann/json.hpp>

namespace pel {

bool MemoryChannel::deliver(Message message) {
  // The observer gets this local copy of the message after the lock is dropped; a reference into
  // messages_ could dangle once another send grows the vector.
  std::function<void(const Message&)> observer;
  {
    std::lock_guard lock(lock_);
    // A message refused here is neither stored nor shown to the observer, and the sender gets
    // false.
    if (closed_ || ended_) return false;
    messages_.push_back(message);
    observer = observer_;
  }
  changed_.notify_all();
  if (observer) observer(message);
  return true;
}

bool MemoryChannel::send(const nlohmann::ordered_json& message) {
  Message m;
  m.json = message;
  return deliver(std::move(m));
}

bool MemoryChannel::send_bytes(std::span<const std::uint8_t> bytes) {
  Message m;
  m.is_bytes = true;
  m.bytes.assign(bytes.begin(), bytes.end());
  return deliver(std::move(m));
}

// Ending keeps the recorded messages and does not run the close callbacks; only close() does that.
void MemoryChannel::end() {
  {
    std::lock_guard lock(lock_);
    ended_ = true;
  }
  changed_.notify_all();
}

void MemoryChannel::on_closed(std::function<void()> callback) {
  {
    std::lock_guard lock(lock_);
    // Testing closed_ and storing the callback under one lock leaves no gap for close() to slip
    // through: the callback is either in the list that close() takes, or it runs below at once on
    // the caller's thread.
    if (!closed_) {
      close_callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void MemoryChannel::close() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
    // Swapping the list out, together with the early return above, makes each callback run once
    // even when close() is called again.
    callbacks.swap(close_callbacks_);
  }
  changed_.notify_all();
  for (auto& callback : callbacks) callback();
}

std::vector<MemoryChannel::Message> MemoryChannel::messages() const {
  std::lock_guard lock(lock_);
  return messages_;
}

bool MemoryChannel::ended() const {
  std::lock_guard lock(lock_);
  return ended_;
}

bool MemoryChannel::wait_until(const std::function<bool(const std::vector<Message>&, bool)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // The predicate runs with lock_ held, so it must judge by its arguments; calling messages() or
  // ended() on this channel from it would lock the same mutex twice.
  return changed_.wait_for(lock, timeout, [&] { return done(messages_, ended_); });
}

void MemoryChannel::set_observer(std::function<void(const Message&)> observer) {
  std::lock_guard lock(lock_);
  observer_ = std::move(observer);
}

std::shared_ptr<MemoryChannel> MemoryHost::make_channel() {
  std::shared_ptr<MemoryChannel> channel;
  std::function<void(const std::shared_ptr<MemoryChannel>&)> observer;
  {
    std::lock_guard lock(lock_);
    channel = std::make_shared<MemoryChannel>(next_id_++);
    // The channel is registered before the observer hears of it, so an observer can already find
    // it by id.
    channels_[channel->id()] = channel;
    observer = observer_;
  }
  if (observer) observer(channel);
  return channel;
}

ChannelPtr MemoryHost::channel_from_argument(const nlohmann::json& value) {
  if (value.is_string() && value.get<std::string>() == "$channel") return make_channel();
  // Only an object with that single key and an unsigned number counts; {"$channel": -1} or an
  // extra key gives nullptr.
  if (value.is_object() && value.size() == 1 && value.contains("$channel") &&
      value["$channel"].is_number_unsigned()) {
    const auto id = value["$channel"].get<std::uint32_t>();
    // channel() takes lock_ itself, so this lookup must come before the guard below. For example,
    // if new_channel() took id 0 and add_channel() id 1, then {"$channel": 1} misses here and is
    // found in added_.
    if (auto made = channel(id)) return made;
    std::lock_guard lock(lock_);
    auto it = added_.find(id);
    return it == added_.end() ? nullptr : it->second;
  }
  return nullptr;
}

std::pair<std::shared_ptr<MemoryChannel>, nlohmann::json> MemoryHost::new_channel() {
  auto channel = make_channel();
  return {channel, nlohmann::json{{"$channel", channel->id()}}};
}

nlohmann::json MemoryHost::add_channel(ChannelPtr channel) {
  std::lock_guard lock(lock_);
  const auto id = next_id_++;
  added_[id] = std::move(channel);
  return nlohmann::json{{"$channel", id}};
}

std::shared_ptr<MemoryChannel> MemoryHost::channel(std::uint32_t id) const {
  std::lock_guard lock(lock_);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<MemoryChannel>> MemoryHost::channels() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<MemoryChannel>> out;
  // Map order is id order, so the channels come out in the order they were made; those from
  // add_channel() are not included.
  for (const auto& [id, channel] : channels_) out.push_back(channel);
  return out;
}

std::shared_ptr<HostWindow> MemoryHost::window(std::string_view label) {
  std::lock_guard lock(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void MemoryHost::send_notification(const DesktopNotification& notification) {
  std::function<void(const DesktopNotification&)> observer;
  {
    std::lock_guard lock(lock_);
    notifications_.push_back(notification);
    observer = notification_observer_;
  }
  notified_.notify_all();
  if (observer) observer(notification);
}

bool MemoryHost::wait_for_notifications(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // Counts all notifications since the host was created, so ones sent before the wait also satisfy
  // it.
  return notified_.wait_for(lock, timeout, [&] { return notifications_.size() >= count; });
}

void MemoryHost::set_notification_observer(
    std::function<void(const DesktopNotification&)> observer) {
  std::lock_guard lock(lock_);
  notification_observer_ = std::move(observer);
}

void MemoryHost::set_window(std::string label, std::shared_ptr<HostWindow> window) {
  std::lock_guard lock(lock_);
  windows_[std::move(label)] = std::move(window);
}

std::vector<DesktopNotification> MemoryHost::notifications() const {
  std::lock_guard lock(lock_);
  return notifications_;
}

void MemoryHost::set_channel_observer(
    std::function<void(const std::shared_ptr<MemoryChannel>&)> observer) {
  std::lock_guard lock(lock_);
  observer_ = std::move(observer);
}

}  // namespace pel
