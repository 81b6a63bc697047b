// Following what the panel shows: page loads and titles from the host, a poll of the view's URL,
// the next page remembered for a later hand-off, and a fresh hand-off when the service shows its
// sign-in page to a program that is still signed in.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "panel/panel_state.h"

namespace pel {

// Polls the panel's URL and its sign-in until the panel is closed or replaced.
asio::awaitable<void> view_watch_task(std::shared_ptr<ApiClient> api,
                                      std::shared_ptr<PlatformState> state, std::uint64_t view_id);

// The host's page-load and title handlers; they run the work on the async runtime.
void view_load_event(std::shared_ptr<PlatformState> state, std::shared_ptr<ApiClient> api,
                     std::uint64_t view_id, PanelLoadEvent event, std::string url);
void view_title_changed(std::shared_ptr<PlatformState> state, std::uint64_t view_id,
                        std::string title);

// The panel shows `url` (after a load, or as the poll found it).
void view_page_loaded(const std::shared_ptr<PlatformState>& state,
                      const std::shared_ptr<ApiClient>& api, std::uint64_t view_id,
                      const std::string& url, bool after_load);

}  // namespace pel
