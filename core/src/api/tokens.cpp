#include "api/tokens.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "fs/file_lock.h"
#include "fs/json_store.h"
#include "util/failure_log.h"
#include "util/runtime.h"
#include "util/time.h"
#include "util/url.h"
#include "util/work_in_flight.h"

namespace pel {

namespace {

// Refreshes whose new token is not stored yet, for the wait before the process ends. One is
// counted from before its request goes out to after its answer was stored (or it failed).
WorkInFlight& refreshes_in_flight() {
  static WorkInFlight in_flight;
  return in_flight;
}

struct WrappedTokenPair {
  TokenPair token_pair;
  static WrappedTokenPair from_json(const JsonValue& value) {
    RecordFields fields(value, {"tokenPair"});
    return {fields.required<TokenPair>("tokenPair")};
  }
};

// The refresh-token entry's value in its written form.
struct RefreshEntryRecord {
  std::string user_id;
  std::string refresh_token;
  static RefreshEntryRecord from_json(const JsonValue& value) {
    RecordFields fields(value, {"userId", "refreshToken"});
    return {fields.required<std::string>("userId"), fields.required<std::string>("refreshToken")};
  }
};

SecretStore& store_of(const std::shared_ptr<SecretStore>& store) {
  if (!store) throw AppError::keyring("no credential store");
  return *store;
}

std::optional<std::string> signed_in_user_id(const ApiClient& client) {
  auto user = account_user(client);
  if (!user) return std::nullopt;
  return std::move(user->id);
}

// Whether the stored token carries the session of `user_id` (none: signed out). A bare token
// was stored by an older version, before a second process could sign another user in on this
// data folder, so it is the session of the user account.json names.
bool refresh_entry_of(const StoredRefreshToken& stored, const std::optional<std::string>& user_id) {
  return !stored.user_id || stored.user_id == user_id;
}

asio::awaitable<std::optional<StoredRefreshToken>> stored_refresh_token(ApiClient& client) {
  auto job = [store = client.secrets(), name = refresh_entry_name(client)] {
    auto secret = store_of(store).get(name);
    if (!secret) return std::optional<StoredRefreshToken>();
    const SecretText value(std::move(*secret));
    return std::optional<StoredRefreshToken>(refresh_entry_parse(value));
  };
  co_return co_await run_blocking(std::move(job));
}

// The stored token, or none when the store has no entry or cannot be read.
asio::awaitable<std::optional<StoredRefreshToken>> stored_refresh_token_or_none(ApiClient& client) {
  try {
    co_return co_await stored_refresh_token(client);
  } catch (const AppError&) {
    co_return std::nullopt;
  }
}

struct TokenToSpend {
  std::optional<SecretText> token;
  // The store holds another user's session: another process signed this one's user out and
  // signed someone else in.
  bool other_user = false;
};

// The refresh token a refresh of `user_id`'s session spends: the stored one, which another
// process of this user may have replaced since this one last refreshed; the one in memory when
// the store holds none (it refused the last write) or cannot be read. A failed read without a
// token in memory is the refresh's failure.
asio::awaitable<TokenToSpend> refresh_token_to_spend(ApiClient& client,
                                                     const std::string& user_id) {
  std::optional<SecretText> cached =
      client.with_tokens([](const TokenCache& tokens) { return tokens.refresh_token; });
  std::optional<StoredRefreshToken> stored;
  try {
    stored = co_await stored_refresh_token(client);
  } catch (const AppError&) {
    if (!cached) throw;
  }
  if (stored && !refresh_entry_of(*stored, user_id)) co_return TokenToSpend{std::nullopt, true};
  if (stored) co_return TokenToSpend{std::move(stored->token), false};
  co_return TokenToSpend{std::move(cached), false};
}

// The lock file that every process on this data folder takes to change the stored session.
std::optional<std::filesystem::path> refresh_lock_path(const ApiClient& client) {
  const auto& account_path = client.account_path();
  if (!account_path || !account_path->has_parent_path()) return std::nullopt;
  return account_path->parent_path() / "account-refresh.lock";
}

asio::awaitable<ApiResponse> send_refresh(ApiClient& client, const SecretText& refresh_token,
                                          const CancelFlag& cancel) {
  ApiRequest request;
  request.method = "POST";
  request.path = "/api/auth/refresh";
  {
    // The body goes to the transport, which wipes it once sent; the document's copy is wiped here.
    ojson body{{"refreshToken", refresh_token.str()}};
    request.body = body.dump();
    wipe_text(body["refreshToken"].get_ref<std::string&>());
  }
  request.size_limit = kServiceAnswerLimit;
  request.cancel = cancel;
  co_return co_await api_send(client, std::move(request));
}

// Whether another process still holds the lock that a refresh gave up waiting for: it may have
// spent, or be spending, the very token the service just refused this one. When the holder has
// let go meanwhile, the lock is taken now.
bool refresh_still_held_elsewhere(FileLock* lock) {
  if (lock == nullptr || lock->locked()) return false;
  try {
    return !lock->try_lock();
  } catch (const AppError&) {
    return false;
  }
}

asio::awaitable<void> delete_stored_refresh_token(ApiClient& client) {
  auto job = [store = client.secrets(), name = refresh_entry_name(client)] {
    store_of(store).remove(name);
  };
  co_await run_blocking(std::move(job));
}

// Deletes the entry unless it holds another user's session. An entry that cannot be read is
// deleted all the same: nothing can tell it is someone else's.
asio::awaitable<void> delete_own_refresh_token(ApiClient& client,
                                               const std::optional<std::string>& user_id) {
  auto job = [store = client.secrets(), name = refresh_entry_name(client), user_id] {
    auto& secrets = store_of(store);
    std::optional<std::string> secret;
    try {
      secret = secrets.get(name);
    } catch (const AppError&) {
    }
    if (secret) {
      const SecretText value(std::move(*secret));
      if (!refresh_entry_of(refresh_entry_parse(value), user_id)) return;
    }
    secrets.remove(name);
  };
  co_await run_blocking(std::move(job));
}

// Whether account.json, as another process may have written it since this one read it, names
// a user other than `user_id`. A file that cannot be read names nobody.
bool another_user_on_disk(const std::filesystem::path& path,
                          const std::optional<std::string>& user_id) {
  try {
    auto text = read_file_if_exists(path);
    if (!text) return false;
    auto on_disk = account_file_read(*text);
    return on_disk.user && on_disk.user->id != user_id;
  } catch (const AppError&) {
    return false;
  } catch (const JsonError&) {
    return false;
  }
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

SecretText refresh_entry_value(const std::optional<std::string>& user_id, const SecretText& token) {
  if (!user_id) return token;
  ojson value{{"userId", *user_id}, {"refreshToken", token.str()}};
  SecretText text(value.dump());
  wipe_text(value["refreshToken"].get_ref<std::string&>());
  return text;
}

StoredRefreshToken refresh_entry_parse(const SecretText& value) {
  // Only the written form starts as a JSON object; service tokens are plain text.
  if (value.str().starts_with('{')) {
    try {
      auto record = read_json_text<RefreshEntryRecord>(value.str());
      StoredRefreshToken stored;
      if (!record.user_id.empty()) stored.user_id = std::move(record.user_id);
      stored.token = SecretText(std::move(record.refresh_token));
      wipe_text(record.refresh_token);
      return stored;
    } catch (const JsonError&) {
      // Read as a bare token below.
    }
  }
  return StoredRefreshToken{std::nullopt, value};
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
  auto call = api_call_request(client, std::move(request));
  co_return co_await std::move(call);
}

asio::awaitable<ApiResponse> api_call_request(ApiClient& client, ApiRequest request) {
  const CancelFlag cancel = request.cancel;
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

// flock gives no word when it is let go, so a busy lock is tried again at short intervals.
asio::awaitable<std::unique_ptr<FileLock>> lock_stored_session(ApiClient& client,
                                                               std::string changing,
                                                               CancelFlag cancel) {
  const auto path = refresh_lock_path(client);
  if (!path) co_return nullptr;
  std::unique_ptr<FileLock> lock;
  std::optional<AppError> unusable;
  try {
    auto open = [path = *path] { return std::make_unique<FileLock>(path); };
    lock = co_await run_blocking(std::move(open));
  } catch (const AppError& e) {
    unusable = e;
  }
  const auto deadline = std::chrono::steady_clock::now() + client.refresh_lock_wait();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!unusable) {
    try {
      if (lock->try_lock()) co_return std::move(lock);
    } catch (const AppError& e) {
      unusable = e;
      break;
    }
    if (cancel.is_cancelled()) throw AppError::cancelled();
    if (std::chrono::steady_clock::now() >= deadline) {
      log_passed_failure(changing +
                             " goes on without waiting any longer for another window's change "
                             "to the session",
                         "the lock they share was held too long");
      co_return std::move(lock);
    }
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
  }
  log_passed_failure(changing + " goes on without the lock it shares with other windows",
                     unusable->message());
  co_return nullptr;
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
  // Sign-in and sign-out hold the refresh lock too, so the user stays the same to the end.
  const auto user_id = signed_in_user_id(client);
  if (!user_id) throw AppError::not_signed_in();
  // Held until the new token is stored, so that no other process spends the same one.
  const auto other_processes = co_await lock_stored_session(client, "a refresh", cancel);
  auto spend = co_await refresh_token_to_spend(client, *user_id);
  std::optional<SecretText> refresh_token = std::move(spend.token);
  if (!refresh_token) {
    // Another user's session in the store is left to the process that made it.
    co_await clear_after_refused_refresh(client);
    throw AppError::not_signed_in();
  }

  // From here until the new pair is stored, ending the process would lose the session.
  const WorkInFlight::Hold in_flight(refreshes_in_flight());
  bool retried = false;
  for (;;) {
    auto response = co_await send_refresh(client, *refresh_token, cancel);
    if (response.status == 400 || response.status == 401 || response.status == 403) {
      // A process that outlasted the wait for the lock (stopped, or waiting on a prompt) may
      // have spent this token and not stored the next one yet: the session may well live on
      // in its answer, so this refusal ends nothing.
      if (refresh_still_held_elsewhere(other_processes.get())) {
        throw AppError::service_unavailable(
            "another window is still renewing the session; try again later");
      }
      // The refused token may be one another process has already spent: the session lives on
      // in the newer token it stored, which is tried once. Only the refusal of the token the
      // store holds ends the session, and a token of another user is never tried.
      std::optional<StoredRefreshToken> stored = co_await stored_refresh_token_or_none(client);
      if (stored && refresh_entry_of(*stored, user_id) && stored->token != *refresh_token) {
        if (retried) throw AppError::unauthorized();
        retried = true;
        refresh_token = std::move(stored->token);
        continue;
      }
      co_await clear_after_refused_refresh(client);
      throw AppError::unauthorized();
    }
    response = api_check_status(std::move(response));
    const SecretText answer(std::move(response.body));
    TokenPair pair = token_pair_parse(answer.str());
    // Sign-ins elsewhere wait for the lock this refresh holds, but one that outlasted its wait
    // (or a process that could not use the lock) may have stored another user's session while
    // the request was on its way: that newer session stays, and this one ends here.
    std::optional<StoredRefreshToken> now_stored = co_await stored_refresh_token_or_none(client);
    if (now_stored && !refresh_entry_of(*now_stored, user_id)) {
      co_await clear_after_refused_refresh(client);
      throw AppError::not_signed_in();
    }
    auto saved = co_await auth_save(client, pair, user_id);
    co_return std::move(saved.access_token);
  }
}

bool api_wait_for_refreshes(std::chrono::milliseconds limit) {
  return refreshes_in_flight().wait_for_none(limit);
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
      throw AppError::other("unexpected token response from the server")
          .because(ErrorCause::unreadableAnswer);
    }
  }
  if (pair.access_token.empty() || pair.refresh_token.empty()) {
    throw AppError::other("the server returned an empty token")
        .because(ErrorCause::unreadableAnswer);
  }
  return pair;
}

asio::awaitable<SavedSession> auth_save(ApiClient& client, const TokenPair& pair,
                                        std::optional<std::string> user_id) {
  if (!user_id) user_id = signed_in_user_id(client);
  bool stored = true;
  try {
    auto job = [store = client.secrets(), name = refresh_entry_name(client),
                value = refresh_entry_value(user_id, pair.refresh_token)] {
      store_of(store).set(name, value.str());
    };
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
  const auto user_id = signed_in_user_id(client);
  client.with_tokens([](TokenCache& tokens) {
    tokens.access_token.reset();
    tokens.refresh_token.reset();
    tokens.access_expires_at.reset();
    tokens.fresh_sign_in = false;
  });
  client.next_session_generation();
  std::optional<AppError> store_failure;
  try {
    co_await delete_own_refresh_token(client, user_id);
  } catch (const AppError& e) {
    store_failure = e;
  }
  auto forget_user = [&client, &user_id] {
    client.with_account([&user_id](AccountFile& account, const auto& path) {
      account.user.reset();
      account.session_id.reset();
      if (path && !another_user_on_disk(*path, user_id)) account_file_write(*path, account);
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
