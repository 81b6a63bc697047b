/*
 * Records what a command streams on a channel and opens SSH sessions from a test application. The
 * recorder's observer adds each message to shared state under a lock and wakes the waiters, and
 * the getters return copies of that state. SshSessionApp::connect adds each server to the texts it
 * has gathered and writes them out in full, so hosts from earlier calls stay known.
 */
#include "support/ssh_session_app.h"

#include <algorithm>
#include <stdexcept>

#include "support/process.h"

namespace pel::test {

ChannelRecorder::ChannelRecorder(std::shared_ptr<MemoryChannel> channel)
    : channel_(std::move(channel)) {
  channel_->set_observer([seen = seen_](const MemoryChannel::Message& message) {
    {
      std::lock_guard guard(seen->lock);
      if (message.is_bytes) {
        seen->output.append(message.bytes.begin(), message.bytes.end());
      } else {
        seen->records.push_back(message.json);
      }
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    seen->changed.notify_all();
  });
}

std::string ChannelRecorder::output() const {
  std::lock_guard guard(seen_->lock);
  return seen_->output;
}

std::vector<nlohmann::ordered_json> ChannelRecorder::records() const {
  std::lock_guard guard(seen_->lock);
  return seen_->records;
}

std::size_t ChannelRecorder::wait_for_output(const std::string& text, std::size_t from,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock guard(seen_->lock);
  std::size_t found = std::string::npos;
  // Only the new bytes (and a text's length before them) are searched on each wake-up.
  std::size_t scan_from = from;
  // The condition is checked before the first wait, so text that is already there is found at
  // once; a timeout leaves `found` at npos.
  seen_->changed.wait_for(guard, timeout, [&] {
    const auto& output = seen_->output;
    if (output.size() <= scan_from) return false;
    found = output.find(text, scan_from);
    if (found != std::string::npos) return true;
    // For "done" in 10 bytes without a match, the next search starts at 10 - 4 + 1 = 7: the last
    // three bytes may be "don", with the "e" still to come.
    if (output.size() >= text.size())
      scan_from = std::max(scan_from, output.size() - text.size() + 1);
    return false;
  });
  return found;
}

bool ChannelRecorder::wait_ended(std::chrono::milliseconds timeout) const {
  return channel_->wait_until([](const auto&, bool ended) { return ended; }, timeout);
}

std::uint32_t SshSessionApp::connect(const SshdServer& server, const std::string& alias) {
  config_ += server.config_block(alias);
  write_ssh_config(app.home(), config_);
  // The bracketed form with the port is how known_hosts names a host on a port other than 22.
  known_hosts_ += "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                  server.host_key_algorithm() + " " + server.host_key_base64() + "\n";
  std::filesystem::create_directories(app.app_data());
  write_text(app.app_data() / "known_hosts", known_hosts_);
  auto events = app.host().new_channel();
  auto answer = app.call("ssh_connect", {{"alias", alias}, {"onEvent", events.second}});
  if (!answer.ok()) throw std::runtime_error("connect failed: " + answer.error_message());
  return answer.value["sessionId"].get<std::uint32_t>();
}

std::pair<std::shared_ptr<ChannelRecorder>, nlohmann::json> SshSessionApp::recorded_channel() {
  auto made = app.host().new_channel();
  return {std::make_shared<ChannelRecorder>(made.first), made.second};
}

}  // namespace pel::test
