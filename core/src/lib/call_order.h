// The order of the calls that change one state. Two tasks started one after the other may run
// in either order on the runtime's threads, and their file work in either order on the blocking
// pool; a call takes its turn on the calling thread instead, where the page's calls are still in
// the order it sent them, and its task waits for the turn before it to end.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/one_shot.h"

namespace pel {

class CallOrder {
 public:
  class Turn {
   public:
    // Whether a call on the same state was made before this one (it may have ended already).
    bool follows() const { return previous_.has_value(); }

    // Until the call before this one on the same state has ended.
    asio::awaitable<void> wait_for_previous() {
      if (!previous_) co_return;
      auto ended = std::move(*previous_);
      previous_.reset();
      co_await ended.receive();
    }

    // Lets the next call on the state go. Dropping the turn does the same, so a task that is
    // abandoned or fails holds nobody up.
    void end() { own_.reset(); }

   private:
    friend class CallOrder;
    std::optional<OneShotReceiver<std::monostate>> previous_;
    std::optional<OneShotSender<std::monostate>> own_;
  };

  // Called on the thread that receives the calls, in their order.
  Turn take(std::string_view state) {
    auto [sender, receiver] = make_one_shot<std::monostate>();
    Turn turn;
    turn.own_.emplace(std::move(sender));
    std::lock_guard guard(lock_);
    auto last = last_.find(state);
    if (last == last_.end()) {
      last_.emplace(std::string(state), std::move(receiver));
    } else {
      turn.previous_.emplace(std::exchange(last->second, std::move(receiver)));
    }
    return turn;
  }

 private:
  std::mutex lock_;
  // Per state, the end of the turn taken last.
  std::map<std::string, OneShotReceiver<std::monostate>, std::less<>> last_;
};

}  // namespace pel
