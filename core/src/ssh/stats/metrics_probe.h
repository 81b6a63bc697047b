// One server-metrics exchange on a connection's thread: an exec channel running "/bin/sh -s",
// the metrics script fed to it once the server has accepted the exec, and its output read up to
// a cap, all within one deadline. A channel that opens after the deadline is closed at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ssh/session/connection_actor.h"
#include "ssh/session/ssh_channel_handle.h"

namespace pel {

// Output beyond this many bytes is dropped.
inline constexpr std::size_t kMetricsOutputCap = 65536;

struct MetricsOutcome {
  std::optional<AppError> error;
  std::string output;  // raw bytes, when there is no error
};

class MetricsProbe : public ConnectionService {
 public:
  using Clock = std::chrono::steady_clock;
  struct Parts {
    std::shared_ptr<MetricsProbe> service;
    OneShotReceiver<MetricsOutcome> outcome;
  };
  static Parts make(Clock::time_point deadline);

  bool pump(ssh_session session) override;
  std::optional<Clock::time_point> wake_at() const override;
  void connection_ended() override;
  ~MetricsProbe() override;

 private:
  enum class Stage { open_channel, exec, send_script, read };

  MetricsProbe(Clock::time_point deadline, OneShotSender<MetricsOutcome> outcome)
      : deadline_(deadline), outcome_(std::move(outcome)) {}

  bool step(ssh_session session);
  // Answers the command (once) and closes the channel; false, so the service is dropped.
  bool conclude(MetricsOutcome outcome);
  bool fail(ssh_session session);
  void report(MetricsOutcome outcome);

  Stage stage_ = Stage::open_channel;
  Clock::time_point deadline_;
  std::optional<OneShotSender<MetricsOutcome>> outcome_;
  std::size_t script_written_ = 0;
  std::string output_;
  SshChannelHandle channel_;
};

}  // namespace pel
