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
  for (bool ended = false; !ended;) {
    auto event = co_await output.receive();
    if (!event) break;
    // What is queued already is taken without waiting: each wait is a trip through the
    // executor, which costs more than the piece itself. A few at most, so that a terminal
    // that never stops does not keep its thread from the other tasks.
    constexpr int kTakenAtOnce = 64;
    for (int taken_now = 0; event && taken_now < kTakenAtOnce;
         event = ++taken_now < kTakenAtOnce ? output.try_receive() : std::nullopt) {
      if (event->exit) {
        code = event->code;
        ended = true;
        break;
      }
      const bool taken = on_output->send_bytes(event->bytes);
      // Counted as queued until the page has taken it, so a slow page holds the producer back.
      if (!paced) gate->delivered(event->bytes.size());
      if (!taken) {
        gate->consumer_gone();
        ended = true;
        break;
      }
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
