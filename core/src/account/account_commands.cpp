#include "account/account_commands.h"

#include <utility>

#include "api/device.h"
#include "api/server_url.h"
#include "api/tokens.h"
#include "lib/account_changes.h"
#include "util/runtime.h"
#include "util/text_checks.h"
#include "util/within_limit.h"

namespace pel {

namespace {

// Whether the service confirmed the end of the session within the limit. The limit also covers
// a wait for the refresh lock; when it passes, the request is stopped and left to end by itself.
asio::awaitable<bool> service_confirms_logout(std::shared_ptr<ApiClient> client) {
  CancelFlag cancel;
  const auto limit = client->logout_limit();
  auto request = api_call_shared(std::move(client), "POST", "/api/auth/logout", cancel);
  auto limited = within_limit(std::move(request), cancel, limit);
  auto outcome = co_await std::move(limited);
  if (!outcome || outcome->failed()) co_return false;
  const auto response = outcome->take();
  co_return response.status >= 200 && response.status <= 299;
}

ojson account_state(Invocation& call) {
  return account_view(*call.state<ApiClient>()).to_json();
}

asio::awaitable<ojson> account_set_server_command(Invocation& call) {
  auto url = call.get<std::string>("url");
  auto client = call.state<ApiClient>();
  auto changing = account_set_server(call.app(), *client, std::move(url));
  auto view = co_await std::move(changing);
  co_return view.to_json();
}

asio::awaitable<ojson> account_logout_command(Invocation& call) {
  auto leaving = account_logout(call.app(), call.state<ApiClient>());
  auto view = co_await std::move(leaving);
  co_return view.to_json();
}

}  // namespace

ojson AccountView::to_json() const {
  ojson out;
  out["signedIn"] = signed_in;
  out["user"] = user ? user->to_json() : ojson(nullptr);
  out["server"] = server;
  out["deviceId"] = device_id;
  out["deviceName"] = device_name;
  return out;
}

AccountView account_view(const ApiClient& client) {
  AccountView view;
  view.user = account_user(client);
  view.signed_in = view.user.has_value();
  view.server = server_trim(api_base_url(client));
  view.device_id = api_device_id(client);
  view.device_name = device_name();
  return view;
}

asio::awaitable<AccountView> account_set_server(App& app, ApiClient& client, std::string url) {
  const std::string trimmed = trim_white_space(url);
  std::optional<std::string> server;
  if (!trimmed.empty()) server = server_trim(server_url_validate(trimmed));
  // The signed-in test and the write under one hold of the account lock: no sign-in can come
  // between them.
  auto change = [&client, server] {
    client.with_account([&](AccountFile& account, const auto& path) {
      if (account.user) throw AppError::other("sign out before changing the server");
      account.server = server;
      account.version = 1;
      if (path) account_file_write(*path, account);
    });
  };
  co_await run_blocking(std::move(change));
  announce_account_change(app.states(), AccountChange::server);
  co_return account_view(client);
}

asio::awaitable<AccountView> account_logout(App& app, std::shared_ptr<ApiClient> client) {
  bool confirmed = false;
  if (account_user(*client)) confirmed = co_await service_confirms_logout(client);
  std::optional<AppError> failure;
  {
    // No refresh, here or in another window, may store a new token while this session is taken
    // apart: the entry would outlive the sign-out.
    auto guard = co_await client->refresh_lock().lock();
    const auto other_processes = co_await lock_stored_session(*client, "a sign-out");
    try {
      co_await auth_clear(*client);
    } catch (const AppError& e) {
      // A leftover entry matters little once the service has ended the session.
      if (!(confirmed && e.kind() == "keyring")) failure = e;
    }
  }
  announce_account_change(app.states(), AccountChange::session);
  if (failure) throw *failure;
  co_return account_view(*client);
}

void register_account_commands(CommandRegistry& registry) {
  registry.add(at_once_command("account_state", answers("AccountView"), account_state));
  registry.add(task_command("account_set_server",
                            takes(arg<std::string>("url")).answers("AccountView"),
                            account_set_server_command));
  registry.add(task_command("account_logout", answers("AccountView"), account_logout_command));
}

}  // namespace pel
