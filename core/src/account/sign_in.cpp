#include "account/sign_in.h"

#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "api/device.h"
#include "api/server_url.h"
#include "api/tokens.h"
#include "lib/account_changes.h"
#include "platform/external_opener.h"
#include "util/base64.h"
#include "util/form_urlencoded.h"
#include "util/runtime.h"

namespace pel {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// What ends the wait for the browser besides the listener. Touched only on the wait's strand.
struct WaitControl {
  std::shared_ptr<LoopbackListener> listener;
  bool cancelled = false;
  bool timed_out = false;
  bool ended = false;
};

void stop_waiting(const std::shared_ptr<WaitControl>& control, bool WaitControl::*reason) {
  if (control->ended) return;
  (*control).*reason = true;
  control->listener->close();
}

// Fired or dropped, the sender ends the wait (a no-op once it is over).
asio::awaitable<void> watch_cancel(OneShotReceiver<bool> cancel, Strand strand,
                                   std::shared_ptr<WaitControl> control) {
  co_await cancel.receive();
  asio::post(strand, [control] { stop_waiting(control, &WaitControl::cancelled); });
}

// Runs on `strand`: the listener's result, or cancelled, or the time limit; the listener is
// closed when it ends.
asio::awaitable<CallbackResult> wait_for_browser(Strand strand,
                                                 std::shared_ptr<LoopbackListener> listener,
                                                 SecretText state, OneShotReceiver<bool> cancel,
                                                 std::chrono::milliseconds limit) {
  auto control = std::make_shared<WaitControl>();
  control->listener = listener;
  asio::steady_timer timer(strand);
  timer.expires_after(limit);
  timer.async_wait([control](const std::error_code& error) {
    if (!error) stop_waiting(control, &WaitControl::timed_out);
  });
  spawn_detached(watch_cancel(std::move(cancel), strand, control));
  auto waiting = loopback_wait(listener, std::move(state));
  CallbackResult result = co_await std::move(waiting);
  control->ended = true;
  timer.cancel();
  listener->close();
  if (std::holds_alternative<AppError>(result)) {
    if (control->cancelled) result = AppError::cancelled();
    if (control->timed_out) {
      result = AppError::timeout("no answer from the browser within " +
                                 std::to_string(kBrowserWaitMinutes.count()) + " minutes");
    }
  }
  co_return result;
}

void send_event(const ChannelPtr& channel, const char* type, const std::string* url = nullptr,
                const AppError* error = nullptr) {
  if (!channel) return;
  ojson message;
  message["type"] = type;
  if (url) message["url"] = *url;
  if (error) message["error"] = ojson(error->to_json());
  channel->send(message);  // a page that went away misses the news, nothing more
}

void tell(SignInPageNews& news, const char* type, const std::string* url = nullptr,
          const AppError* error = nullptr) {
  std::lock_guard hold(news.lock);
  send_event(news.channel, type, url, error);
}

// No news reaches the sign-in's channel from here on.
void stop_news(const std::shared_ptr<SignInPageNews>& news) {
  if (!news) return;
  std::lock_guard hold(news->lock);
  news->channel.reset();
}

// Opens the sign-in's page in the browser: "browserOpened" once the system's handler took the
// link, or "browserFailed" with the error once the program it started for the link ended in
// failure, whichever comes first (the failure may be told from another thread, even before the
// handler's answer is back). A handler that refuses the link at once throws instead.
asio::awaitable<void> open_sign_in_page(std::string url, std::shared_ptr<SignInPageNews> news) {
  // Touched only under the news lock.
  auto failed = std::make_shared<bool>(false);
  platform::OnOpenFailed on_failed = [news, failed, url](AppError error) {
    std::lock_guard hold(news->lock);
    *failed = true;
    send_event(news->channel, "browserFailed", &url, &error);
  };
  auto open = [url, on_failed = std::move(on_failed)]() mutable {
    platform::open_in_browser(url, std::move(on_failed));
  };
  co_await run_blocking(std::move(open));
  std::lock_guard hold(news->lock);
  if (!*failed) send_event(news->channel, "browserOpened", &url);
}

// The session the service answered, stored; the account view is built by the caller.
asio::awaitable<void> exchange_and_store(ApiClient& client, const SecretText& code,
                                         const SecretText& verifier,
                                         const std::string& redirect_uri) {
  ojson body;
  body["code"] = code.str();
  body["codeVerifier"] = verifier.str();
  body["redirectUri"] = redirect_uri;
  ApiRequest exchange;
  exchange.method = "POST";
  exchange.path = "/api/auth/desktop/token";
  exchange.body = body.dump();
  wipe_text(body["code"].get_ref<std::string&>());
  wipe_text(body["codeVerifier"].get_ref<std::string&>());
  auto sending = api_send(client, std::move(exchange));
  auto answer = co_await std::move(sending);
  answer = api_check_status(std::move(answer));
  TokenPair pair = token_pair_parse(answer.body);
  wipe_text(answer.body);

  // No refresh may run between the new tokens' arrival and their storage, in this process or in
  // another one on the data folder, whose refresh would store its user's token over this session.
  auto refresh_guard = co_await client.refresh_lock().lock();
  const auto other_processes = co_await lock_stored_session(client, "a sign-in");
  ApiRequest me;
  me.path = "/api/auth/me";
  me.bearer_token = pair.access_token.str();
  auto asking = api_send(client, std::move(me));
  auto who = co_await std::move(asking);
  who = api_check_status(std::move(who));
  auto user = read_service_answer<AccountUser>(who);
  if (user.id.empty()) {
    throw AppError::other("the server did not return the user")
        .because(ErrorCause::unreadableAnswer);
  }

  auto saving = auth_save(client, pair, user.id);
  SavedSession saved = co_await std::move(saving);
  client.with_tokens([](TokenCache& tokens) { tokens.fresh_sign_in = true; });
  client.next_session_generation();
  const bool stored = saved.stored;
  auto record = [&client, &user, &pair, stored] {
    client.with_account([&](AccountFile& account, const auto& path) {
      account.user = user;
      account.session_id = pair.session_id;
      account.version = 1;
      if (!path) return;
      if (stored) {
        account_file_write(*path, account);
      } else {
        // Without its refresh token the session cannot outlive this run: the next start must
        // find nobody signed in.
        AccountFile signed_out;
        signed_out.version = account.version;
        signed_out.server = account.server;
        signed_out.device_id = account.device_id;
        account_file_write(*path, signed_out);
      }
    });
  };
  co_await run_blocking(std::move(record));
}

// Steps from the verifier to the stored session; the caller clears the pending sign-in.
asio::awaitable<void> sign_in_steps(std::shared_ptr<ApiClient> client, AccountState& state,
                                    OneShotReceiver<bool> cancel, ChannelPtr on_event) {
  SecretText verifier = pkce_random();
  const std::string challenge = pkce_challenge(verifier);
  SecretText expected_state = pkce_random();

  auto strand = asio::make_strand(Runtime::instance().io());
  auto listener = LoopbackListener::bind(strand, state.loopback_limits);
  const std::string redirect_uri = listener->redirect_uri();
  const std::string url = authorize_url(*client, redirect_uri, challenge, expected_state);
  auto news = std::make_shared<SignInPageNews>();
  news->channel = on_event;
  {
    std::lock_guard lock(state.pending_address_lock);
    state.pending_address = url;
    state.pending_news = news;
  }
  std::optional<AppError> not_opened;
  try {
    auto opening = open_sign_in_page(url, news);
    co_await std::move(opening);
  } catch (const AppError& error) {
    // The page can still be opened by hand, from the link the page is told: the sign-in waits
    // for the browser all the same.
    not_opened = error;
  } catch (...) {
    auto closing = [listener] { listener->close(); };
    asio::post(strand, std::move(closing));
    throw;
  }
  if (not_opened) tell(*news, "browserFailed", &url, &*not_opened);
  tell(*news, "waiting");

  auto waiting = asio::co_spawn(strand,
                                wait_for_browser(strand, listener, std::move(expected_state),
                                                 std::move(cancel), state.browser_wait),
                                asio::use_awaitable);
  CallbackResult result = co_await std::move(waiting);
  // The browser came back, or the sign-in is over: how a page opened earlier fares is no news.
  stop_news(news);
  if (auto* error = std::get_if<AppError>(&result)) throw *error;
  const SecretText code = std::move(std::get<SecretText>(result));
  send_event(on_event, "exchanging");
  auto exchanging = exchange_and_store(*client, code, verifier, redirect_uri);
  co_await std::move(exchanging);
}

// The sign-in's channel has nothing more to say once the call has answered, whichever way: news
// of its page stops when it stops waiting for the browser.
struct EndSignInEvents {
  ChannelPtr channel;
  ~EndSignInEvents() {
    if (channel) channel->end();
  }
};

asio::awaitable<ojson> account_login_command(Invocation& call) {
  auto channel = call.channel("onEvent");
  EndSignInEvents end_events{channel};
  auto signing_in = account_login(call.app(), call.state<ApiClient>(), call.state<AccountState>(),
                                  std::move(channel));
  auto view = co_await std::move(signing_in);
  co_return view.to_json();
}

ojson account_login_cancel_command(Invocation& call) {
  account_login_abort(*call.state<AccountState>());
  return nullptr;
}

asio::awaitable<ojson> account_login_reopen_command(Invocation& call) {
  auto state = call.state<AccountState>();
  auto reopening = account_login_reopen(*state);
  co_await std::move(reopening);
  co_return nullptr;
}

}  // namespace

