// The output of one diagnostics run: its events go to the run's channel (a failed send is
// ignored, the run goes on; the first one leaves a line in the log) and its notifications to
// the desktop.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "diag/diag_events.h"
#include "lib/channel.h"
#include "lib/host.h"
#include "lib/places.h"

namespace pel {

class DiagSink {
 public:
  // `places` tells where the app settings that may turn notifications off are.
  DiagSink(std::shared_ptr<Host> host, Places places, ChannelPtr channel)
      : host_(std::move(host)), places_(std::move(places)), channel_(std::move(channel)) {}

  void emit_event(const DiagEvent& event) const;
  // Shown from the blocking pool; returns at once.
  void show_notification(std::string text) const;
  // The channel's end marker, after the run's last event.
  void end() const;

 private:
  std::shared_ptr<Host> host_;
  Places places_;
  ChannelPtr channel_;
  mutable std::atomic<bool> send_failed_{false};
};

}  // namespace pel
