#include "diag/diag_sink.h"

#include "diag/notify/notify.h"

namespace pel {

void DiagSink::emit_event(const DiagEvent& event) const {
  channel_->send_json_text(diag_event_serialize(event));
}

void DiagSink::show_notification(std::string text) const {
  notify_desktop(host_, std::move(text));
}

void DiagSink::end() const {
  channel_->end();
}

}  // namespace pel