SecretText pkce_random() {
  SecretBytes bytes(Bytes(32));
  randombytes_buf(bytes.data(), bytes.size());
  return SecretText(base64url_encode(bytes.view()));
}

std::string pkce_challenge(const SecretText& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.str().data()),
                     verifier.str().size());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string authorize_url(const ApiClient& client, const std::string& redirect_uri,
                          const std::string& challenge, const SecretText& state) {
  const std::vector<std::pair<std::string, std::string>> query = {
      {"redirect_uri", redirect_uri},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state.str()},
      {"device_name", device_name()},
      {"device_id", api_device_id(client)},
      {"platform", "linux"},
      {"app_version", PELLMORA_VERSION},
  };
  return server_trim(api_base_url(client)) + "/desktop/authorize?" + form_urlencode_pairs(query);
}

void account_login_abort(AccountState& state) {
  std::optional<OneShotSender<bool>> sender;
  {
    std::lock_guard lock(state.pending_cancel_lock);
    sender = std::exchange(state.pending_cancel, std::nullopt);
  }
  if (sender) sender->send(true);
}

asio::awaitable<AccountView> account_login(App& app, std::shared_ptr<ApiClient> client,
                                           std::shared_ptr<AccountState> state,
                                           ChannelPtr on_event) {
  account_login_abort(*state);
  auto guard = co_await state->sign_in_lock.lock();
  auto signal = make_one_shot<bool>();
  {
    std::lock_guard lock(state->pending_cancel_lock);
    state->pending_cancel = std::move(signal.first);
  }
  std::optional<AppError> failure;
  try {
    auto steps = sign_in_steps(client, *state, std::move(signal.second), std::move(on_event));
    co_await std::move(steps);
  } catch (...) {
    failure = to_app_error(std::current_exception());
  }
  {
    std::lock_guard lock(state->pending_cancel_lock);
    state->pending_cancel.reset();
  }
  std::shared_ptr<SignInPageNews> news;
  {
    std::lock_guard lock(state->pending_address_lock);
    state->pending_address.reset();
    news = std::exchange(state->pending_news, nullptr);
  }
  stop_news(news);
  if (failure) throw *failure;
  device_register_task(client);
  announce_account_change(app.states(), AccountChange::session);
  co_return account_view(*client);
}

asio::awaitable<void> account_login_reopen(AccountState& state) {
  std::optional<std::string> url;
  std::shared_ptr<SignInPageNews> news;
  {
    std::lock_guard lock(state.pending_address_lock);
    url = state.pending_address;
    news = state.pending_news;
  }
  if (!url || !news) throw AppError::other("no sign-in is in progress");
  auto opening = open_sign_in_page(std::move(*url), std::move(news));
  co_await std::move(opening);
}

void register_sign_in_commands(CommandRegistry& registry) {
  registry.add(task_command(
      "account_login", takes(channel_arg("onEvent")).answers("AccountView").sends("LoginEvent"),
      account_login_command));
  registry.add(at_once_command("account_login_cancel", {}, account_login_cancel_command));
  registry.add(task_command("account_login_reopen", {}, account_login_reopen_command));
}

}  // namespace pel
