/*
 * Runs a script on the server as a resumable state machine. A pass goes as far as libssh allows
 * without waiting; true asks for another pass, which resumes from stage_, script_written_ and
 * output_, while false ends the service. Results, failures and timeouts all leave through
 * outcome_, which the first answer empties, so a filled outcome_ also means that somebody still
 * waits.
 */
#include "ssh/stats/metrics_probe.h"

#include <algorithm>
#include <array>

#include "ssh/stats/metrics_script.h"

namespace pel {

namespace {
AppError metrics_timeout() {
  return AppError::timeout("the server metrics did not arrive within 5 seconds");
}
}  // namespace

MetricsProbe::Parts MetricsProbe::make(Clock::time_point deadline) {
  auto slot = make_one_shot<MetricsOutcome>();
  std::shared_ptr<MetricsProbe> service(new MetricsProbe(deadline, std::move(slot.first)));
  return Parts{std::move(service), std::move(slot.second)};
}

MetricsProbe::~MetricsProbe() {
  report(MetricsOutcome{AppError::ssh("the connection ended"), {}});
}

std::optional<MetricsProbe::Clock::time_point> MetricsProbe::wake_at() const {
  // After the answer no deadline matters, even if a late opening is still under way; handing out
  // the past time would ask for a wake-up at once.
  if (!outcome_) return std::nullopt;
  return deadline_;
}

void MetricsProbe::connection_ended() {
  report(MetricsOutcome{AppError::ssh("the connection ended"), {}});
  channel_.reset();
}

void MetricsProbe::report(MetricsOutcome outcome) {
  // Emptied as it is sent, so later calls, such as the destructor's after a normal end, do
  // nothing.
  if (outcome_) std::exchange(outcome_, std::nullopt)->send(std::move(outcome));
}

bool MetricsProbe::conclude(MetricsOutcome outcome) {
  report(std::move(outcome));
  if (channel_) {
    // Only queues the close: the loop never waits on the server for it.
    ssh_channel_close(channel_.get());
    channel_.reset();
  }
  return false;
}

bool MetricsProbe::fail(ssh_session session) {
  return conclude(MetricsOutcome{AppError::ssh(ssh_get_error(session)), {}});
}

bool MetricsProbe::pump(ssh_session session) {
  const bool keep = step(session);
  // The step runs first, so a result it reaches in this very pass wins over a deadline that has
  // just gone by.
  if (keep && outcome_ && Clock::now() >= deadline_) {
    if (stage_ == Stage::open_channel) {
      // The answer goes now; the opening carries on and is closed the moment it succeeds.
      report(MetricsOutcome{metrics_timeout(), {}});
      return true;
    }
    return conclude(MetricsOutcome{metrics_timeout(), {}});
  }
  return keep;
}

bool MetricsProbe::step(ssh_session session) {
  if (stage_ == Stage::open_channel) {
    if (!channel_) {
      channel_.reset(ssh_channel_new(session));
      if (!channel_) return fail(session);
    }
    const int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) return fail(session);
    if (!outcome_) return conclude({});  // opened too late: nobody waits for it any more
    stage_ = Stage::exec;
  }
  if (stage_ == Stage::exec) {
    const int rc = ssh_channel_request_exec(channel_.get(), "/bin/sh -s");
    if (rc == SSH_AGAIN) return true;
    // A refused exec is no failure: there is simply no output.
    if (rc != SSH_OK && ssh_get_error_code(session) == SSH_REQUEST_DENIED) {
      return conclude(MetricsOutcome{});
    }
    if (rc != SSH_OK) return fail(session);
    stage_ = Stage::send_script;
  }
  if (stage_ == Stage::send_script) {
    while (script_written_ < kMetricsScript.size()) {
      // A full window ends the pass with the offset kept: if 300 of 1000 bytes fit,
      // script_written_ becomes 300 and the next write starts there.
      const std::size_t room = ssh_channel_window_size(channel_.get());
      if (room == 0) return true;
      const auto piece = std::min(room, kMetricsScript.size() - script_written_);
      const int sent = ssh_channel_write(channel_.get(), kMetricsScript.data() + script_written_,
                                         static_cast<std::uint32_t>(piece));
      if (sent == SSH_ERROR) return fail(session);
      if (sent <= 0) return true;
      script_written_ += static_cast<std::size_t>(sent);
    }
    // The shell reads its commands from this input, so the end-of-file lets it exit and the
    // reading below come to an end.
    if (ssh_channel_send_eof(channel_.get()) != SSH_OK) return fail(session);
    stage_ = Stage::read;
  }
  std::array<char, 16384> buffer;
  for (;;) {
    // Keeps output_ within the cap: with 60000 bytes held, room is 5536, not 16384. It is never 0,
    // because a full output_ leaves the loop.
    const auto room = std::min(buffer.size(), kMetricsOutputCap - output_.size());
    const int count = ssh_channel_read_nonblocking(channel_.get(), buffer.data(),
                                                   static_cast<std::uint32_t>(room), 0);
    if (count > 0) {
      output_.append(buffer.data(), static_cast<std::size_t>(count));
      if (output_.size() >= kMetricsOutputCap) break;  // full: the rest is dropped
      continue;
    }
    // Zero on an open channel means nothing has arrived yet, whereas libssh reports end-of-file as
    // a negative count.
    if (count == 0 && !ssh_channel_is_closed(channel_.get())) return true;
    break;  // end-of-file, close, or the channel's end
  }
  return conclude(MetricsOutcome{std::nullopt, std::move(output_)});
}

}  // namespace pel
