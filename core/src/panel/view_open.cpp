/*
 * Creates the panel's web view and forgets it when its window is destroyed. `view_open_job` tries
 * a child view of the main window first and falls back to a separate window, giving both the same
 * handlers. It returns the mode and handle without storing them in the panel state; the only state
 * it writes is `embed_failed`. `panel_destroyed` handles the other end, detaching the panel under
 * the lock and notifying subscribers afterwards.
 */
#include "panel/view_open.h"

#include "lib/window_prepare.h"
#include "panel/handoff.h"
#include "panel/navigation.h"
#include "panel/page_tracking.h"
#include "util/app_error.h"

namespace pel {

namespace {

// The handlers every panel view gets; each knows its panel by id, so late events of a closed
// panel are dropped.
PanelHandlers panel_handlers(const std::shared_ptr<PlatformState>& state,
                             const std::shared_ptr<ApiClient>& api, const Url& base,
                             std::uint64_t view_id) {
  PanelHandlers handlers;
  handlers.navigation = [state, base](const std::string& url, PanelFrame frame) {
    return navigation_policy(*state, base, url, frame);
  };
  handlers.new_window = [state](const std::string& url) { new_window_request(*state, url); };
  handlers.download = [state](const std::string& url) { return download_request(*state, url); };
  handlers.page_load = [state, api, view_id](PanelLoadEvent event, const std::string& url) {
    view_load_event(state, api, view_id, event, url);
  };
  handlers.title = [state, view_id](const std::string& title) {
    view_title_changed(state, view_id, title);
  };
  return handlers;
}

// The host's text about a page URL that carries a sign-in code, without the code.
std::string without_code(std::string text, const std::string& url) {
  auto parsed = parse_url(url);
  // An empty query must return here: searching for an empty string succeeds at every position and
  // erases nothing, so the loop below would never end.
  if (!parsed || parsed->path != kHandoffPath || !parsed->query || parsed->query->empty())
    return text;
  // Each occurrence is erased, and the search resumes at the same index because the rest of the
  // text has moved left. With the query "a=1", "bad ?a=1 twice ?a=1" becomes "bad ? twice ?".
  for (auto at = text.find(*parsed->query); at != std::string::npos;
       at = text.find(*parsed->query, at)) {
    text.erase(at, parsed->query->size());
  }
  return text;
}

AppError host_failure(const PanelHostError& error, const std::string& url) {
  return AppError::other("Ternwick view: " + without_code(error.what(), url));
}

}  // namespace

std::pair<ViewMode, std::shared_ptr<PanelWebview>> view_open_job(
    Host& host, const std::shared_ptr<PlatformState>& state, const std::shared_ptr<ApiClient>& api,
    const Url& base, std::uint64_t view_id, const Bounds& bounds, const std::string& url,
    bool embed_allowed) {
  if (embed_allowed) {
    if (auto main = host.window("main")) {
      try {
        auto handle = host.panel_host().open_child("main", kPanelViewLabel, url, bounds.rect(),
                                                   panel_handlers(state, api, base, view_id));
        window_prepare(*main, true);
        return {ViewMode::embedded, std::move(handle)};
      } catch (const PanelHostError& e) {
        // A taken label ends the job without setting `embed_failed` or opening a window. Other
        // host failures fall through to the window below.
        if (e.kind() == PanelHostError::Kind::labelTaken) throw host_failure(e, url);
      }
    }
    // Also reached when there is no "main" window. The lock ends with this block, before
    // `open_window` waits for the host.
    std::lock_guard lock(state->panel_lock);
    state->panel.embed_failed = true;
  }
  PanelWindowOptions options;
  // The id keeps labels of successive panel windows apart: view 7 gets "platform-window-7".
  options.label = "platform-window-" + std::to_string(view_id);
  options.title = "Ternwick";
  options.width = kPanelWindowWidth;
  options.height = kPanelWindowHeight;
  // The window callback does not keep the state alive; once the state is gone, the event is
  // ignored.
  std::weak_ptr<PlatformState> weak = state;
  auto window_events = [weak, view_id](WindowEvent event) {
    auto alive = weak.lock();
    if (alive && event == WindowEvent::destroyed) panel_destroyed(*alive, true, view_id);
  };
  try {
    auto handle = host.panel_host().open_window(
        options, url, panel_handlers(state, api, base, view_id), std::move(window_events));
    return {ViewMode::window, std::move(handle)};
  } catch (const PanelHostError& e) {
    throw host_failure(e, url);
  }
}

void panel_destroyed(PlatformState& state, bool from_panel_window, std::uint64_t view_id) {
  std::optional<PanelView> taken;
  {
    std::lock_guard lock(state.panel_lock);
    auto& panel = state.panel;
    if (!panel.view) return;
    // A late event from an older panel window must not remove its successor. When the main window
    // goes, the id is not compared and the open panel is taken in either mode.
    if (from_panel_window && panel.view->view_id != view_id) return;
    taken = view_take(panel);
  }
  // A panel window that is being destroyed is not closed again.
  if (!from_panel_window) view_close(*taken);
  view_emit(state, loading_event(false));
}

}  // namespace pel
