#include "host/web_channels.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"

namespace pel {

namespace {

enum PayloadKind { jsonPayload = 0, bytesPayload = 1, endMarker = 2 };

}  // namespace

ChannelHub::ChannelHub(std::function<void()> schedule_flush,
                       std::function<void(std::string)> evaluate)
    : schedule_flush_(std::move(schedule_flush)), evaluate_(std::move(evaluate)) {}

ChannelPtr ChannelHub::channel(std::uint64_t page_id, std::uint64_t generation) {
  std::shared_ptr<WebChannel> stale;
  {
    std::lock_guard lock(lock_);
    if (generation == generation_.load()) {
      auto& slot = live_[page_id];
      if (!slot) slot = std::make_shared<WebChannel>(weak_from_this(), page_id, generation);
      return slot;
    }
    stale = std::make_shared<WebChannel>(weak_from_this(), page_id, generation);
  }
  stale->close();
  return stale;
}

void ChannelHub::page_changed() {
  std::map<std::uint64_t, std::shared_ptr<WebChannel>> closing;
  {
    std::lock_guard lock(lock_);
    generation_.fetch_add(1);
    queue_.clear();
    closing.swap(live_);
  }
  for (auto& [id, channel] : closing) channel->close();
}

void ChannelHub::enqueue(Entry entry) {
  bool schedule = false;
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(entry));
    if (!flush_scheduled_) flush_scheduled_ = schedule = true;
  }
  if (schedule) schedule_flush_();
}

void ChannelHub::forget(std::uint64_t page_id, const WebChannel* channel) {
  std::lock_guard lock(lock_);
  if (auto it = live_.find(page_id); it != live_.end() && it->second.get() == channel) {
    live_.erase(it);
  }
}

void ChannelHub::flush() {
  std::vector<Entry> batch;
  std::uint64_t current;
  {
    std::lock_guard lock(lock_);
    batch.swap(queue_);
    flush_scheduled_ = false;
    current = generation_.load();
  }
  std::string entries = "[";
  bool any = false;
  for (const auto& entry : batch) {
    if (entry.generation != current) continue;
    if (any) entries += ',';
    entries += entry.text;
    any = true;
  }
  entries += ']';
  if (any) evaluate_(delivery_script(entries));
}

std::string ChannelHub::delivery_script(const std::string& entries) {
  return "window.__PELLMORA_DELIVER__&&window.__PELLMORA_DELIVER__(" + entries + ");";
}

WebChannel::WebChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t page_id,
                       std::uint64_t generation)
    : hub_(std::move(hub)), page_id_(page_id), generation_(generation) {}

bool WebChannel::push(int kind, std::string payload) {
  auto hub = hub_.lock();
  bool page_gone = false;
  {
    std::lock_guard lock(lock_);
    if (closed_ || ended_) return false;
    page_gone = !hub || hub->generation() != generation_;
    if (!page_gone) {
      // Queued under this channel's lock so that the numbers and the queue order agree even
      // when several threads send at once.
      std::uint64_t index = next_index_++;
      if (kind == endMarker) ended_ = true;
      std::string text =
          "[" + std::to_string(page_id_) + "," + std::to_string(index) + "," + std::to_string(kind);
      if (kind != endMarker) text += "," + payload;
      text += "]";
      hub->enqueue({generation_, std::move(text)});
    }
  }
  if (page_gone) {
    close();
    return false;
  }
  if (kind == endMarker) hub->forget(page_id_, this);
  return true;
}

bool WebChannel::send(const nlohmann::ordered_json& message) {
  return push(jsonPayload, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool WebChannel::send_json_text(const std::string& text) {
  return push(jsonPayload, text);
}

bool WebChannel::send_bytes(std::span<const std::uint8_t> bytes) {
  return push(bytesPayload, "\"" + base64_encode(bytes) + "\"");
}

void WebChannel::end() {
  push(endMarker, {});
}

void WebChannel::on_closed(std::function<void()> callback) {
  {
    std::lock_guard lock(lock_);
    if (!closed_) {
      close_callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void WebChannel::close() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
    callbacks.swap(close_callbacks_);
  }
  for (auto& callback : callbacks) callback();
}

}  // namespace pel
