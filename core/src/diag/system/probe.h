// What one echo probe of a ping run yields, and how the run stops a probe it gives up on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/wakeup.h"

namespace pel {

namespace probe_outcome {
// No answer within the limits, or a failure that is neither of the two below.
struct Lost {};
struct Answered {
  double rtt_ms = 0;
  std::optional<std::uint8_t> ttl;
};
// The ICMP socket itself failed (not the echo): the run goes on with the system tool.
struct IcmpFailed {};
// The tool could not be started or read because something was not found.
struct ToolFailed {
  std::string text;
};
}  // namespace probe_outcome

using ProbeOutcome = std::variant<probe_outcome::Lost, probe_outcome::Answered,
                                  probe_outcome::IcmpFailed, probe_outcome::ToolFailed>;

// One probe's own wake-up (its sources notify it) and the run's order to give up. The run and
// its probes share one strand, so the flag needs no lock.
struct ProbeControl {
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  bool aborted = false;

  void abort() {
    aborted = true;
    wakeup->notify();
  }
};

}  // namespace pel
