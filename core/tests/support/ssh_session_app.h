// A test application with open SSH sessions to test servers, and a recorder for what a command
// streams on a channel (output bytes joined, JSON messages kept apart).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/sshd_server.h"
#include "support/test_app.h"

namespace pel::test {

class ChannelRecorder {
 public:
  explicit ChannelRecorder(std::shared_ptr<MemoryChannel> channel);

  const std::shared_ptr<MemoryChannel>& channel() const { return channel_; }
  // Every output byte so far, joined.
  std::string output() const;
  std::vector<nlohmann::ordered_json> records() const;
  // Waits until the joined output holds `text` after byte `from`; gives where it starts or
  // std::string::npos.
  std::size_t wait_for_output(const std::string& text, std::size_t from = 0,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until the channel has ended.
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  // Shared with the channel's observer, which may outlive the recorder.
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::vector<nlohmann::ordered_json> records;
  };
  std::shared_ptr<MemoryChannel> channel_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

class SshSessionApp {
 public:
  TestApp app;

  // Trusts the server and connects to it under `alias`; gives the session id.
  std::uint32_t connect(const SshdServer& server, const std::string& alias);
  // Makes a channel argument and records what arrives on it.
  std::pair<std::shared_ptr<ChannelRecorder>, nlohmann::json> recorded_channel();

 private:
  std::string config_;
  std::string known_hosts_;
};

}  // namespace pel::test
