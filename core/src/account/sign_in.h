// Signing in through the system browser: an authorization-code request with PKCE (S256), the
// browser sent back to a one-shot listener on 127.0.0.1, the code exchanged for the session's
// tokens, the user asked for, and the new session stored.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "account/account_commands.h"
#include "account/account_state.h"
#include "lib/channel.h"
#include "util/secret_bytes.h"

namespace pel {

// 32 random bytes as 43 characters of unpadded base64url; the bytes are wiped.
SecretText pkce_random();
// Unpadded base64url of the SHA-256 of the verifier's text.
std::string pkce_challenge(const SecretText& verifier);

// The service's authorize page with the request's query, keys in their fixed order.
std::string authorize_url(const ApiClient& client, const std::string& redirect_uri,
                          const std::string& challenge, const SecretText& state);

// Cancels the sign-in that waits for the browser, if any.
void account_login_abort(AccountState& state);

// Progress goes to `on_event`: "browserOpened" (with the URL) once the browser took the page,
// or "browserFailed" (with the URL and the error record) when it did not, after which the sign-in
// waits all the same for the page opened by hand; "waiting"; "exchanging". A page that opened
// and whose browser then ended in failure is told as "browserFailed" while the sign-in waits.
asio::awaitable<AccountView> account_login(App& app, std::shared_ptr<ApiClient> client,
                                           std::shared_ptr<AccountState> state,
                                           ChannelPtr on_event);

// Opens the waiting sign-in's authorize page once more; its news ("browserOpened", a later
// "browserFailed") goes to the sign-in's channel, a handler that refuses the link at once is this
// command's failure.
asio::awaitable<void> account_login_reopen(AccountState& state);

// account_login, account_login_cancel, account_login_reopen.
void register_sign_in_commands(CommandRegistry& registry);

}  // namespace pel
