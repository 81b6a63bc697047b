// The signed-in session's tokens: a short-lived access token sent with every authorised request
// and a refresh token (kept across restarts in the credential store) that buys a new pair. One
// refresh runs at a time; a refresh the service refuses signs the local session out.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "fs/file_lock.h"
#include "util/cancel_flag.h"
#include "util/json_write.h"
#include "util/secret_bytes.h"

namespace pel {

// An access token counts as stale this long before its expiry.
inline constexpr std::int64_t kAccessTokenMarginMs = 30'000;

// The service's token answer (sign-in and refresh).
struct TokenPair {
  SecretText access_token;
  SecretText refresh_token;
  std::optional<std::string> access_expires_at;  // RFC 3339
  std::optional<std::string> session_id;

  // An object (unknown keys ignored, null as absent) or an array of the four fields in order.
  static TokenPair from_json(const JsonValue& value);
};

// The credential-store entry of the refresh token: "account-refresh:{host}", with ":{port}"
// when the service address names a port other than its scheme's default.
std::string refresh_entry_name(const ApiClient& client);

// What the refresh-token entry holds. Every process on the data folder shares the one entry, and
// another one may have signed a different user in since this one read account.json; the entry
// names the user whose session the token carries, so that no process spends another's.
struct StoredRefreshToken {
  // Absent for a bare token, as stored before the user was recorded: it belongs to the user
  // account.json names.
  std::optional<std::string> user_id;
  SecretText token;
};
// {"userId": …, "refreshToken": …}; without a user, the bare token.
SecretText refresh_entry_value(const std::optional<std::string>& user_id, const SecretText& token);
// The entry's value as written by refresh_entry_value; any other text is a bare token.
StoredRefreshToken refresh_entry_parse(const SecretText& value);

// A copy of the cached access token when there is one, it is not `rejected`, and it is not
// stale (unknown expiry, or now < expiry - 30 s).
std::optional<SecretText> api_fresh_token(ApiClient& client, const SecretText* rejected);

// A fresh access token, refreshing when needed; notSignedIn when nobody is signed in.
asio::awaitable<SecretText> api_access_token(ApiClient& client, CancelFlag cancel = {});

// The authorised request: the bearer token, and on a 401 one refresh and one retry; a second
// 401 fails with unauthorized. Any other status is answered as it is. `cancel` stops the
// requests and the refresh (they fail with cancelled).
asio::awaitable<ApiResponse> api_call(ApiClient& client, std::string method, std::string path,
                                      std::optional<ojson> body = std::nullopt,
                                      CancelFlag cancel = {},
                                      std::uint64_t size_limit = kServiceAnswerLimit);
// The same for a request of the caller's making (its method, path, body, limit, cancel flag and
// stream); its bearer token is the call's own.
asio::awaitable<ApiResponse> api_call_request(ApiClient& client, ApiRequest request);

// api_call on a client the call shares: for a call that may outlive its caller (a time limit
// that leaves it to end by itself).
asio::awaitable<ApiResponse> api_call_shared(std::shared_ptr<ApiClient> client, std::string method,
                                             std::string path, CancelFlag cancel);

// Keeps every other process on this data folder (a second window, the tools) from changing the
// stored session until the answer goes: the lock file beside account.json, which a refresh holds
// from reading the token it spends until the new one is stored, a sign-in while it stores its
// session and a sign-out while it removes one. A holder that outlasts the client's wait (a
// stopped process) only delays the caller, which then goes on with the file opened but not
// locked; without a data folder, or when the file cannot be used, it goes on with none.
// `changing` names the caller in the log ("a refresh"). `cancel` ends the wait with cancelled.
asio::awaitable<std::unique_ptr<FileLock>> lock_stored_session(ApiClient& client,
                                                               std::string changing,
                                                               CancelFlag cancel = {});

// A new access token, under the refresh lock. When another call replaced `rejected` (or the
// cached token is fresh) while this one waited, that token is answered without a request.
// Other processes of the user (a second window) refresh the same session: the refresh holds
// lock_stored_session's lock until the new token is stored, and spends the stored token,
// which may be newer than its own, but only a token of the user this process shows. When the
// store holds another user's session (signed in by another process), before the request or
// when the answer is to be stored, this process signs its own out, leaving that session alone
// (its new token is never stored over it), and fails with notSignedIn. When the service refuses
// (400, 401, 403) a token other than the one the store now holds, the stored one is tried once;
// a refusal while another process still holds the lock (it outlasted the wait, and may have
// spent the same token) fails with serviceUnavailable and keeps the session; the refusal of the
// stored token that no process is spending clears the session and fails with unauthorized.
// Other failures keep it.
asio::awaitable<SecretText> api_refresh(ApiClient& client, std::optional<SecretText> rejected,
                                        CancelFlag cancel = {});

// Waits, at most `limit`, until no refresh is between sending the refresh token and storing
// the one that replaces it. The service rotates the token when it answers, so a process that
// ended in between would start next time with a token the service no longer takes; the program
// and the tools call this before they end. The default limit is a request's own. True when none
// is left in flight.
bool api_wait_for_refreshes(std::chrono::milliseconds limit = ApiClientOptions{}.request_timeout);

// The token answer, wrapped as {"tokenPair": …} or bare; other "unexpected token response
// from the server" when it is neither, other "the server returned an empty token" when a token
// is empty.
TokenPair token_pair_parse(std::string_view bytes);

struct SavedSession {
  SecretText access_token;
  bool stored = false;  // false: the credential store refused the refresh token
};

// Stores the refresh token as `user_id`'s (by default the signed-in user's; a refused write
// deletes the entry, so no older token stays behind) and puts the pair in the cache. Never
// fails.
asio::awaitable<SavedSession> auth_save(ApiClient& client, const TokenPair& pair,
                                        std::optional<std::string> user_id = std::nullopt);

// Signs the local session out: tokens dropped and the generation raised (always), the
// refresh-token entry deleted, user and session id removed from account.json. What another
// process stored for a different user (its entry, its user in account.json) is left as it is.
// Answers the file write's failure, else the credential store's.
asio::awaitable<void> auth_clear(ApiClient& client);

}  // namespace pel
