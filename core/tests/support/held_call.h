// Holding one command's call back at its start, to see what a call made after it does
// meanwhile. The held call goes on when the test lets it go, or as soon as a later call waits
// for it in the call order, so a test holding the first of two ordered calls never deadlocks.
// Its own wait for an earlier call on its state does not let it go.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "lib/dispatcher.h"
#include "util/one_shot.h"

namespace pel::test {

class HeldCall {
 public:
  explicit HeldCall(std::string command) : command_(std::move(command)) {
    auto [closed, opened] = make_one_shot<std::monostate>();
    gate_->closed.emplace(std::move(closed));
    gate_->opened.emplace(std::move(opened));
  }

  // For Dispatcher::set_task_hook. Only the first call of the command is held.
  TaskHook hook() const {
    return [command = command_, gate = gate_](const TaskCall& call, TaskStep step) {
      return pass(command, gate, call, step);
    };
  }

  // Lets the held call go; harmless when it has gone already.
  void let_go() { gate_->open(); }

 private:
  struct Gate {
    std::mutex lock;
    std::optional<OneShotSender<std::monostate>> closed;
    std::optional<OneShotReceiver<std::monostate>> opened;
    // The held call's number in the call order, once it has reached its start (0 before, or
    // when its command is on no ordered state).
    std::uint64_t held = 0;
    // The calls that a later call waits for; the later one may get there before the held one.
    std::set<std::uint64_t> waited_for;

    void open() {
      std::lock_guard guard(lock);
      closed.reset();
    }
    // A call waits for the one numbered `number`: when that is the held call, it goes on.
    void waiting_for(std::uint64_t number) {
      std::lock_guard guard(lock);
      waited_for.insert(number);
      if (held != 0 && number == held) closed.reset();
    }
    // The first call of the command to start is the held one: it waits unless a later call
    // already waits for it.
    std::optional<OneShotReceiver<std::monostate>> take_wait(std::uint64_t number) {
      std::lock_guard guard(lock);
      if (!opened) return std::nullopt;
      held = number;
      if (held != 0 && waited_for.contains(held)) closed.reset();
      return std::exchange(opened, std::nullopt);
    }
  };

  static asio::awaitable<void> pass(std::string command, std::shared_ptr<Gate> gate, TaskCall call,
                                    TaskStep step) {
    if (step == TaskStep::waits) {
      gate->waiting_for(call.waits_for);
      co_return;
    }
    if (call.command != command) co_return;
    auto wait = gate->take_wait(call.number);
    if (wait) co_await wait->receive();
  }

  std::string command_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace pel::test
