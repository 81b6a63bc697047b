// The service client: the one object through which every request reaches the service. It holds
// the account record (account.json) under its lock, the HTTP transport and the credential
// store, and maps the service's answers and the transport's failures to error kinds.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "api/account_file.h"
#include "api/http_transport.h"
#include "platform/secret_store.h"
#include "util/app_error.h"
#include "util/async_mutex.h"
#include "util/cancel_flag.h"
#include "util/json_read.h"
#include "util/secret_bytes.h"

namespace pel {

// The answer size limit of service requests, checked while the answer arrives: the service
// answers with small JSON records, and a larger answer is refused before it costs memory.
inline constexpr std::uint64_t kServiceAnswerLimit = 4 * 1024 * 1024;
// Item pages and item writes carry ciphertexts; one synced known_hosts file alone may reach
// about 12 MiB on the wire.
inline constexpr std::uint64_t kItemAnswerLimit = 64 * 1024 * 1024;

struct ApiRequest {
  std::string method = "GET";
  // A path on the service, which may carry a query: "/api/auth/me".
  std::string path;
  std::optional<std::string> body;  // JSON bytes
  std::optional<std::string> bearer_token;
  std::uint64_t size_limit = kServiceAnswerLimit;
  // Off only for the update probe, which must not tell the service which device asks.
  bool device_header = true;
  // Setting it stops the request at once (time limits of the callers); it fails with cancelled.
  CancelFlag cancel;
  // When set, the answer's body goes to its callbacks instead (the response's body stays empty),
  // and `size_limit` bounds the bytes that pass through them.
  std::shared_ptr<HttpStream> stream;
};

struct ApiResponse {
  std::uint16_t status = 0;
  std::string body;
  // The size limit the body was read under; its readers bound the memory of its parsed value
  // by it (`service_answer_memory_limit`).
  std::uint64_t size_limit = kServiceAnswerLimit;
};

// What the parsed value of a service answer read under `size_limit` may take in memory. The
// service's records are mostly text, whose value costs about its size; an answer made of tiny
// values would cost tens of times its size and is refused at this point instead.
constexpr std::size_t service_answer_memory_limit(std::uint64_t size_limit) {
  return static_cast<std::size_t>(2 * size_limit);
}

// The tokens of the signed-in session, in memory only; the refresh token also lives in the
// credential store. Guarded by the client's token lock, which is never held across a wait.
struct TokenCache {
  std::optional<std::int64_t> access_expires_at;  // ms since 1970; absent when unknown
  std::optional<SecretText> access_token;
  std::optional<SecretText> refresh_token;
  // Set by a sign-in until the device registration after it has settled.
  bool fresh_sign_in = false;
};

// Time limits and the clock; tests shorten and replace them.
struct ApiClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  // The whole of sign-out's request to the service, its refresh and retry included.
  std::chrono::milliseconds logout_limit{5'000};
  // Wall-clock milliseconds since 1970, for the access token's expiry.
  std::function<std::int64_t()> clock;
  // How long a refresh, sign-in or sign-out waits for another process on the same data folder
  // to finish changing the stored session (within its own request's limit) before it goes on
  // without their shared lock.
  std::chrono::milliseconds refresh_lock_wait{60'000};
};

class ApiClient {
 public:
  // Builds the transport. When that fails the client is made all the same and every request
  // fails with network and the failure's text.
  ApiClient(AccountFile account, std::optional<std::filesystem::path> account_path,
            std::shared_ptr<SecretStore> secrets = nullptr, ApiClientOptions options = {});

  // A copy of the record, taken under the account lock.
  AccountFile account() const;
  const std::optional<std::filesystem::path>& account_path() const { return account_path_; }
  // The configured server when it passes the server check, else the built-in default; the
  // normalised URL, ending in "/".
  std::string base_url() const;
  // The stored device id in its canonical form (lower case, hyphenated); the stored text as
  // it is when it is no UUID.
  std::string device_id() const;
  // The signed-in user; nothing when signed out.
  std::optional<AccountUser> user() const;
  // The credential store the service code and the sync engine share.
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

  // Sends one request and answers any status; see api_send.
  asio::awaitable<ApiResponse> send(ApiRequest request);
  // Sends a request of the caller's making (any URL, its own headers) over the client's
  // transport, with its user agent and time limits: for downloads the service points to.
  asio::awaitable<HttpResponse> fetch(HttpRequest request);

  // Runs `change` on the record under the account lock; `change` gets the record and the
  // account path and may write the file. Never call it while waiting on anything else.
  template <class F>
  auto with_account(F change) {
    std::lock_guard lock(account_lock_);
    return change(account_, account_path_);
  }
  // Runs `use` on the token cache under the token lock.
  template <class F>
  auto with_tokens(F use) {
    std::lock_guard lock(token_lock_);
    return use(tokens_);
  }

  // Held across a token refresh, the storing of a new session and the local part of sign-out.
  AsyncMutex& refresh_lock() { return refresh_lock_; }
  // Held across a device registration.
  AsyncMutex& registration_lock() { return registration_lock_; }
  // Rises by one at every sign-in and sign-out.
  std::uint64_t session_generation() const { return session_generation_.load(); }
  void next_session_generation() { session_generation_.fetch_add(1); }

  std::int64_t now_ms() const;
  std::chrono::milliseconds logout_limit() const { return logout_limit_; }
  std::chrono::milliseconds refresh_lock_wait() const { return refresh_lock_wait_; }

 private:
  mutable std::mutex account_lock_;
  AccountFile account_;
  std::optional<std::filesystem::path> account_path_;
  std::shared_ptr<SecretStore> secrets_;
  // The transport, or the text of the failure that kept it from being built.
  std::variant<std::unique_ptr<HttpTransport>, std::string> client_;
  std::mutex token_lock_;
  TokenCache tokens_;
  AsyncMutex refresh_lock_;
  AsyncMutex registration_lock_;
  std::atomic<std::uint64_t> session_generation_{0};
  std::function<std::int64_t()> clock_;
  std::chrono::milliseconds logout_limit_;
  std::chrono::milliseconds refresh_lock_wait_;
};

// "Pellmora/{version} (Linux; {architecture})".
std::string user_agent();

inline std::string api_base_url(const ApiClient& client) {
  return client.base_url();
}
inline std::string api_device_id(const ApiClient& client) {
  return client.device_id();
}
inline std::optional<AccountUser> account_user(const ApiClient& client) {
  return client.user();
}

// The path must start with a single "/" and resolve (as a browser resolves a link) to the
// base URL's origin, else other "invalid API path {}" before anything is sent. Headers, in
// order: Accept, X-PEL-Device-ID (unless flagged off), Authorization (with a token),
// Content-Type (with a body). A 5xx answer fails at once with serviceUnavailable "HTTP {}";
// every other status, 3xx included, is answered.
inline asio::awaitable<ApiResponse> api_send(ApiClient& client, ApiRequest request) {
  return client.send(std::move(request));
}

// The response itself for 200 to 299, otherwise api_error_from_response.
ApiResponse api_check_status(ApiResponse response);

// The service's failure answer as an error kind: 401 unauthorized; 403 with a device or quota
// code deviceLimit, revoked or quota; 5xx serviceUnavailable; 413 quota; else http with the
// status, the code and the message (cut to 300 characters, or the status's reason phrase).
AppError api_error_from_response(const ApiResponse& response);

// The `error`.`code` of the service's error record; empty when the body is not such a record
// or has no code. Endpoints that give a status and code a meaning of their own test it first.
std::string api_error_code(const ApiResponse& response);

// The standard reason phrase of a status ("Not Found"); empty for a status without one.
std::string_view http_reason_phrase(std::uint16_t status);

// Throws the error a service answer gets when its body does not read as the endpoint's record.
[[noreturn]] void throw_unexpected_response(const JsonError& error);

// The body of a service answer read as the endpoint's record T; a body that does not read
// fails with other "unexpected response from the server ({} error at line {}, column {})", and
// one whose value would take too much memory with other "unexpected response from the server
// ({the reader's message})".
template <class T>
T read_service_answer(const ApiResponse& response) {
  try {
    return read_json_text<T>(response.body, service_answer_memory_limit(response.size_limit));
  } catch (const JsonError& e) {
    throw_unexpected_response(e);
  }
}

}  // namespace pel
