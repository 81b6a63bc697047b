// The order of the calls that change one state. Two tasks started one after the other may run
// in either order on the runtime's threads, and their file work in either order on the blocking
// pool; a call takes its turn on the calling thread instead, where the page's calls are still in
// the order it sent them, and its task waits for the turn before it to end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "util/one_shot.h"

namespace pel {

// Every state whose changes take effect in the order the page sent them. A command names its
// state from this list (Signature::changing), so a misspelt state does not compile.
enum class CallState : std::uint8_t {
  appSettings,       // the app settings file
  terminalSettings,  // the terminal settings file
  hostMetadata,      // the host metadata store
  snippets,          // the snippets store
  syncEngine,        // the sync engine's items, decisions and vault; a run reads the decisions
                     // made before it
};

// The states' names, in the order of the enum, for messages.
inline constexpr std::array<std::string_view, 5> kCallStateNames = {
    "app settings", "terminal settings", "host metadata", "snippets", "sync engine"};
static_assert(static_cast<std::size_t>(CallState::syncEngine) + 1 == kCallStateNames.size(),
              "every call state has its name");

constexpr std::string_view call_state_name(CallState state) {
  return kCallStateNames[static_cast<std::size_t>(state)];
}

// How many calls one state keeps at most: the one running and those waiting behind it. A page
// that sends more while a call waits on a slow service has the extra ones refused at once, so
// the calls held in memory stay bounded.
inline constexpr std::size_t kMaxCallsPerState = 256;

class CallOrder {
 public:
  explicit CallOrder(std::size_t limit = kMaxCallsPerState) : limit_(limit) {}

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        end();
        previous_ = std::move(other.previous_);
        own_ = std::move(other.own_);
        held_ = std::move(other.held_);
        number_ = other.number_;
        previous_number_ = other.previous_number_;
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

    // Whether a call on the same state was made before this one (it may have ended already).
    bool follows() const { return previous_number_ != 0; }
    // The calls' numbers, counting from 1 in the order they were made on any state; that of the
    // call made before this one on the same state, or 0.
    std::uint64_t number() const { return number_; }
    std::uint64_t previous_number() const { return previous_number_; }

    // Until the call before this one on the same state has ended.
    asio::awaitable<void> wait_for_previous() {
      if (!previous_) co_return;
      auto ended = std::move(*previous_);
      previous_.reset();
      co_await ended.receive();
    }

    // Gives up the turn's place in the state's count once the call's work is done, before its
    // answer is handed over: a caller that sends its next call as soon as it is answered finds
    // the place free. The next call on the state still waits for end().
    void leave_count() {
      if (auto held = std::exchange(held_, nullptr)) held->fetch_sub(1);
    }

    // Lets the next call on the state go and gives up the turn's place in the state's count.
    // Dropping the turn does the same, so a task that is abandoned or fails holds nobody up.
    void end() {
      own_.reset();
      leave_count();
    }

   private:
    friend class CallOrder;
    std::optional<OneShotReceiver<std::monostate>> previous_;
    std::optional<OneShotSender<std::monostate>> own_;
    std::shared_ptr<std::atomic<std::size_t>> held_;
    std::uint64_t number_ = 0;
    std::uint64_t previous_number_ = 0;
  };

  // Called on the thread that receives the calls, in their order. Empty when the state already
  // keeps as many calls as it takes: the call is then refused and the order is unchanged.
  std::optional<Turn> take(CallState state) {
    auto& slot = slots_[static_cast<std::size_t>(state)];
    std::lock_guard guard(lock_);
    if (slot.held->load() >= limit_) return std::nullopt;
    auto [sender, receiver] = make_one_shot<std::monostate>();
    Turn turn;
    turn.own_.emplace(std::move(sender));
    slot.held->fetch_add(1);
    turn.held_ = slot.held;
    turn.number_ = ++made_;
    if (slot.last) {
      turn.previous_.emplace(std::exchange(*slot.last, std::move(receiver)));
      turn.previous_number_ = slot.last_number;
    } else {
      slot.last.emplace(std::move(receiver));
    }
    slot.last_number = turn.number_;
    return turn;
  }

 private:
  struct Slot {
    // The end of the turn taken last, and that call's number.
    std::optional<OneShotReceiver<std::monostate>> last;
    std::uint64_t last_number = 0;
    // The turns taken that have not ended.
    std::shared_ptr<std::atomic<std::size_t>> held = std::make_shared<std::atomic<std::size_t>>(0);
  };

  std::size_t limit_;
  std::mutex lock_;
  std::uint64_t made_ = 0;
  std::array<Slot, kCallStateNames.size()> slots_;
};

}  // namespace pel
