// The messages a diagnostics run sends on its channel, and their JSON text: compact, keys in a
// fixed order, figures in the shortest form that reads back to the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/app_error.h"

namespace pel {

enum class ProbeState { unknown, up, down };

struct DiagSummary {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  double loss_pct = 0;
  std::optional<double> min_ms;
  std::optional<double> avg_ms;
  std::optional<double> max_ms;
  std::optional<double> jitter_ms;
};

namespace diag_event {
struct Probe {
  std::uint32_t seq = 0;
  std::optional<double> rtt_ms;
  std::optional<std::uint8_t> ttl;
  std::string address;
};
struct Hop {
  std::uint32_t hop = 0;
  std::optional<std::string> address;
  std::vector<std::optional<double>> rtt_ms;
};
struct Tcp {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<double> rtt_ms;
  std::optional<std::string> error;
};
struct Summary {
  DiagSummary summary;
};
struct State {
  ProbeState state = ProbeState::unknown;
  bool initial = false;
  std::int64_t at = 0;
};
struct Done {
  DiagSummary summary;
};
struct Error {
  std::string kind;
  std::string message;
};
}  // namespace diag_event

using DiagEvent =
    std::variant<diag_event::Probe, diag_event::Hop, diag_event::Tcp, diag_event::Summary,
                 diag_event::State, diag_event::Done, diag_event::Error>;

// "unknown", "up", "down".
std::string_view probe_state_name(ProbeState state);

// The event as compact JSON text, `type` first.
std::string diag_event_serialize(const DiagEvent& event);

// The summary object {sent, received, lossPct, minMs, avgMs, maxMs, jitterMs}.
std::string summary_serialize(const DiagSummary& summary);

// The error event of a failed run: the error's kind and English message.
diag_event::Error diag_error_event(const AppError& error);

}  // namespace pel
