// One terminal's SSH channel on its connection's thread: opens it with a PTY and a shell (each
// request waiting for the server's reply), carries out the queued inputs in order, reads the
// output into the terminal's bounded queue, and reports the end with the last exit status.
#pragma once

#include <libssh/callbacks.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "ssh/session/connection_actor.h"
#include "ssh/session/ssh_channel_handle.h"
#include "ssh/terminal/terminal_output.h"
#include "ssh/terminal/terminal_writer.h"

namespace pel {

class TerminalChannel : public ConnectionService {
 public:
  // What the opening command keeps: the service goes to the connection, the rest stays.
  struct Parts {
    std::shared_ptr<TerminalChannel> service;
    InputDone opened;
    std::shared_ptr<TerminalInputQueue> inputs;
    std::shared_ptr<TerminalOutputGate> gate;
    TerminalOutputReceiver output;
  };
  static Parts make(std::uint32_t cols, std::uint32_t rows, std::function<void()> wake);

  bool pump(ssh_session session) override;
  void connection_ended() override;
  ~TerminalChannel() override;

 private:
  enum class Stage { open_channel, request_pty, request_shell, running };

  TerminalChannel(std::uint32_t cols, std::uint32_t rows, OneShotSender<InputOutcome> opened,
                  std::shared_ptr<TerminalInputQueue> inputs,
                  std::shared_ptr<TerminalOutputGate> gate, TerminalOutputSender output);

  // False when the service is done. Each step may be retried on later passes (libssh answers
  // "again" while the server's reply is outstanding).
  bool open_step(ssh_session session);
  bool fail_open(AppError error);
  void run_inputs(ssh_session session);
  // True when the channel holds no unread output at the moment.
  bool read_output();
  // Sends the end to the output pump, fails the inputs still queued and frees the channel.
  void finish();

  static void on_exit_status(ssh_session, ssh_channel, int status, void* self);

  Stage stage_ = Stage::open_channel;
  std::uint32_t cols_, rows_;
  std::optional<OneShotSender<InputOutcome>> opened_;
  std::shared_ptr<TerminalInputQueue> inputs_;
  std::deque<TerminalInput> in_progress_;
  std::shared_ptr<TerminalOutputGate> gate_;
  std::optional<TerminalOutputSender> output_;
  ssh_channel_callbacks_struct callbacks_{};
  std::optional<std::uint32_t> exit_status_;
  // Declared last: freed first, before the state its callbacks point at.
  SshChannelHandle channel_;
};

}  // namespace pel
