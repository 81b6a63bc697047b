/*
 * Decides by name whether a page may run a host operation. A name is looked up in a fixed table,
 * then the caller's origin, window label and granted set must all match the capability. No state
 * is kept between calls.
 */
#include "host/host_operations.h"

#include <utility>

#include "util/text_checks.h"

namespace pel {

namespace {

// A new operation needs a row here and a grant in main_window_capability; with the row alone it is
// still refused.
constexpr std::pair<std::string_view, HostOperation> operation_names[] = {
    {"host:window.minimize", HostOperation::minimize},
    {"host:window.toggle_maximize", HostOperation::toggleMaximize},
    {"host:window.close", HostOperation::close},
    {"host:window.start_dragging", HostOperation::startDragging},
    {"host:window.is_maximized", HostOperation::isMaximized},
    {"host:event.listen", HostOperation::listen},
    {"host:event.unlisten", HostOperation::unlisten},
    {"host:channel.ack", HostOperation::acknowledge},
};

}  // namespace

// Tests the prefix alone, so a prefixed name absent from the table gives true here but nullopt
// from host_operation_named.
bool is_host_operation_name(std::string_view name) {
  return name.starts_with(host_operation_prefix);
}

std::optional<HostOperation> host_operation_named(std::string_view name) {
  for (const auto& [text, operation] : operation_names) {
    if (text == name) return operation;
  }
  return std::nullopt;
}

HostCapability main_window_capability() {
  HostCapability capability;
  capability.window = "main";
  capability.granted = {HostOperation::minimize,    HostOperation::toggleMaximize,
                        HostOperation::close,       HostOperation::startDragging,
                        HostOperation::isMaximized, HostOperation::listen,
                        HostOperation::unlisten,    HostOperation::acknowledge};
  return capability;
}

// Returns nullopt when the call is allowed, otherwise the refusal text.
std::optional<std::string> host_operation_refusal(const HostCapability& capability,
                                                  std::string_view window_label,
                                                  bool from_own_origin, std::string_view name) {
  auto operation = host_operation_named(name);
  // The lookup result is tested first because `*operation` needs a value.
  if (operation && from_own_origin && window_label == capability.window &&
      capability.granted.contains(*operation)) {
    return std::nullopt;
  }
  // Unknown names and failed checks share this wording, so the text doesn't tell which condition
  // failed.
  return text_excerpt(name) + " not allowed";
}

bool is_listenable_event(std::string_view event) {
  return event == resized_event || event == drag_drop_event;
}

}  // namespace pel
