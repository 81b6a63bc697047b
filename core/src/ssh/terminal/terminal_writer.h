// The input side of one terminal: what the commands hand the connection thread (data, window
// changes, the close), queued in the order the calls were made and carried out there in that
// order. Each entry reports when it has been handed to the connection.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/app_error.h"
#include "util/one_shot.h"

namespace pel {

// Empty when the input reached the connection; the failure otherwise.
using InputOutcome = std::optional<AppError>;
using InputDone = OneShotReceiver<InputOutcome>;

struct TerminalInput {
  enum class Kind { data, window_change, close };
  Kind kind = Kind::data;
  std::string data;
  std::uint32_t cols = 0, rows = 0;
  // Already written bytes of `data` (the channel window may take it in pieces).
  std::size_t written = 0;
  std::optional<OneShotSender<InputOutcome>> done;

  void finish(InputOutcome outcome) {
    if (done) std::exchange(done, std::nullopt)->send(std::move(outcome));
  }
};

// Shared by the writer (any thread) and the terminal's channel (the connection's thread).
class TerminalInputQueue {
 public:
  // False when the terminal's channel has finished; the input is then dropped.
  bool push(TerminalInput& input);
  // Everything queued so far, oldest first.
  std::deque<TerminalInput> take();
  // The channel is gone: pending and later inputs fail.
  void shut();

 private:
  std::mutex lock_;
  std::deque<TerminalInput> pending_;
  bool shut_ = false;
};

// The write half of a terminal, shared by its registry entry and the commands using it. Every
// call queues at once, so the order of calls is the order on the wire.
class TerminalWriter {
 public:
  // `wake` gives the connection's thread another pass.
  TerminalWriter(std::shared_ptr<TerminalInputQueue> queue, std::function<void()> wake)
      : queue_(std::move(queue)), wake_(std::move(wake)) {}

  InputDone write(std::string data);
  InputDone resize(std::uint32_t cols, std::uint32_t rows);
  // End-of-file, then the channel close; failures of either are not reported.
  InputDone close();

 private:
  InputDone submit(TerminalInput input);

  std::shared_ptr<TerminalInputQueue> queue_;
  std::function<void()> wake_;
};

// Waits until the input has reached the connection; kind ssh when it could not.
asio::awaitable<void> await_input(InputDone done);

}  // namespace pel
