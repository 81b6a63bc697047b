// The running figures of a ping or TCP run: counts, response times and jitter, the up/down state
// decided from streaks of answers and losses, and the events and notifications each probe makes
// due. Touched only by its run's task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "diag/diag_events.h"
#include "diag/notify/notify.h"
#include "diag/run_frame.h"

namespace pel {

// Counts, response times and jitter of a series of probes (lost ones skipped for the jitter).
class ProbeFigures {
 public:
  // A negative or NaN time counts as 0; the time of a loss is ignored.
  void add(bool answered, double rtt_ms);
  // Times to three decimals (halves away from zero), absent without answers (jitter: without
  // two); lossPct to two.
  DiagSummary snapshot() const;
  std::uint64_t sent() const { return sent_; }
  std::uint64_t received() const { return received_; }

 private:
  std::optional<double> previous_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  double min_ = 0;
  double max_ = 0;
  double sum_ = 0;
  double jitter_sum_ = 0;
  std::uint64_t jitter_count_ = 0;
};

class ProbeStats {
 public:
  ProbeStats(const RunContext& context, NotifySubject subject);

  // Records one probe (the time is ignored for a loss; a negative or NaN time counts as 0),
  // writes the counters into the run's record, and emits the state event (and shows the
  // notification) of a change and the summary event of every 10th probe. True when the run
  // shall stop because the target came up with stop-on-up.
  bool record(bool answered, double rtt_ms);

  DiagSummary summary_snapshot() const { return figures_.snapshot(); }
  ProbeState state() const { return state_; }

 private:
  ProbeFigures figures_;
  NotifySubject subject_;
  std::shared_ptr<DiagRun> run_;
  std::shared_ptr<DiagSink> sink_;
  std::uint32_t answer_streak_ = 0;
  std::uint32_t loss_streak_ = 0;
  ProbeState state_ = ProbeState::unknown;
  NotifyOptions notify_;
};

}  // namespace pel
