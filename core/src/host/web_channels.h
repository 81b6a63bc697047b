// Channels to the page of a webview: every core send is numbered per channel from 0, queued from
// any thread, and handed to the page in batches, one script evaluation per flush. A page that
// goes away (reload, crash, close) closes every channel it made; owners are told. A channel
// whose owner asks for it holds byte output the page has not acknowledged beyond a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/output_window.h"
#include "lib/channel.h"
#include "lib/paced_output.h"
#include "util/buffer_pool.h"

namespace pel {

class WebChannel;

class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
 public:
  // `schedule_flush` asks for one later call of flush() on the page's thread; `evaluate` runs a
  // script in the page (called from flush()).
  ChannelHub(std::function<void()> schedule_flush,
             std::function<void(const std::string&)> evaluate);

  // The page of the current generation; a command call's channel references are tagged with
  // the generation the call came from.
  std::uint64_t generation() const { return generation_.load(); }

  // The channel the page numbered `page_id`, for a call made by page generation `generation`.
  // The same id gives the same channel while it lives; a call from an earlier page gets a
  // channel that is already closed.
  ChannelPtr channel(std::uint64_t page_id, std::uint64_t generation);

  // The page of `generation` took `bytes` of the byte output of its channel `page_id`. An
  // acknowledgement from a page that has gone, or for a channel that has ended, is ignored.
  void acknowledge(std::uint64_t page_id, std::uint64_t generation, std::size_t bytes);

  // The page went away: drops undelivered messages and closes every live channel.
  void page_changed();

  // Delivers what was queued as one script (the page's thread).
  void flush();

 private:
  friend class WebChannel;
  struct Entry {
    std::uint64_t generation;
    std::string text;  // one [id, index, kind, payload] element
  };
  void enqueue(Entry entry);
  void forget(std::uint64_t page_id, const WebChannel* channel);

  std::function<void()> schedule_flush_;
  std::function<void(const std::string&)> evaluate_;
  // A terminal's output passes through the entries and the script at the speed it is printed:
  // both are built in buffers kept for the next, which the allocator would otherwise hand back
  // to the system and fault in again each time.
  std::shared_ptr<BufferPool> entry_buffers_;
  std::string script_;  // the page's thread only
  std::atomic<std::uint64_t> generation_{1};
  std::mutex lock_;
  std::vector<Entry> queue_;
  bool flush_scheduled_ = false;
  std::map<std::uint64_t, std::shared_ptr<WebChannel>> live_;
};

class WebChannel : public Channel, public PacedOutput {
 public:
  WebChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t page_id, std::uint64_t generation,
             std::size_t window = kPageOutputWindow);

  bool send(const nlohmann::ordered_json& message) override;
  bool send_bytes(std::span<const std::uint8_t> bytes) override;
  bool send_json_text(const std::string& text) override;
  void end() override;
  void on_closed(std::function<void()> callback) override;
  void on_bytes_passed(std::function<void(std::size_t)> passed) override;

  // The page took `bytes` of the byte output: held sends that now fit go on.
  void acknowledge(std::size_t bytes);

  // Later sends fail, held ones are dropped; the owner's callbacks run (outside the lock).
  void close();

 private:
  // `entry` is the whole [id, index, kind, payload] element with kEntryHeadRoom blanks where
  // its head goes, which is written in once the index is known.
  bool push(int kind, std::string entry, std::size_t bytes);
  // Hands what the window let pass to the hub; called with the lock held.
  void deliver(ChannelHub& hub, OutputWindow::Passed& passed);
  // After the lock is released: tells the owner and, once the end marker has gone, the hub.
  void after_delivery(ChannelHub& hub, std::size_t bytes);

  std::weak_ptr<ChannelHub> hub_;
  std::uint64_t page_id_;
  std::uint64_t generation_;
  std::mutex lock_;
  std::uint64_t next_index_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> close_callbacks_;
  // Set once the owner asks for acknowledged output.
  std::optional<OutputWindow> window_;
  std::size_t window_size_;
  std::function<void(std::size_t)> passed_;
};

}  // namespace pel
