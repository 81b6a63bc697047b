// The output of one diagnostics run: its events go to the run's channel (a failed send is
// ignored, the run goes on) and its notifications to the desktop.
#pragma once

#include <memory>
#include <string>

#include "diag/diag_events.h"
#include "lib/channel.h"
#include "lib/host.h"

namespace pel {

class DiagSink {
 public:
  DiagSink(std::shared_ptr<Host> host, ChannelPtr channel)
      : host_(std::move(host)), channel_(std::move(channel)) {}

  void emit_event(const DiagEvent& event) const;
  // Shown from the blocking pool; returns at once.
  void show_notification(std::string text) const;
  // The channel's end marker, after the run's last event.
  void end() const;

 private:
  std::shared_ptr<Host> host_;
  ChannelPtr channel_;
};

}  // namespace pel
