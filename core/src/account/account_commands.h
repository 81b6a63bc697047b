// The account as the interface sees it: who is signed in, to which server, from which device;
// the server change (only while signed out) and sign-out.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "lib/dispatcher.h"

namespace pel {

struct AccountView {
  bool signed_in = false;
  std::optional<AccountUser> user;
  std::string server;  // the service address in force, without a trailing "/"
  std::string device_id;
  std::string device_name;

  // signedIn, user, server, deviceId, deviceName.
  ojson to_json() const;
};

AccountView account_view(const ApiClient& client);

// Blank `url` selects the built-in default; refused while a user is signed in.
asio::awaitable<AccountView> account_set_server(App& app, ApiClient& client, std::string url);

// Asks the service to end the session (within the client's sign-out limit, the answer only
// decides whether a credential-store failure is reported), then signs out locally whatever it
// answered, holding the lock that other processes on the data folder take to change the stored
// session.
asio::awaitable<AccountView> account_logout(App& app, std::shared_ptr<ApiClient> client);

// account_state, account_set_server, account_logout.
void register_account_commands(CommandRegistry& registry);

}  // namespace pel
