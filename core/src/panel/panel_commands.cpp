/*
 * Carries out the page's commands for the panel: show, place, hide, go back, reload, navigate,
 * open in the browser and subscribe to events. Showing reuses an open view; otherwise one opener
 * at a time fetches a sign-in code, makes the view on the blocking pool, stores it in the shared
 * state and starts the watcher. Back, reload and navigate take a snapshot of the open panel and
 * act on its handle with no lock held, because those host calls wait for the main thread. Failures
 * reach the caller as exceptions.
 */
#include "panel/panel_commands.h"

#include "panel/handoff.h"
#include "panel/navigation.h"
#include "panel/page_tracking.h"
#include "panel/view_open.h"
#include "platform/external_opener.h"
#include "util/runtime.h"
#include "util/settle.h"

namespace pel {

namespace {

ojson mode_answer(ViewMode mode) {
  ojson answer;
  answer["mode"] = view_mode_name(mode);
  return answer;
}

// Throws instead of opening a panel, so back, reload and navigate need an earlier successful show.
PanelSnapshot open_panel(PlatformState& state) {
  auto snapshot = view_snapshot(state);
  if (!snapshot) throw AppError::other("the Ternwick view is not open");
  return std::move(*snapshot);
}

void refuse_dev_server(const Url& base) {
  // Origins are compared, so a different path on the dev server makes no difference.
  auto dev = parse_url(kInterfaceDevServer);
  if (dev && base.origin() && base.origin() == dev->origin())
    throw AppError::invalid("the platform server cannot be the app's own dev server");
}

asio::awaitable<ojson> show_command(Invocation& call) {
  auto bounds = call.get<Bounds>("bounds");
  auto showing = platform_view_show(call.app().shared_host(), call.state<ApiClient>(),
                                    call.state<PlatformState>(), bounds);
  co_return co_await std::move(showing);
}

asio::awaitable<ojson> set_bounds_command(Invocation& call) {
  auto bounds = call.get<Bounds>("bounds");
  // Checked before view_update, so that refused bounds never reach the panel state.
  bounds_check(bounds);
  view_update(*call.state<PlatformState>(), bounds, Visibility::keep);
  co_return nullptr;
}

asio::awaitable<ojson> hide_command(Invocation& call) {
  view_update(*call.state<PlatformState>(), std::nullopt, Visibility::hide);
  co_return nullptr;
}

asio::awaitable<ojson> back_command(Invocation& call) {
  auto panel = open_panel(*call.state<PlatformState>());
  // The script only asks the page's own history to go back; with no earlier entry it does nothing
  // and the command still succeeds.
  std::function<void()> back = [handle = panel.handle] { handle->run_script("history.back()"); };
  auto going = view_host_call(std::move(back));
  co_await std::move(going);
  co_return nullptr;
}

asio::awaitable<ojson> reload_command(Invocation& call) {
  auto state = call.state<PlatformState>();
  auto panel = open_panel(*state);
  bool on_handoff_page = false;
  {
    // Only the answer is taken out of the lock; the navigation or reload below waits for the main
    // thread and must not run under it.
    std::lock_guard lock(state->panel_lock);
    on_handoff_page = state->panel.current_url && state->panel.current_url->path == kHandoffPath;
  }
  // The hand-off page's code is used up: its reload shows the page it led to.
  if (on_handoff_page) {
    auto navigation =
        view_navigate(panel.handle, page_path_check(panel.next_path, panel.base).serialize());
    co_await std::move(navigation);
    co_return nullptr;
  }
  std::function<void()> reload = [handle = panel.handle] { handle->reload(); };
  auto reloading = view_host_call(std::move(reload));
  co_await std::move(reloading);
  co_return nullptr;
}

asio::awaitable<ojson> navigate_command(Invocation& call) {
  auto path = call.get<std::string>("path");
  auto panel = open_panel(*call.state<PlatformState>());
  auto navigation = view_navigate(panel.handle, page_path_check(path, panel.base).serialize());
  co_await std::move(navigation);
  co_return nullptr;
}

// The page to show in the browser for the open panel: its own page, or for the used-up
// hand-off page the page that followed it.
asio::awaitable<Url> panel_page(PlatformState& state, const PanelSnapshot& panel) {
  std::optional<Url> remembered;
  {
    std::lock_guard lock(state.panel_lock);
    // Copied before the live read as a fallback for when the host cannot give the URL or its text
    // does not parse.
    remembered = state.panel.current_url;
  }
  // The view is asked first because current_url in the state may lag behind by up to a poll. Only
  // host errors become an empty result; anything else passes on to the caller.
  auto read = [handle = panel.handle]() -> std::optional<Url> {
    try {
      return parse_url(handle->current_url());
    } catch (const PanelHostError&) {
      return std::nullopt;
    }
  };
  auto reading = run_blocking(std::move(read));
  auto current = co_await std::move(reading);
  if (!current) current = std::move(remembered);
  // A page without an origin is refused before the comparison, since two missing origins would
  // count as equal.
  if (!current || !current->origin() || current->origin() != panel.base.origin())
    throw AppError::invalid("the current page is not on Ternwick");
  if (current->path == kHandoffPath)
    co_return page_path_check(next_page_path(panel.next_path), panel.base);
  co_return *current;
}

asio::awaitable<ojson> open_external_command(Invocation& call) {
  auto state = call.state<PlatformState>();
  auto api = call.state<ApiClient>();
  std::optional<Url> url;
  if (auto panel = view_snapshot(*state)) {
    auto finding = panel_page(*state, *panel);
    url = co_await std::move(finding);
  } else {
    std::string next;
    {
      std::lock_guard lock(state->panel_lock);
      // With no panel open, the page remembered for the current session is used; one that
      // next_path_allowed refuses becomes "/dashboard".
      next = panel_next_path(state->panel, api->session_generation());
    }
    auto base = parse_url(api_base_url(*api));
    if (!base) throw AppError::other("the service address is not a URL");
    url = page_path_check(next_page_path(next), *base);
  }
  // Calls the opener directly, outside the rate limit on links from the page, and is awaited so
  // that a failure reaches the caller.
  auto open = [text = url->serialize()] { platform::open_in_browser(text); };
  co_await run_blocking(std::move(open));
  co_return nullptr;
}

asio::awaitable<ojson> subscribe_command(Invocation& call) {
  auto channel = call.channel("onEvent");
  auto state = call.state<PlatformState>();
  bool loading = false;
  std::optional<ojson> page;
  {
    std::lock_guard lock(state->panel_lock);
    loading = state->panel.loading;
    if (state->panel.current_url)
      page = navigated_event(state->panel.current_url->serialize(), state->panel.title);
  }
  // A new subscriber first gets the present state, so it need not wait for the next change. A
  // channel that cannot take it is never added to the list.
  if (!channel->send(loading_event(loading)) || (page && !channel->send(*page)))
    throw AppError::other("the page has gone");
  std::lock_guard lock(state->subscribers_lock);
  // Subscribers stand in order of arrival, so a full list loses its oldest one to make room.
  auto& subscribers = state->subscribers;
  while (subscribers.size() >= kMaxSubscribers) subscribers.erase(subscribers.begin());
  subscribers.push_back(std::move(channel));
  co_return nullptr;
}

}  // namespace

// Opens the panel or shows the one already open. The account check runs first so that a view from
// an ended session is not simply shown again. The answer names the mode of the view in use.
asio::awaitable<ojson> platform_view_show(std::shared_ptr<Host> host,
                                          std::shared_ptr<ApiClient> api,
                                          std::shared_ptr<PlatformState> state, Bounds bounds) {
  bounds_check(bounds);
  view_account_changed(*state, api->session_generation(), account_user(*api).has_value());
  if (auto mode = view_update(*state, bounds, Visibility::show)) co_return mode_answer(*mode);
  if (!account_user(*api)) throw AppError::not_signed_in();

  // Held until the coroutine ends, so a second show waits here and then finds the finished view
  // instead of making another.
  auto opening = co_await state->open_lock.lock();
  // Another show may have made the panel while this one waited.
  if (auto mode = view_update(*state, std::nullopt, Visibility::keep)) co_return mode_answer(*mode);
  auto base = parse_url(api_base_url(*api));
  if (!base) throw AppError::other("the service address is not a URL");
  refuse_dev_server(*base);

  // Taken before the waits and compared after them: a sign-out followed by a new sign-in would
  // leave a user present, and only the generation shows the change.
  const auto generation = api->session_generation();
  std::string next;
  {
    std::lock_guard lock(state->panel_lock);
    // Emptying the slot makes the throttle accept and record this opening as the latest hand-off.
    // A sign-in page that appears within the throttle time then reports a sign-out instead of
    // starting another hand-off.
    state->panel.handoff_at.reset();
    handoff_throttle(state->panel.handoff_at, state->now(), state->timings.handoff_throttle);
    next = panel_next_path(state->panel, generation);
  }
  view_emit(*state, loading_event(true));

  auto handoff = web_handoff(api, state->timings.handoff_limit);
  auto code = co_await settle(std::move(handoff));
  std::optional<Url> page;
  std::optional<AppError> refusal;
  if (!code.failed()) {
    page = handoff_url(*base, code.take(), next);
  } else {
    // Without a code the panel opens the page itself and the service may ask to sign in.
    try {
      page = page_path_check(next, *base);
    } catch (const AppError& e) {
      // Kept rather than thrown on, so that the loading event is taken back first.
      refusal = e;
    }
  }
  if (refusal || !account_user(*api) || api->session_generation() != generation) {
    view_emit(*state, loading_event(false));
    if (refusal) throw *refusal;
    throw AppError::not_signed_in();
  }

  std::uint64_t view_id = 0;
  Bounds use_bounds = bounds;
  bool embed_failed = false;
  {
    std::lock_guard lock(state->panel_lock);
    auto& panel = state->panel;
    // Cleared so that the new view's first page counts as a change even when its URL equals the
    // old one.
    panel.current_url.reset();
    panel.title.clear();
    // Raised before the view exists: its handlers carry this id, and events still queued for an
    // earlier view stop matching.
    view_id = ++panel.view_serial;
    // Bounds in the shared state win over the call's own, which were given before the wait for the
    // code.
    if (panel.bounds) use_bounds = *panel.bounds;
  }
  {
    std::lock_guard lock(state->panel_lock);
    embed_failed = state->panel.embed_failed;
  }

  auto job = [host, state, api, base = *base, view_id, use_bounds, url = page->serialize(),
              embed_failed] {
    return view_open_job(*host, state, api, base, view_id, use_bounds, url, !embed_failed);
  };
  auto running = run_blocking(std::move(job));
  auto opened = co_await settle(std::move(running));
  if (opened.failed()) {
    // Subscribers were told that loading had begun, so this must be undone before the error
    // leaves.
    view_emit(*state, loading_event(false));
    std::rethrow_exception(opened.failure());
  }
  auto made = opened.take();
  const ViewMode mode = made.first;
  {
    std::lock_guard lock(state->panel_lock);
    // The base and generation are those the opening started with; page tracking compares later
    // pages and sessions against them. Storing and applying share one locked step, so no other
    // update falls between.
    state->panel.view = PanelView{mode, std::move(made.second), *base, view_id, generation};
    view_apply(state->panel);
  }
  // A sign-out while the view was made closes it at once.
  view_account_changed(*state, api->session_generation(), account_user(*api).has_value());
  // Comes after the view is stored, because the watcher ends as soon as it finds no view with this
  // id.
  spawn_detached(view_watch_task(api, state, view_id));
  co_return mode_answer(mode);
}

// Does nothing when either state is not registered, so it may be called in an app without a panel.
void panel_account_changed(App& app) {
  auto state = app.states().try_get<PlatformState>();
  auto api = app.states().try_get<ApiClient>();
  if (!state || !api) return;
  view_account_changed(*state, api->session_generation(), account_user(*api).has_value());
}

// The names declared here must match those the bodies read ("bounds", "path", "onEvent"); reading
// an undeclared argument fails the call.
void register_panel_commands(CommandRegistry& registry) {
  registry.add(task_command("platform_view_show",
                            takes(arg<Bounds>("bounds", "Bounds")).answers("PanelShown"),
                            show_command));
  registry.add(task_command("platform_view_set_bounds", takes(arg<Bounds>("bounds", "Bounds")),
                            set_bounds_command));
  registry.add(task_command("platform_view_hide", {}, hide_command));
  registry.add(task_command("platform_view_reload", {}, reload_command));
  registry.add(task_command("platform_view_back", {}, back_command));
  registry.add(
      task_command("platform_view_navigate", takes(arg<std::string>("path")), navigate_command));
  registry.add(task_command("platform_view_subscribe",
                            takes(channel_arg("onEvent")).sends("PanelEvent"), subscribe_command));
  registry.add(task_command("platform_view_open_external", {}, open_external_command));
}

}  // namespace pel
