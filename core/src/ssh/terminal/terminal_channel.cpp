#include "ssh/terminal/terminal_channel.h"

#include <algorithm>

namespace pel {

namespace {
constexpr const char* kTerminalType = "xterm-256color";
}  // namespace

TerminalChannel::Parts TerminalChannel::make(std::uint32_t cols, std::uint32_t rows,
                                             std::function<void()> wake) {
  auto opened = make_one_shot<InputOutcome>();
  auto output = make_unbounded_channel<TerminalOutputEvent>();
  auto inputs = std::make_shared<TerminalInputQueue>();
  auto gate = std::make_shared<TerminalOutputGate>(kTerminalOutputBound, std::move(wake));
  std::shared_ptr<TerminalChannel> service(new TerminalChannel(
      cols, rows, std::move(opened.first), inputs, gate, std::move(output.first)));
  return Parts{std::move(service), std::move(opened.second), std::move(inputs), std::move(gate),
               std::move(output.second)};
}

TerminalChannel::TerminalChannel(std::uint32_t cols, std::uint32_t rows,
                                 OneShotSender<InputOutcome> opened,
                                 std::shared_ptr<TerminalInputQueue> inputs,
                                 std::shared_ptr<TerminalOutputGate> gate,
                                 TerminalOutputSender output)
    : cols_(cols),
      rows_(rows),
      opened_(std::move(opened)),
      inputs_(std::move(inputs)),
      gate_(std::move(gate)),
      output_(std::move(output)) {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_exit_status_function = &TerminalChannel::on_exit_status;
}

TerminalChannel::~TerminalChannel() {
  // A service dropped before it ever ran still releases whoever waits on it.
  if (opened_) opened_->send(AppError::ssh("the connection ended"));
  inputs_->shut();
  if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
}

void TerminalChannel::on_exit_status(ssh_session, ssh_channel, int status, void* self) {
  static_cast<TerminalChannel*>(self)->exit_status_ = static_cast<std::uint32_t>(status);
}

bool TerminalChannel::pump(ssh_session session) {
  if (stage_ != Stage::running) return open_step(session);
  if (gate_->is_consumer_gone()) {
    // The page went away: nobody reads on, and libssh would keep the channel open.
    ssh_channel_close(channel_.get());
    finish();
    return false;
  }
  run_inputs(session);
  const bool drained = read_output();
  if (drained && ssh_channel_is_closed(channel_.get())) {
    finish();
    return false;
  }
  return true;
}

bool TerminalChannel::open_step(ssh_session session) {
  if (stage_ == Stage::open_channel) {
    if (!channel_) {
      channel_.reset(ssh_channel_new(session));
      if (!channel_) return fail_open(AppError::ssh(ssh_get_error(session)));
      ssh_set_channel_callbacks(channel_.get(), &callbacks_);
    }
    const int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) return fail_open(AppError::ssh(ssh_get_error(session)));
    stage_ = Stage::request_pty;
  }
  if (stage_ == Stage::request_pty) {
    const int rc = ssh_channel_request_pty_size(channel_.get(), kTerminalType,
                                                static_cast<int>(cols_), static_cast<int>(rows_));
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) return fail_open(AppError::ssh(ssh_get_error(session)));
    stage_ = Stage::request_shell;
  }
  const int rc = ssh_channel_request_shell(channel_.get());
  if (rc == SSH_AGAIN) return true;
  if (rc != SSH_OK) return fail_open(AppError::ssh(ssh_get_error(session)));
  stage_ = Stage::running;
  std::exchange(opened_, std::nullopt)->send(std::nullopt);
  return pump(session);
}

bool TerminalChannel::fail_open(AppError error) {
  if (channel_) ssh_channel_close(channel_.get());
  std::exchange(opened_, std::nullopt)->send(std::move(error));
  finish();
  return false;
}

void TerminalChannel::run_inputs(ssh_session session) {
  for (auto& input : inputs_->take()) in_progress_.push_back(std::move(input));
  while (!in_progress_.empty()) {
    auto& input = in_progress_.front();
    switch (input.kind) {
      case TerminalInput::Kind::data:
        while (input.written < input.data.size()) {
          // Never more than the window: libssh would otherwise wait for it (or, not blocking,
          // lose count of what it sent).
          const std::size_t room = ssh_channel_window_size(channel_.get());
          if (room == 0) return;  // the server's window adjust wakes the loop again
          const auto piece = std::min(room, input.data.size() - input.written);
          const int sent = ssh_channel_write(channel_.get(), input.data.data() + input.written,
                                             static_cast<std::uint32_t>(piece));
          if (sent == SSH_ERROR) {
            input.finish(AppError::ssh(ssh_get_error(session)));
            break;
          }
          if (sent <= 0) return;
          input.written += static_cast<std::size_t>(sent);
        }
        input.finish(std::nullopt);
        break;
      case TerminalInput::Kind::window_change:
        if (ssh_channel_change_pty_size(channel_.get(), static_cast<int>(input.cols),
                                        static_cast<int>(input.rows)) == SSH_OK) {
          input.finish(std::nullopt);
        } else {
          input.finish(AppError::ssh(ssh_get_error(session)));
        }
        break;
      case TerminalInput::Kind::close:
        // Either may fail (the server closed first); the other is still tried.
        ssh_channel_send_eof(channel_.get());
        ssh_channel_close(channel_.get());
        input.finish(std::nullopt);
        break;
    }
    in_progress_.pop_front();
  }
}

bool TerminalChannel::read_output() {
  for (int is_stderr : {0, 1}) {
    // Everything this pass finds goes to the page as one piece: each piece costs the output
    // pump a hand-over between threads, which would cost more than the bytes themselves.
    TerminalOutputEvent event;
    bool room = true;
    for (;;) {
      // Leaving the bytes in libssh's buffer keeps its window from being granted again.
      room = gate_->has_room();
      if (!room) break;
      const int available = ssh_channel_poll(channel_.get(), is_stderr);
      if (available <= 0) break;
      // Always all of it: after any read libssh tops the window up to its full size, however
      // much it still holds, so repeated partial reads would let the server run ahead.
      const std::size_t had = event.bytes.size();
      event.bytes.resize(had + static_cast<std::size_t>(available));
      const int count =
          ssh_channel_read_nonblocking(channel_.get(), event.bytes.data() + had,
                                       static_cast<std::uint32_t>(available), is_stderr);
      event.bytes.resize(had + static_cast<std::size_t>(std::max(count, 0)));
      if (count <= 0) break;
      gate_->queued(static_cast<std::size_t>(count));
    }
    if (!event.bytes.empty()) output_->send(std::move(event));
    if (!room) return false;
  }
  return true;
}

void TerminalChannel::finish() {
  inputs_->shut();
  for (auto& input : in_progress_) input.finish(AppError::ssh("the terminal's channel is closed"));
  in_progress_.clear();
  if (output_) {
    TerminalOutputEvent end;
    end.exit = true;
    end.code = exit_status_;
    output_->send(std::move(end));
    output_.reset();
  }
  // libssh keeps a channel we free before the server's close arrives, and would still hand that
  // close's exit status to this object, gone by then.
  if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  channel_.reset();
}

void TerminalChannel::connection_ended() {
  if (opened_) std::exchange(opened_, std::nullopt)->send(AppError::ssh("the connection ended"));
  finish();
}

}  // namespace pel
