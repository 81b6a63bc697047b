#include "host/web_channels.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"

namespace pel {

namespace {

enum PayloadKind { jsonPayload = 0, bytesPayload = 1, endMarker = 2 };

// Room for "[<id>,<index>,<kind>," with both numbers at their longest. Blanks left over before
// the head are white space in the array the page reads.
constexpr std::size_t kEntryHeadRoom = 48;

// Entries at least this large (a terminal's output) are built in kept buffers, a few of them:
// what one flush carries.
constexpr std::size_t kKeptEntry = 16 * 1024;
constexpr std::size_t kKeptEntries = 8;

// An entry with room for its head and `payload` after it; the closing bracket is added by push.
std::string entry_with_room(std::string_view payload) {
  std::string entry;
  entry.reserve(kEntryHeadRoom + payload.size() + 1);
  entry.assign(kEntryHeadRoom, ' ');
  entry.append(payload);
  return entry;
}

constexpr std::string_view kScriptHead =
    "window.__PELLMORA_DELIVER__&&window.__PELLMORA_DELIVER__([";
constexpr std::string_view kScriptTail = "]);";

}  // namespace

ChannelHub::ChannelHub(std::function<void()> schedule_flush,
                       std::function<void(const std::string&)> evaluate)
    : schedule_flush_(std::move(schedule_flush)),
      evaluate_(std::move(evaluate)),
      entry_buffers_(std::make_shared<BufferPool>(kKeptEntry, kKeptEntries)) {}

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

void ChannelHub::acknowledge(std::uint64_t page_id, std::uint64_t generation, std::size_t bytes) {
  std::shared_ptr<WebChannel> channel;
  {
    std::lock_guard lock(lock_);
    if (generation != generation_.load()) return;
    auto it = live_.find(page_id);
    if (it == live_.end()) return;
    channel = it->second;
  }
  // Outside the hub's lock: the channel takes its own lock first, then the hub's.
  channel->acknowledge(bytes);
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
  // Made at its final size in one string: every regrowth would copy all of it again.
  std::size_t size = kScriptHead.size() + kScriptTail.size();
  for (const auto& entry : batch) {
    if (entry.generation == current) size += entry.text.size() + 1;
  }
  script_.clear();
  script_.reserve(size);
  script_ += kScriptHead;
  bool any = false;
  for (auto& entry : batch) {
    if (entry.generation == current) {
      if (any) script_ += ',';
      script_ += entry.text;
      any = true;
    }
    entry_buffers_->give(std::move(entry.text));
  }
  script_ += kScriptTail;
  if (any) evaluate_(script_);
  // An unusually large script's buffer is not kept.
  if (script_.capacity() > 4 * kPageOutputWindow) std::string().swap(script_);
}

WebChannel::WebChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t page_id,
                       std::uint64_t generation, std::size_t window)
    : hub_(std::move(hub)), page_id_(page_id), generation_(generation), window_size_(window) {}

bool WebChannel::push(int kind, std::string entry, std::size_t bytes) {
  auto hub = hub_.lock();
  bool page_gone = false;
  OutputWindow::Passed passed;
  {
    std::lock_guard lock(lock_);
    if (closed_ || ended_) return false;
    page_gone = !hub || hub->generation() != generation_;
    if (!page_gone) {
      // Numbered and queued under this channel's lock so that the numbers and the queue order
      // agree even when several threads send at once.
      std::uint64_t index = next_index_++;
      if (kind == endMarker) ended_ = true;
      std::string head =
          "[" + std::to_string(page_id_) + "," + std::to_string(index) + "," + std::to_string(kind);
      if (kind != endMarker) head += ',';
      entry.replace(kEntryHeadRoom - head.size(), head.size(), head);
      entry += ']';
      if (window_) {
        passed = window_->offer(std::move(entry), bytes);
      } else {
        passed.entries.push_back(std::move(entry));
      }
      deliver(*hub, passed);
    }
  }
  if (page_gone) {
    close();
    return false;
  }
  after_delivery(*hub, passed.bytes);
  return true;
}

void WebChannel::deliver(ChannelHub& hub, OutputWindow::Passed& passed) {
  for (auto& entry : passed.entries) hub.enqueue({generation_, std::move(entry)});
}

void WebChannel::after_delivery(ChannelHub& hub, std::size_t bytes) {
  std::function<void(std::size_t)> tell;
  bool end_gone = false;
  {
    std::lock_guard lock(lock_);
    if (bytes > 0) tell = passed_;
    // The channel stays reachable for acknowledgements until its end marker has left.
    end_gone = ended_ && !(window_ && window_->holding());
  }
  if (tell) tell(bytes);
  if (end_gone) hub.forget(page_id_, this);
}

void WebChannel::on_bytes_passed(std::function<void(std::size_t)> passed) {
  std::lock_guard lock(lock_);
  if (closed_) return;  // nothing will pass; the owner hears of the close
  if (!window_) window_.emplace(window_size_);
  passed_ = std::move(passed);
}

void WebChannel::acknowledge(std::size_t bytes) {
  auto hub = hub_.lock();
  if (!hub) return;
  OutputWindow::Passed passed;
  {
    std::lock_guard lock(lock_);
    if (closed_ || !window_) return;
    passed = window_->acknowledge(bytes);
    deliver(*hub, passed);
  }
  after_delivery(*hub, passed.bytes);
}

bool WebChannel::send(const nlohmann::ordered_json& message) {
  return push(
      jsonPayload,
      entry_with_room(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), 0);
}

bool WebChannel::send_json_text(const std::string& text) {
  return push(jsonPayload, entry_with_room(text), 0);
}

bool WebChannel::send_bytes(std::span<const std::uint8_t> bytes) {
  // Encoded straight into the entry: a terminal's output is the bulk of what passes here.
  const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
  std::string entry;
  if (auto hub = hub_.lock()) {
    entry = hub->entry_buffers_->take(kEntryHeadRoom + encoded + 3);
  } else {
    entry.reserve(kEntryHeadRoom + encoded + 3);
  }
  entry.assign(kEntryHeadRoom, ' ');
  entry += '"';
  base64_append(entry, bytes);
  entry += '"';
  return push(bytesPayload, std::move(entry), bytes.size());
}

void WebChannel::end() {
  push(endMarker, std::string(kEntryHeadRoom, ' '), 0);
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
    // What the page never took is dropped with it, and so is the owner's hook.
    if (window_) window_->drop();
    passed_ = nullptr;
  }
  for (auto& callback : callbacks) callback();
}

}  // namespace pel
