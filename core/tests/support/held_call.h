// Holding one command's call back at its start, to see what a call made after it does
// meanwhile. The held call goes on when the test lets it go, or as soon as a later call waits
// for it in the call order, so a test holding the first of two ordered calls never deadlocks.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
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
    return [command = command_, gate = gate_](const std::string& name, TaskStep step) {
      return pass(command, gate, name, step);
    };
  }

  // Lets the held call go; harmless when it has gone already.
  void let_go() { gate_->open(); }

 private:
  struct Gate {
    std::mutex lock;
    std::optional<OneShotSender<std::monostate>> closed;
    std::optional<OneShotReceiver<std::monostate>> opened;

    void open() {
      std::lock_guard guard(lock);
      closed.reset();
    }
    std::optional<OneShotReceiver<std::monostate>> take_wait() {
      std::lock_guard guard(lock);
      return std::exchange(opened, std::nullopt);
    }
  };

  static asio::awaitable<void> pass(std::string command, std::shared_ptr<Gate> gate,
                                    std::string name, TaskStep step) {
    if (step == TaskStep::waits) {
      gate->open();
      co_return;
    }
    if (name != command) co_return;
    auto wait = gate->take_wait();
    if (wait) co_await wait->receive();
  }

  std::string command_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace pel::test
