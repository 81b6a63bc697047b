/*
 * Keeps the state of the one open panel and carries out the small operations on it: placing,
 * showing, navigating, closing and reporting to subscribers. `view_update` applies changes under
 * the panel lock, while `view_snapshot` and `view_handle` copy the shared handle out for use after
 * the lock is released. `view_take` detaches the panel under that lock; closing it and telling the
 * subscribers follow once the lock is free, because `view_emit` takes the other lock. The parsing
 * and checking functions touch no shared state.
 */
#include "panel/panel_state.h"

#include <algorithm>
#include <cmath>

#include "util/app_error.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr std::string_view kBoundsFields[] = {"x", "y", "width", "height"};
constexpr double kMaxLogicalPixels = 32768.0;
constexpr std::size_t kMaxPagePath = 2048;

}  // namespace

Bounds Bounds::from_json(const JsonValue& value) {
  if (value.raw().is_array()) {
    // Exactly four elements are required before any is indexed, so both three and five numbers are
    // refused. The order is x, y, width, height.
    if (value.raw().size() != 4) {
      value.fail("invalid length " + std::to_string(value.raw().size()) +
                 ", expected struct Bounds with 4 elements");
    }
    auto elements = value.elements();
    return {elements[0].as_double(), elements[1].as_double(), elements[2].as_double(),
            elements[3].as_double()};
  }
  auto record = value.as_record("struct Bounds", kBoundsFields);
  for (const auto& [key, member] : record.members()) {
    if (std::find(std::begin(kBoundsFields), std::end(kBoundsFields), key) ==
        std::end(kBoundsFields)) {
      member.fail("unknown field `" + json_excerpt(key) +
                  "`, expected one of `x`, `y`, `width`, `height`");
    }
  }
  return {read_member<double>(record, "x"), read_member<double>(record, "y"),
          read_member<double>(record, "width"), read_member<double>(record, "height")};
}

// Works on values already parsed, so wrongly shaped input fails earlier, in `from_json`. Both ends
// are allowed: 0 and 32768 pass, while -1, 32768.5 and infinity throw. Each value is checked
// alone, so x + width may exceed the limit.
void bounds_check(const Bounds& bounds) {
  for (double value : {bounds.x, bounds.y, bounds.width, bounds.height}) {
    // NaN fails both comparisons.
    if (!(value >= 0.0 && value <= kMaxLogicalPixels))
      throw AppError::invalid("view bounds must be finite, non-negative logical pixels");
  }
}

const char* view_mode_name(ViewMode mode) {
  return mode == ViewMode::embedded ? "embedded" : "window";
}

ojson loading_event(bool loading) {
  ojson event;
  event["type"] = "loading";
  event["loading"] = loading;
  return event;
}

ojson navigated_event(const std::string& url, const std::string& title) {
  ojson event;
  event["type"] = "navigated";
  event["url"] = url;
  event["title"] = title;
  return event;
}

ojson signed_out_event() {
  ojson event;
  event["type"] = "signedOut";
  return event;
}

// A path stored under another session is ignored, not erased: one stored under generation 3 gives
// "/dashboard" when asked for generation 4. The caller must hold the panel lock, as
// `view_snapshot` does.
std::string panel_next_path(const PanelState& panel, std::uint64_t generation) {
  if (panel.pending_next && panel.pending_next->generation == generation)
    return panel.pending_next->path;
  return "/dashboard";
}

void view_emit(PlatformState& state, const ojson& event) {
  std::lock_guard lock(state.subscribers_lock);
  // Sending and pruning happen in one pass: a channel whose `send` returns false is dropped, and
  // the others still get the event and keep their order.
  std::erase_if(state.subscribers,
                [&](const ChannelPtr& channel) { return !channel->send(event); });
}

std::optional<ViewMode> view_apply(PanelState& panel) {
  if (!panel.view) return std::nullopt;
  // A panel in its own window is not moved, shown or hidden from here; the stored bounds and
  // visibility stay recorded without effect on it.
  if (panel.view->mode == ViewMode::window) return ViewMode::window;
  auto& handle = *panel.view->handle;
  if (panel.visible) {
    // The rectangle is set before showing, so the view does not first appear in its old place.
    // With no stored bounds it keeps the rectangle it has.
    if (panel.bounds) handle.set_bounds(panel.bounds->rect());
    handle.show();
  } else {
    handle.hide();
  }
  return ViewMode::embedded;
}

