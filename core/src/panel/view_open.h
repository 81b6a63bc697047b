// Making the panel's web view: a child view of the main window, or a window of its own where the
// main window cannot hold one; and forgetting the panel when its window goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "api/api_client.h"
#include "lib/host.h"
#include "panel/panel_state.h"

namespace pel {

inline constexpr const char* kPanelViewLabel = "platform";
inline constexpr double kPanelWindowWidth = 1200;
inline constexpr double kPanelWindowHeight = 800;

// The child view "platform" of the window "main" unless `embed_allowed` is false; a label clash
// is other "Ternwick view: {}"; any other embedding failure sets `embed_failed` and makes the
// window "platform-window-{view id}". Waits for the host's main thread: run it on the blocking
// pool.
std::pair<ViewMode, std::shared_ptr<PanelWebview>> view_open_job(
    Host& host, const std::shared_ptr<PlatformState>& state, const std::shared_ptr<ApiClient>& api,
    const Url& base, std::uint64_t view_id, const Bounds& bounds, const std::string& url,
    bool embed_allowed);

// The panel's window (`from_panel_window`, for panel `view_id`) or the main window was
// destroyed: the panel is forgotten, and closed when it lived in the main window.
void panel_destroyed(PlatformState& state, bool from_panel_window, std::uint64_t view_id);

}  // namespace pel
