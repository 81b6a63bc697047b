#include "ssh/terminal/terminal_output.h"

#include <nlohmann/json.hpp>

#include "lib/paced_output.h"
#include "ssh/terminal/terminal_registry.h"
#include "util/failure_log.h"
#include "util/json_write.h"

namespace pel {

bool TerminalOutputGate::has_room() {
  if (queued_.load() < bound_) return true;
  producer_waiting_ = true;
  // The consumer may have made room between the two looks; then it saw no waiter.
  return queued_.load() < bound_;
}

void TerminalOutputGate::delivered(std::size_t bytes) {
  queued_ -= bytes;
  if (producer_waiting_.exchange(false)) wake();
}

void TerminalOutputGate::consumer_gone() {
  consumer_gone_ = true;
  wake();
}

void TerminalOutputGate::wake() {
  wake_();
}

asio::awaitable<void> terminal_output_pump(TerminalOutputReceiver output,
                                           std::shared_ptr<TerminalOutputGate> gate,
                                           ChannelPtr on_output,
                                           std::shared_ptr<TerminalRegistry> registry,
                                           std::uint32_t id) {
  // A page that acknowledges its output makes room as its emulator takes the bytes, so a page
  // that falls behind holds the connection back instead of buffering; other channels take bytes
  // as they are sent.
  auto* paced = dynamic_cast<PacedOutput*>(on_output.get());
  if (paced) paced->on_bytes_passed([gate](std::size_t bytes) { gate->delivered(bytes); });
  // A page that has gone closes the terminal at once, even when no more output would come to
  // find out, so held output never leaves the connection waiting for room.
  on_output->on_closed([gate] { gate->consumer_gone(); });
  std::optional<std::uint32_t> code;
  std::vector<std::uint8_t> batch;
  for (bool ended = false; !ended;) {
    auto event = co_await output.receive();
    if (!event) break;
    // What is queued already goes to the page with it as one message: each message costs an
    // entry, an encoding and a write into the emulator, which cost more than the bytes in it,
    // and each wait is a trip through the executor. A few pieces at most, so that a terminal
    // that never stops does not keep its thread from the other tasks.
    constexpr int kTakenAtOnce = 64;
    batch = std::move(event->bytes);
    ended = event->exit;
    if (ended) code = event->code;
    for (int taken_now = 1; !ended && taken_now < kTakenAtOnce; ++taken_now) {
      auto more = output.try_receive();
      if (!more) break;
      if (more->exit) {
        code = more->code;
        ended = true;
        break;
      }
      batch.insert(batch.end(), more->bytes.begin(), more->bytes.end());
    }
    if (batch.empty()) continue;
    const bool taken = on_output->send_bytes(batch);
    // Counted as queued until the page has taken it, so a slow page holds the producer back.
    if (!paced) gate->delivered(batch.size());
    if (!taken) {
      gate->consumer_gone();
      ended = true;
    }
  }
  registry->take(id);
  ojson record{{"code", code ? ojson(*code) : ojson(nullptr)}, {"type", "exit"}};
  if (!on_output->send(record)) {
    log_passed_failure("terminal " + std::to_string(id) + ": exit status not delivered",
                       "the page has gone");
  }
  on_output->end();
}

}  // namespace pel
