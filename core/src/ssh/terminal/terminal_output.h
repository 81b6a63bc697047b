// The output side of one terminal: the bytes the connection thread reads from the channel wait
// in a queue bounded by size until the terminal's output pump hands them to the page. A full
// queue makes the connection thread stop reading that channel, so the server is slowed by the
// channel window instead of memory growing.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/channel.h"
#include "ssh/terminal/terminal_registry.h"
#include "util/unbounded_channel.h"

namespace pel {

// How many output bytes may wait for the page, per terminal.
inline constexpr std::size_t kTerminalOutputBound = 256 * 1024;

// One piece of output, or the end of the terminal with its last exit status.
struct TerminalOutputEvent {
  std::vector<std::uint8_t> bytes;
  bool exit = false;
  std::optional<std::uint32_t> code;
};

using TerminalOutputSender = ChannelSender<TerminalOutputEvent>;
using TerminalOutputReceiver = ChannelReceiver<TerminalOutputEvent>;

// The size accounting of the queue, shared by its producer and its consumer.
class TerminalOutputGate {
 public:
  // `wake` gives the connection's thread another pass.
  TerminalOutputGate(std::size_t bound, std::function<void()> wake)
      : bound_(bound), wake_(std::move(wake)) {}

  // Producer: whether more may be queued. When not, the consumer wakes the connection as soon
  // as it has made room.
  bool has_room();
  void queued(std::size_t bytes) { queued_ += bytes; }

  // Consumer.
  void delivered(std::size_t bytes);
  // The page stopped taking output; the producer closes the channel.
  void consumer_gone();
  bool is_consumer_gone() const { return consumer_gone_.load(); }

 private:
  void wake();

  const std::size_t bound_;
  std::function<void()> wake_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> producer_waiting_{false};
  std::atomic<bool> consumer_gone_{false};
};

// The terminal's long-lived task: forwards output as raw byte messages, and at the end takes
// the terminal out of the registry and sends the exit record, then ends the channel.
asio::awaitable<void> terminal_output_pump(TerminalOutputReceiver output,
                                           std::shared_ptr<TerminalOutputGate> gate,
                                           ChannelPtr on_output,
                                           std::shared_ptr<TerminalRegistry> registry,
                                           std::uint32_t id);

}  // namespace pel
