/*
 * Turns page loads, title changes and a regular read of the view's URL into panel state and
 * events, and starts a new hand-off when a sign-in page appears. Finished loads and polled URLs
 * meet in view_page_loaded, which records the page in one locked step and decides on the hand-off
 * in a second. The host's handlers only post to the events strand. Work carries the id of its
 * view, so that load, title and page updates for a replaced view are dropped. Shared state is
 * touched under panel_lock, and events are emitted after it is released.
 */
#include "panel/page_tracking.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "panel/handoff.h"
#include "util/runtime.h"
#include "util/settle.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr std::size_t kMaxTitle = 300;
constexpr std::size_t kMaxRemembered = 2048;

// The path (and query) of a page under "/dashboard" or "/admin" on the panel's origin, when it
// may be remembered as the next page.
std::optional<std::string> next_page_candidate(const Url& url, const Url& base) {
  if (!url.origin() || url.origin() != base.origin()) return std::nullopt;
  bool under = false;
  for (std::string_view prefix : {"/dashboard", "/admin"}) {
    if (url.path == prefix || url.path.starts_with(std::string(prefix) + "/")) under = true;
  }
  if (!under) return std::nullopt;
  std::string candidate = url.path;
  // The query is kept and the fragment left out: "/dashboard/list?page=2#top" is remembered as
  // "/dashboard/list?page=2". The length check below covers both parts together.
  if (url.query) candidate += "?" + *url.query;
  if (char_count(candidate) > kMaxRemembered) return std::nullopt;
  const bool clean =
      all_code_points(candidate, [](char32_t c) { return !is_control_char(c) && c != U'\\'; });
  if (!clean) return std::nullopt;
  return candidate;
}

// Runs detached, so settle holds each failure instead of letting it escape. The handle is looked
// up only after the code has arrived, because the panel may have been closed during the wait; a
// failed navigation is ignored.
asio::awaitable<void> rehandoff_task(std::shared_ptr<ApiClient> api,
                                     std::shared_ptr<PlatformState> state, std::uint64_t view_id,
                                     Url base, std::string next) {
  auto handoff = web_handoff(api, state->timings.handoff_limit);
  auto answer = co_await settle(std::move(handoff));
  if (!answer.failed()) {
    const std::string code = answer.take();
    if (auto open = view_handle(*state, view_id)) {
      auto navigation = view_navigate(open->second, handoff_url(base, code, next).serialize());
      co_await settle(std::move(navigation));
    }
    co_return;
  }
  {
    std::lock_guard lock(state->panel_lock);
    // With the deadline gone, the next sign-in page is judged afresh instead of being taken for
    // part of this hand-off.
    state->panel.handoff_deadline.reset();
  }
  view_emit(*state, signed_out_event());
}

// Whether a sign-in page may start an automatic hand-off now; when it may, the hand-off's
// deadline is set and its next page answered.
enum class SignInOutcome { ignore, signedOut, handoff };

}  // namespace

