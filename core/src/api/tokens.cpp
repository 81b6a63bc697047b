#include "api/tokens.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "util/runtime.h"
#include "util/time.h"
#include "util/url.h"

namespace pel {

namespace {

// Refreshes whose new token is not stored yet, for the wait before the process ends.
struct RefreshesInFlight {
  std::mutex lock;
  std::condition_variable settled;
  std::size_t count = 0;
};

RefreshesInFlight& refreshes_in_flight() {
  static RefreshesInFlight in_flight;
  return in_flight;
}

// Counts one refresh from before its request goes out to after its answer was stored (or it
// failed), on every path.
class RefreshInFlight {
 public:
  RefreshInFlight() {
    auto& in_flight = refreshes_in_flight();
    std::lock_guard hold(in_flight.lock);
    ++in_flight.count;
  }
  ~RefreshInFlight() {
    auto& in_flight = refreshes_in_flight();
    std::lock_guard hold(in_flight.lock);
    if (--in_flight.count == 0) in_flight.settled.notify_all();
  }
  RefreshInFlight(const RefreshInFlight&) = delete;
  RefreshInFlight& operator=(const RefreshInFlight&) = delete;
};

struct WrappedTokenPair {
  TokenPair token_pair;
  static WrappedTokenPair from_json(const JsonValue& value) {
    RecordFields fields(value, {"tokenPair"});
    return {fields.required<TokenPair>("tokenPair")};
  }
};

SecretStore& store_of(const std::shared_ptr<SecretStore>& store) {
  if (!store) throw AppError::keyring("no credential store");
  return *store;
}

asio::awaitable<std::optional<SecretText>> stored_refresh_token(ApiClient& client) {
  auto job = [store = client.secrets(), name = refresh_entry_name(client)] {
    auto secret = store_of(store).get(name);
    if (!secret) return std::optional<SecretText>();
    return std::optional<SecretText>(SecretText(std::move(*secret)));
  };
  co_return co_await run_blocking(std::move(job));
}

asio::awaitable<void> delete_stored_refresh_token(ApiClient& client) {
  auto job = [store = client.secrets(), name = refresh_entry_name(client)] {
    store_of(store).remove(name);
  };
  co_await run_blocking(std::move(job));
}

// auth_clear for a refresh that cannot go on: the session ends locally whatever the clearing
// answers.
asio::awaitable<void> clear_after_refused_refresh(ApiClient& client) {
  try {
    co_await auth_clear(client);
  } catch (const AppError&) {
    // The session in memory is gone all the same.
  }
}

asio::awaitable<ApiResponse> send_authorised(ApiClient& client, const ApiRequest& base,
                                             const SecretText& token) {
  ApiRequest request = base;
  request.bearer_token = token.str();
  co_return co_await api_send(client, std::move(request));
}

}  // namespace

TokenPair TokenPair::from_json(const JsonValue& value) {
  RecordFields fields(value, {"accessToken", "refreshToken", "accessExpiresAt", "sessionId"});
  TokenPair pair;
  pair.access_token = SecretText(fields.required<std::string>("accessToken"));
  pair.refresh_token = SecretText(fields.required<std::string>("refreshToken"));
  pair.access_expires_at =
      fields.get_or<std::optional<std::string>>("accessExpiresAt", std::nullopt);
  pair.session_id = fields.get_or<std::optional<std::string>>("sessionId", std::nullopt);
  return pair;
}

std::string refresh_entry_name(const ApiClient& client) {
  auto url = parse_url(api_base_url(client));
  std::string name = "account-refresh:";
  if (url && url->host) name += *url->host;
  // The parser keeps a port only when it is not the scheme's default.
  if (url && url->port) name += ":" + std::to_string(*url->port);
  return name;
}

std::optional<SecretText> api_fresh_token(ApiClient& client, const SecretText* rejected) {
  const std::int64_t now = client.now_ms();
  return client.with_tokens([&](const TokenCache& tokens) -> std::optional<SecretText> {
    if (!tokens.access_token) return std::nullopt;
    if (rejected && *tokens.access_token == *rejected) return std::nullopt;
    if (tokens.access_expires_at && now >= *tokens.access_expires_at - kAccessTokenMarginMs) {
      return std::nullopt;
    }
    return tokens.access_token;
  });
}

asio::awaitable<SecretText> api_access_token(ApiClient& client, CancelFlag cancel) {
  if (auto token = api_fresh_token(client, nullptr)) co_return std::move(*token);
  if (!account_user(client)) throw AppError::not_signed_in();
  auto refresh = api_refresh(client, std::nullopt, std::move(cancel));
  co_return co_await std::move(refresh);
}

asio::awaitable<ApiResponse> api_call(ApiClient& client, std::string method, std::string path,
                                      std::optional<ojson> body, CancelFlag cancel,
                                      std::uint64_t size_limit) {
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.size_limit = size_limit;
  request.cancel = cancel;
  if (body) {
    try {
      request.body = body->dump();
    } catch (const nlohmann::json::exception& e) {
      throw AppError::other(e.what());
    }
  }
  SecretText token = co_await api_access_token(client, cancel);
  auto response = co_await send_authorised(client, request, token);
  if (response.status != 401) co_return response;
  // Handing over the rejected token lets a refresh that another call made meanwhile count.
  std::optional<SecretText> rejected(std::move(token));
  SecretText renewed = co_await api_refresh(client, std::move(rejected), cancel);
  auto retried = co_await send_authorised(client, request, renewed);
  // A second refusal leaves the session alone: only the refresh endpoint's answer ends it.
  if (retried.status == 401) throw AppError::unauthorized();
  co_return retried;
}

asio::awaitable<SecretText> api_refresh(ApiClient& client, std::optional<SecretText> rejected,
                                        CancelFlag cancel) {
  auto guard = co_await client.refresh_lock().lock();
  // A caller that gave up while it waited must not refresh (or sign out) on a session that may
  // have changed in the meantime.
  if (cancel.is_cancelled()) throw AppError::cancelled();
  if (auto token = api_fresh_token(client, rejected ? &*rejected : nullptr)) {
    co_return std::move(*token);
  }
  std::optional<SecretText> refresh_token =
      client.with_tokens([](const TokenCache& tokens) { return tokens.refresh_token; });
  if (!refresh_token) refresh_token = co_await stored_refresh_token(client);
  if (!refresh_token) {
    co_await clear_after_refused_refresh(client);
    throw AppError::not_signed_in();
  }

  // From here until the new pair is stored, ending the process would lose the session.
  const RefreshInFlight in_flight;
  ApiRequest request;
  request.method = "POST";
  request.path = "/api/auth/refresh";
  {
    // The body goes to the transport, which wipes it once sent; the document's copy is wiped here.
    ojson body{{"refreshToken", refresh_token->str()}};
    request.body = body.dump();
    wipe_text(body["refreshToken"].get_ref<std::string&>());
  }
  request.size_limit = kServiceAnswerLimit;
  request.cancel = cancel;
  auto response = co_await api_send(client, std::move(request));
  if (response.status == 400 || response.status == 401 || response.status == 403) {
    co_await clear_after_refused_refresh(client);
    throw AppError::unauthorized();
  }
  response = api_check_status(std::move(response));
  const SecretText answer(std::move(response.body));
  TokenPair pair = token_pair_parse(answer.str());
  auto saved = co_await auth_save(client, pair);
  co_return std::move(saved.access_token);
}

bool api_wait_for_refreshes(std::chrono::milliseconds limit) {
  auto& in_flight = refreshes_in_flight();
  std::unique_lock hold(in_flight.lock);
  return in_flight.settled.wait_for(hold, limit, [&] { return in_flight.count == 0; });
}

TokenPair token_pair_parse(std::string_view bytes) {
  // Token answers are read under the service's usual size limit.
  constexpr std::size_t memory_limit = service_answer_memory_limit(kServiceAnswerLimit);
  TokenPair pair;
  try {
    pair = read_json_text<WrappedTokenPair>(bytes, memory_limit).token_pair;
  } catch (const JsonError&) {
    try {
      pair = read_json_text<TokenPair>(bytes, memory_limit);
    } catch (const JsonError&) {
      throw AppError::other("unexpected token response from the server");
    }
  }
  if (pair.access_token.empty() || pair.refresh_token.empty()) {
    throw AppError::other("the server returned an empty token");
  }
  return pair;
}

asio::awaitable<SavedSession> auth_save(ApiClient& client, const TokenPair& pair) {
  bool stored = true;
  try {
    auto job = [store = client.secrets(), name = refresh_entry_name(client),
                token = pair.refresh_token] { store_of(store).set(name, token.str()); };
    co_await run_blocking(std::move(job));
  } catch (...) {
    stored = false;
  }
  if (!stored) {
    try {
      co_await delete_stored_refresh_token(client);
    } catch (...) {
      // Nothing more can be done; the token in memory carries the session through this run.
    }
  }
  std::optional<std::int64_t> expires_at;
  if (pair.access_expires_at) expires_at = rfc3339_to_ms(*pair.access_expires_at);
  client.with_tokens([&](TokenCache& tokens) {
    tokens.access_token = pair.access_token;
    tokens.access_expires_at = expires_at;
    tokens.refresh_token = pair.refresh_token;
  });
  co_return SavedSession{pair.access_token, stored};
}

asio::awaitable<void> auth_clear(ApiClient& client) {
  client.with_tokens([](TokenCache& tokens) {
    tokens.access_token.reset();
    tokens.refresh_token.reset();
    tokens.access_expires_at.reset();
    tokens.fresh_sign_in = false;
  });
  client.next_session_generation();
  std::optional<AppError> store_failure;
  try {
    co_await delete_stored_refresh_token(client);
  } catch (const AppError& e) {
    store_failure = e;
  }
  auto forget_user = [&client] {
    client.with_account([](AccountFile& account, const auto& path) {
      account.user.reset();
      account.session_id.reset();
      if (path) account_file_write(*path, account);
    });
  };
  co_await run_blocking(std::move(forget_user));
  if (store_failure) throw *store_failure;
}

}  // namespace pel

namespace pel {

asio::awaitable<ApiResponse> api_call_shared(std::shared_ptr<ApiClient> client, std::string method,
                                             std::string path, CancelFlag cancel) {
  auto call = api_call(*client, std::move(method), std::move(path), std::nullopt, cancel);
  co_return co_await std::move(call);
}

}  // namespace pel
