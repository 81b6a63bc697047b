// The panel's commands: show (opening a panel signed in through a hand-off), bounds, hide,
// reload, back, navigate and the event subscription.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "api/api_client.h"
#include "lib/dispatcher.h"
#include "panel/panel_state.h"

namespace pel {

// {"mode": "embedded"} or {"mode": "window"}.
asio::awaitable<ojson> platform_view_show(std::shared_ptr<Host> host,
                                          std::shared_ptr<ApiClient> api,
                                          std::shared_ptr<PlatformState> state, Bounds bounds);

// Tells the panel that the account changed (sign-in, sign-out, server change); nothing before
// the panel's state and the service client are registered.
void panel_account_changed(App& app);

void register_panel_commands(CommandRegistry& registry);

}  // namespace pel
