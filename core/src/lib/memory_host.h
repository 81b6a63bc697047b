// A host without a window: channels are recorded in memory. Used by pellmora-invoke and by the
// tests, which can also make a channel fail as if its page had gone away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/host.h"
#include "lib/memory_panel_host.h"

namespace pel {

class MemoryChannel : public Channel {
 public:
  struct Message {
    bool is_bytes = false;
    nlohmann::ordered_json json;      // when !is_bytes
    std::vector<std::uint8_t> bytes;  // when is_bytes
  };

  explicit MemoryChannel(std::uint32_t id) : id_(id) {}

  bool send(const nlohmann::ordered_json& message) override;
  bool send_bytes(std::span<const std::uint8_t> bytes) override;
  void end() override;
  void on_closed(std::function<void()> callback) override;

  std::uint32_t id() const { return id_; }
  // Every later send fails and the owner is told, as when the page reloads.
  void close();
  // A copy of what was sent so far.
  std::vector<Message> messages() const;
  bool ended() const;
  // Waits until `done(messages, ended)` holds or the timeout passes; gives whether it held.
  bool wait_until(const std::function<bool(const std::vector<Message>&, bool)>& done,
                  std::chrono::milliseconds timeout) const;
  // Called (outside the channel's lock) for every message as it arrives.
  void set_observer(std::function<void(const Message&)> observer);

 private:
  bool deliver(Message message);

  std::uint32_t id_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
  bool ended_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> close_callbacks_;
  std::function<void(const Message&)> observer_;
};

class MemoryHost : public Host {
 public:
  // An argument value {"$channel": N} or the text "$channel" names a channel; the text form
  // makes a new one.
  ChannelPtr channel_from_argument(const nlohmann::json& value) override;
  // The window set with set_window under that label, else nothing.
  std::shared_ptr<HostWindow> window(std::string_view label) override;
  // Recorded, not shown.
  void send_notification(const DesktopNotification& notification) override;
  PanelHost& panel_host() override { return panels_; }
  // The same panel views, with the test's controls.
  MemoryPanelHost& panels() { return panels_; }

  void set_window(std::string label, std::shared_ptr<HostWindow> window);
  std::vector<DesktopNotification> notifications() const;
  // Waits until at least `count` notifications were sent or the timeout passes; gives whether
  // they were.
  bool wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout) const;
  // Called (outside the host's lock) for every notification as it is sent.
  void set_notification_observer(std::function<void(const DesktopNotification&)> observer);

  // Makes a channel and gives the argument value that names it.
  std::pair<std::shared_ptr<MemoryChannel>, nlohmann::json> new_channel();
  // Gives the argument value that names `channel`, one made elsewhere (a page's own channel).
  nlohmann::json add_channel(ChannelPtr channel);
  std::shared_ptr<MemoryChannel> channel(std::uint32_t id) const;
  std::vector<std::shared_ptr<MemoryChannel>> channels() const;
  // Called whenever a channel is made (for the invoke tool's printing).
  void set_channel_observer(std::function<void(const std::shared_ptr<MemoryChannel>&)> observer);

 private:
  std::shared_ptr<MemoryChannel> make_channel();

  mutable std::mutex lock_;
  std::uint32_t next_id_ = 0;
  std::map<std::uint32_t, std::shared_ptr<MemoryChannel>> channels_;
  std::map<std::uint32_t, ChannelPtr> added_;
  std::function<void(const std::shared_ptr<MemoryChannel>&)> observer_;
  std::map<std::string, std::shared_ptr<HostWindow>, std::less<>> windows_;
  std::vector<DesktopNotification> notifications_;
  mutable std::condition_variable notified_;
  std::function<void(const DesktopNotification&)> notification_observer_;
  MemoryPanelHost panels_;
};

}  // namespace pel