void view_page_loaded(const std::shared_ptr<PlatformState>& state,
                      const std::shared_ptr<ApiClient>& api, std::uint64_t view_id,
                      const std::string& text, bool after_load) {
  auto parsed = parse_url(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  const Url url = tracked_url(std::move(*parsed));
  const std::string url_text = url.serialize();
  bool changed = false;
  bool sign_in = false;
  std::string title;
  {
    std::lock_guard lock(state->panel_lock);
    auto& panel = state->panel;
    // A load that finishes before platform_view_show has stored the view ends here. The poll can
    // still report that page later, as current_url is empty until then.
    if (!panel.view || panel.view->view_id != view_id) return;
    changed = !panel.current_url || panel.current_url->serialize() != url_text;
    // A poll that finds the same URL has nothing to add, but a finished load goes on: a reloaded
    // sign-in page must be judged again although its URL did not change.
    if (!changed && !after_load) return;
    if (auto candidate = next_page_candidate(url, panel.view->base))
      panel.pending_next = PendingNext{panel.view->generation, std::move(*candidate)};
    sign_in = is_sign_in_page(url, panel.view->base);
    // Reaching any other page ends the hand-off in flight, so a later sign-in page is not ignored
    // on its account.
    if (!sign_in) panel.handoff_deadline.reset();
    panel.current_url = url;
    title = panel.title;
  }
  if (changed) view_emit(*state, navigated_event(url_text, title));
  if (!sign_in) return;

  const auto now = state->now();
  auto outcome = SignInOutcome::ignore;
  Url base;
  std::string next;
  {
    std::lock_guard lock(state->panel_lock);
    auto& panel = state->panel;
    // The lock was released to emit the event, so the view may have been closed or replaced since
    // the first check.
    if (!panel.view || panel.view->view_id != view_id) return;
    // A hand-off is still under way; its sign-in page neither starts a second one nor reports a
    // sign-out.
    if (panel.handoff_deadline && now < *panel.handoff_deadline) return;
    // The panel lock is taken before the account lock, never the other way round.
    const bool signed_in = account_user(*api).has_value();
    // The throttle comes last because it writes handoff_at when it accepts: a signed-out account
    // or a changed session must not use up the slot.
    if (!signed_in || api->session_generation() != panel.view->generation ||
        !handoff_throttle(panel.handoff_at, now, state->timings.handoff_throttle)) {
      outcome = SignInOutcome::signedOut;
    } else {
      outcome = SignInOutcome::handoff;
      // Set in the same locked step as the decision, so the next sign-in page already sees this
      // hand-off.
      panel.handoff_deadline = now + state->timings.handoff_in_flight;
      next = panel_next_path(panel, panel.view->generation);
      base = panel.view->base;
    }
  }
  if (outcome == SignInOutcome::signedOut) {
    view_emit(*state, signed_out_event());
  } else if (outcome == SignInOutcome::handoff) {
    spawn_detached(rehandoff_task(api, state, view_id, std::move(base), std::move(next)));
  }
}

void view_load_event(std::shared_ptr<PlatformState> state, std::shared_ptr<ApiClient> api,
                     std::uint64_t view_id, PanelLoadEvent event, std::string url) {
  // Copied out first, because the lambda below moves the state pointer away before the post needs
  // the strand.
  auto strand = state->events;
  auto work = [state = std::move(state), api = std::move(api), view_id, event,
               url = std::move(url)] {
    const bool loading = event == PanelLoadEvent::started;
    {
      std::lock_guard lock(state->panel_lock);
      // Compared with view_serial, not with the stored view: the serial is raised before the view
      // is made, so loads during opening already count.
      if (state->panel.view_serial != view_id) return;
      state->panel.loading = loading;
    }
    view_emit(*state, loading_event(loading));
    if (event == PanelLoadEvent::finished) view_page_loaded(state, api, view_id, url, true);
  };
  asio::post(strand, std::move(work));
}

void view_title_changed(std::shared_ptr<PlatformState> state, std::uint64_t view_id,
                        std::string title) {
  auto strand = state->events;
  auto work = [state = std::move(state), view_id, title = std::move(title)] {
    std::optional<ojson> event;
    {
      std::lock_guard lock(state->panel_lock);
      auto& panel = state->panel;
      if (panel.view_serial != view_id) return;
      panel.title = std::string(first_chars(title, kMaxTitle));
      // A title that arrives before any page is known is stored without an event; view_page_loaded
      // sends it along with the page.
      if (panel.current_url) event = navigated_event(panel.current_url->serialize(), panel.title);
    }
    if (event) view_emit(*state, *event);
  };
  asio::post(strand, std::move(work));
}

asio::awaitable<void> view_watch_task(std::shared_ptr<ApiClient> api,
                                      std::shared_ptr<PlatformState> state, std::uint64_t view_id) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  while (true) {
    timer.expires_after(state->timings.poll_interval);
    co_await timer.async_wait(asio::use_awaitable);
    const bool signed_in = account_user(*api).has_value();
    // Runs before the handle lookup, so that if the account change closes the view, the loop ends
    // in this same round.
    view_account_changed(*state, api->session_generation(), signed_in);
    auto open = view_handle(*state, view_id);
    if (!open) co_return;
    // current_url waits for the main thread, which is why it runs on the blocking pool and under
    // no lock.
    auto read = [handle = open->second] { return handle->current_url(); };
    auto reading = run_blocking(std::move(read));
    auto url = co_await settle(std::move(reading));
    // One failed read skips the round; only a missing view ends the watch.
    if (url.failed()) continue;
    view_page_loaded(state, api, view_id, url.take(), false);
  }
}

}  // namespace pel
