// The script injected at document start into the main window's own pages: the page's command
// invocation, its channel objects and the global host marker.
#pragma once

#include <string>
#include <string_view>

namespace pel::gtk {

// The script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "pellmora";

// The bridge with the run's IPC key inside its closure.
std::string bridge_script(std::string_view ipc_key);

}  // namespace pel::gtk
