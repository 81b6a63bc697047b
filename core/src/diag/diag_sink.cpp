/*
 * Passes a run's events to its channel as JSON text and its notifications to the desktop.
 */
#include "diag/diag_sink.h"

#include "diag/notify/notify.h"
#include "util/failure_log.h"

namespace pel {

void DiagSink::emit_event(const DiagEvent& event) const {
  const bool sent = channel_->send_json_text(diag_event_serialize(event));
  // exchange returns the previous flag, so just one failed send logs, even if several fail at
  // once.
  if (!sent && !send_failed_.exchange(true)) {
    log_passed_failure("diagnostics run: events not delivered", "the page went away");
  }
}

void DiagSink::show_notification(std::string text) const {
  notify_desktop(host_, places_, std::move(text));
}

void DiagSink::end() const {
  channel_->end();
}

}  // namespace pel