std::optional<ViewMode> view_update(PlatformState& state, std::optional<Bounds> bounds,
                                    Visibility visibility) {
  std::lock_guard lock(state.panel_lock);
  // Bounds and visibility are remembered even when no panel is open. An absent `bounds` or
  // `Visibility::keep` leaves the earlier value in force, and `view_apply` then uses the combined
  // result.
  if (bounds) state.panel.bounds = bounds;
  if (visibility != Visibility::keep) state.panel.visible = visibility == Visibility::show;
  return view_apply(state.panel);
}

std::optional<PanelSnapshot> view_snapshot(PlatformState& state) {
  std::lock_guard lock(state.panel_lock);
  const auto& view = state.panel.view;
  if (!view) return std::nullopt;
  return PanelSnapshot{view->mode, view->handle, view->base,
                       panel_next_path(state.panel, view->generation)};
}

std::optional<std::pair<ViewMode, std::shared_ptr<PanelWebview>>> view_handle(
    PlatformState& state, std::uint64_t view_id) {
  std::lock_guard lock(state.panel_lock);
  const auto& view = state.panel.view;
  // The id tells panels apart: a caller still holding the id of a closed panel gets nothing, not
  // the handle of its successor.
  if (!view || view->view_id != view_id) return std::nullopt;
  return std::pair{view->mode, view->handle};
}

asio::awaitable<void> view_host_call(std::function<void()> call) {
  // The host error is caught inside the job, where the call runs, so the awaiting coroutine sees
  // an `AppError`. Other exception types leave the job unconverted.
  auto job = [call = std::move(call)] {
    try {
      call();
    } catch (const PanelHostError& e) {
      throw AppError::other(std::string("Ternwick view: ") + e.what());
    }
  };
  auto running = run_blocking(std::move(job));
  co_await std::move(running);
}

asio::awaitable<void> view_navigate(std::shared_ptr<PanelWebview> handle, std::string url) {
  std::function<void()> call = [handle = std::move(handle), url = std::move(url)] {
    handle->navigate(url);
  };
  auto navigating = view_host_call(std::move(call));
  co_await std::move(navigating);
}

std::optional<PanelView> view_take(PanelState& panel) {
  if (!panel.view) return std::nullopt;
  auto taken = std::exchange(panel.view, std::nullopt);
  // The serial moves on with each removal, so a value read earlier no longer matches. Only what
  // describes the removed panel is reset: `bounds`, `visible`, `pending_next` and `embed_failed`
  // outlive it.
  panel.view_serial += 1;
  panel.current_url.reset();
  panel.title.clear();
  panel.loading = false;
  panel.handoff_at.reset();
  panel.handoff_deadline.reset();
  return taken;
}

void view_close(const PanelView& view) {
  // Both are posted to the host and their failures are the host's business.
  view.handle->clear_browsing_data();
  view.handle->close();
}

void view_account_changed(PlatformState& state, std::uint64_t generation, bool signed_in) {
  std::optional<PanelView> taken;
  {
    std::lock_guard lock(state.panel_lock);
    auto& panel = state.panel;
    // Runs before the check for an open panel, so a next page remembered under another session is
    // dropped even when nothing is open.
    if (panel.pending_next && panel.pending_next->generation != generation)
      panel.pending_next.reset();
    if (!panel.view) return;
    // With a panel of generation 7, a signed-in call for 7 keeps it; a signed-out call for 7 or a
    // signed-in call for 8 closes it.
    if (signed_in && panel.view->generation == generation) return;
    taken = view_take(panel);
  }
  view_close(*taken);
  view_emit(state, loading_event(false));
  view_emit(state, signed_out_event());
}

Url page_path_check(const std::string& path, const Url& base) {
  auto refuse = [] { return AppError::invalid("the page must be an absolute path on Ternwick"); };
  // A path starting with "//" names another host when resolved against a base, so it is refused
  // along with relative and empty paths.
  if (path.empty() || path[0] != '/' || path.starts_with("//")) throw refuse();
  if (!is_valid_utf8(path) || char_count(path) > kMaxPagePath) throw refuse();
  const bool clean = all_code_points(path, [](char32_t c) {
    return !is_control_char(c) && !is_unicode_white_space(c) && c != U'\\';
  });
  if (!clean) throw refuse();
  auto resolved = parse_url(path, base);
  // The last word is the resolved URL's origin, whatever the text looked like. The origin must
  // exist before it is compared, since two absent ones would count as equal.
  if (!resolved || !resolved->origin() || resolved->origin() != base.origin()) throw refuse();
  return *resolved;
}

}  // namespace pel
