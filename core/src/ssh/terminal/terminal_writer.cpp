/*
 * Queues input for one terminal and gives each caller a one-shot receiver for the outcome. Every
 * writer call goes through submit, which pushes the entry and then wakes the connection's thread;
 * take() hands over all that is queued. After shut(), pending and later entries finish with an
 * error.
 */
#include "ssh/terminal/terminal_writer.h"

namespace pel {

namespace {
// What a caller hears when the channel went away before its input could be sent.
AppError channel_gone() {
  return AppError::ssh("the terminal's channel is closed");
}
}  // namespace

bool TerminalInputQueue::push(TerminalInput& input) {
  std::lock_guard guard(lock_);
  // Tested under the lock shut() takes, so no entry can slip in after the queue was emptied for
  // good.
  if (shut_) return false;
  pending_.push_back(std::move(input));
  return true;
}

std::deque<TerminalInput> TerminalInputQueue::take() {
  std::lock_guard guard(lock_);
  return std::exchange(pending_, {});
}

void TerminalInputQueue::shut() {
  std::deque<TerminalInput> dropped;
  {
    std::lock_guard guard(lock_);
    shut_ = true;
    dropped.swap(pending_);
  }
  // Finished outside the lock, so a resumed caller may use the queue again.
  for (auto& input : dropped) input.finish(channel_gone());
}

InputDone TerminalWriter::submit(TerminalInput input) {
  auto slot = make_one_shot<InputOutcome>();
  input.done.emplace(std::move(slot.first));
  if (!queue_->push(input)) {
    input.finish(channel_gone());
  } else {
    wake_();
  }
  return std::move(slot.second);
}

InputDone TerminalWriter::write(std::string data) {
  TerminalInput input;
  input.kind = TerminalInput::Kind::data;
  input.data = std::move(data);
  return submit(std::move(input));
}

InputDone TerminalWriter::resize(std::uint32_t cols, std::uint32_t rows) {
  TerminalInput input;
  input.kind = TerminalInput::Kind::window_change;
  input.cols = cols;
  input.rows = rows;
  return submit(std::move(input));
}

InputDone TerminalWriter::close() {
  TerminalInput input;
  input.kind = TerminalInput::Kind::close;
  return submit(std::move(input));
}

asio::awaitable<void> await_input(InputDone done) {
  auto outcome = co_await done.receive();
  // No outcome at all means the sender was dropped unanswered.
  if (!outcome) throw channel_gone();
  if (*outcome) throw **outcome;
}

}  // namespace pel
