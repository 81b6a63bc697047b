/*
 * Turns the outcome of each probe into running figures, an up/down state and the messages that are
 * due. record feeds the figures first, then the streaks and the state, then the run's record, and
 * emits events last, so a summary event already includes the probe that caused it. An answer
 * resets the loss streak and a loss the answer streak, so the state changes only after two answers
 * or three losses in a row.
 */
#include "diag/probe_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/language.h"
#include "util/time.h"

namespace pel {

namespace {

// Stays at the maximum, since wrapping to 0 would make a long streak look like a new one.
std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Three decimals, halves away from zero.
double milliseconds_rounded(double value) {
  return std::round(value * 1000.0) / 1000.0;
}

}  // namespace

ProbeStats::ProbeStats(const RunContext& context, NotifySubject subject)
    : subject_(std::move(subject)),
      run_(context.run),
      sink_(context.sink),
      notify_(context.notify) {}

void ProbeFigures::add(bool answered, double rtt_ms) {
  ++sent_;
  if (!answered) return;
  const double time = rtt_ms > 0 ? rtt_ms : 0;  // NaN fails the test too
  if (received_ == 0) {
    min_ = max_ = time;
  } else {
    min_ = std::min(min_, time);
    max_ = std::max(max_, time);
  }
  ++received_;
  sum_ += time;
  // previous_ outlives losses, so the jitter compares neighbouring answers: 10, lost, 14, 11 gives
  // the steps 4 and 3, a jitter of 3.5.
  if (previous_) {
    jitter_sum_ += std::fabs(time - *previous_);
    ++jitter_count_;
  }
  previous_ = time;
}

bool ProbeStats::record(bool answered, double rtt_ms) {
  figures_.add(answered, rtt_ms);
  // Stays empty while a streak is too short, which leaves the state alone: on a target that is up,
  // two losses and then an answer change nothing.
  std::optional<ProbeState> candidate;
  if (answered) {
    loss_streak_ = 0;
    answer_streak_ = saturating_increment(answer_streak_);
    if (answer_streak_ >= 2) candidate = ProbeState::up;
  } else {
    answer_streak_ = 0;
    loss_streak_ = saturating_increment(loss_streak_);
    if (loss_streak_ >= 3) candidate = ProbeState::down;
  }

  bool changed = false;
  bool initial = false;
  if (candidate && *candidate != state_) {
    changed = true;
    // Must be read before state_ is overwritten; the first decided state is sent as an event but
    // shows no notification.
    initial = state_ == ProbeState::unknown;
    state_ = *candidate;
  }
  run_->record_probe(figures_.sent(), figures_.received(), state_);

  bool stop = false;
  if (changed) {
    sink_->emit_event(diag_event::State{state_, initial, now_ms()});
    const bool up = state_ == ProbeState::up;
    // The first decision counts too: a run whose first two probes are answered stops at the
    // second.
    stop = up && notify_.on_up && notify_.stop_on_up;
    const bool due = !initial && ((up && notify_.on_up) || (!up && notify_.on_down));
    if (due) sink_->show_notification(notification_text(subject_, state_, messages_in_english()));
  }
  if (figures_.sent() % 10 == 0) sink_->emit_event(diag_event::Summary{summary_snapshot()});
  return stop;
}

DiagSummary ProbeFigures::snapshot() const {
  DiagSummary summary;
  summary.sent = sent_;
  summary.received = received_;
  if (sent_ > 0) {
    const double lost = static_cast<double>(sent_ - received_) / static_cast<double>(sent_);
    // Rounding at 10000 leaves two decimals of a percentage: 1 lost of 3 is 3333.33, rounded to
    // 3333, so 33.33.
    summary.loss_pct = std::round(lost * 10000.0) / 100.0;
  }
  if (received_ > 0) {
    summary.min_ms = milliseconds_rounded(min_);
    summary.avg_ms = milliseconds_rounded(sum_ / static_cast<double>(received_));
    summary.max_ms = milliseconds_rounded(max_);
  }
  if (jitter_count_ > 0)
    summary.jitter_ms = milliseconds_rounded(jitter_sum_ / static_cast<double>(jitter_count_));
  return summary;
}

}  // namespace pel
