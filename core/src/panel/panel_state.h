// The service's web panel: its shared state, the rectangle the page reserves for it, the events
// the page receives, and the small operations every panel piece uses. A panel belongs to one
// sign-in and closes when that sign-in is gone.
//
// Lock rules: `panel` and `subscribers` are never held together, `view_emit` runs only after
// `panel` was released, and `panel` is taken before the service client's account lock, never
// after it. No lock is held across an await or a wait for the host.
#pragma once

#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/channel.h"
#include "lib/dispatcher.h"
#include "lib/panel_host.h"
#include "util/async_mutex.h"
#include "util/runtime.h"
#include "util/url.h"

namespace pel {

// The panel's rectangle in logical pixels inside the main window's content area. Read as an
// object of exactly these four keys or an array of four numbers; the value check is separate
// (`bounds_check`) and fails in the command's body.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;

  static Bounds from_json(const JsonValue& value);
  PanelRect rect() const { return {x, y, width, height}; }
};

// invalidName "view bounds must be finite, non-negative logical pixels" unless every value is
// finite and within 0 to 32768 (-0 counts as 0).
void bounds_check(const Bounds& bounds);

enum class ViewMode { embedded, window };
// "embedded" or "window".
const char* view_mode_name(ViewMode mode);

using PanelClock = std::chrono::steady_clock;

// The panel's time limits and clock; tests shorten them and step the clock by hand.
struct PanelTimings {
  std::chrono::milliseconds poll_interval{600};
  // The hand-off request, its token refresh and retry included.
  std::chrono::milliseconds handoff_limit{15'000};
  // No automatic hand-off within this time after the panel's last one.
  std::chrono::milliseconds handoff_throttle{30'000};
  // An automatic hand-off counts as under way this long.
  std::chrono::milliseconds handoff_in_flight{10'000};
  std::function<PanelClock::time_point()> clock = [] { return PanelClock::now(); };
};

// The open panel.
struct PanelView {
  ViewMode mode = ViewMode::embedded;
  std::shared_ptr<PanelWebview> handle;
  Url base;  // the service base URL the panel was opened for
  std::uint64_t view_id = 0;
  std::uint64_t generation = 0;  // the session generation it was opened under
};

struct PendingNext {
  std::uint64_t generation = 0;
  std::string path;
};

struct PanelState {
  std::optional<Bounds> bounds;
  std::optional<PanelView> view;
  std::string title;
  std::optional<Url> current_url;
  std::optional<PendingNext> pending_next;
  std::optional<PanelClock::time_point> handoff_at;
  std::optional<PanelClock::time_point> handoff_deadline;
  std::uint64_t view_serial = 0;
  bool visible = false;
  bool loading = false;
  // Set at the first embedding failure that is not a label clash; lasts for the process.
  bool embed_failed = false;
};

// The host whose widget frames the panel may load, fixed at build time; empty loads none.
std::string_view default_captcha_host();

// The managed state of the panel.
struct PlatformState {
  explicit PlatformState(PanelTimings timings = {}) : timings(std::move(timings)) {}

  std::mutex subscribers_lock;
  std::vector<ChannelPtr> subscribers;  // at most 8, oldest first
  std::mutex panel_lock;
  PanelState panel;
  // Held by platform_view_show while it makes a panel.
  AsyncMutex open_lock;
  // The host's page-load and title events run here one after another, in the order they came.
  asio::strand<asio::any_io_executor> events = asio::make_strand(Runtime::instance().executor());
  const PanelTimings timings;
  // The instants of the browser openings accepted in the last 10 seconds, oldest first.
  std::mutex recent_opens_lock;
  std::deque<PanelClock::time_point> recent_opens;
  // The captcha service whose frames the panel loads; set before any panel opens.
  std::string captcha_host{default_captcha_host()};

  PanelClock::time_point now() const { return timings.clock(); }
};

// The development server of the interface, whose origin the panel never shows.
inline constexpr const char* kInterfaceDevServer = "http://localhost:1420/";

inline constexpr std::size_t kMaxSubscribers = 8;

// {"type":"loading","loading":…}, {"type":"navigated","url":…,"title":…}, {"type":"signedOut"}.
ojson loading_event(bool loading);
ojson navigated_event(const std::string& url, const std::string& title);
ojson signed_out_event();

enum class Visibility { show, hide, keep };

// The remembered next page when it was stored under `generation`, else "/dashboard".
std::string panel_next_path(const PanelState& panel, std::uint64_t generation);

void view_emit(PlatformState& state, const ojson& event);
// Applies `visible` and `bounds` to an embedded panel; with the panel lock held.
std::optional<ViewMode> view_apply(PanelState& panel);
std::optional<ViewMode> view_update(PlatformState& state, std::optional<Bounds> bounds,
                                    Visibility visibility);

struct PanelSnapshot {
  ViewMode mode;
  std::shared_ptr<PanelWebview> handle;
  Url base;
  std::string next_path;
};
std::optional<PanelSnapshot> view_snapshot(PlatformState& state);
std::optional<std::pair<ViewMode, std::shared_ptr<PanelWebview>>> view_handle(
    PlatformState& state, std::uint64_t view_id);
// Loads `url` in the panel; waits for the host, so it runs on the blocking pool. Failures are
// other "Ternwick view: {}".
asio::awaitable<void> view_navigate(std::shared_ptr<PanelWebview> handle, std::string url);
// Runs a waiting host call on the blocking pool; a host failure is other "Ternwick view: {}".
asio::awaitable<void> view_host_call(std::function<void()> call);
// Removes the panel; with the panel lock held.
std::optional<PanelView> view_take(PanelState& panel);
void view_close(const PanelView& view);
// Closes the panel unless it belongs to the signed-in session `generation`.
void view_account_changed(PlatformState& state, std::uint64_t generation, bool signed_in);
// A page path turned into a URL on the service; invalidName "the page must be an absolute path
// on Ternwick" otherwise.
Url page_path_check(const std::string& path, const Url& base);

}  // namespace pel
