// The host's own operations that the main window's page may call (window buttons, dragging,
// window event subscriptions), and the refusal of every other host operation.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pel {

enum class HostOperation {
  minimize,
  toggleMaximize,
  close,
  startDragging,
  isMaximized,
  listen,
  unlisten,
  // The page took bytes of a channel's output (terminal flow control); not a command.
  acknowledge,
};

// Host operations are called with names of the form "host:<group>.<operation>"; every other
// name is one of the program's commands.
inline constexpr std::string_view host_operation_prefix = "host:";
bool is_host_operation_name(std::string_view name);

// The operation a name stands for, if the host has it.
std::optional<HostOperation> host_operation_named(std::string_view name);

// Which host operations are open to which window's page.
struct HostCapability {
  std::string window = "main";
  std::set<HostOperation> granted;
};

HostCapability main_window_capability();

// Nothing when the call may run; otherwise the plain rejection text. Pages of other origins
// never get a host operation.
std::optional<std::string> host_operation_refusal(const HostCapability& capability,
                                                  std::string_view window_label,
                                                  bool from_own_origin, std::string_view name);

// The window events a page can listen to.
inline constexpr std::string_view resized_event = "window.resized";
inline constexpr std::string_view drag_drop_event = "window.drag-drop";
bool is_listenable_event(std::string_view event);

}  // namespace pel
