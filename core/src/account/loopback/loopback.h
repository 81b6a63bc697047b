// The one-shot listener on 127.0.0.1 that the browser is sent back to at the end of a sign-in:
// a small HTTP/1.1 server that serves a few connections side by side, answers every request with
// a short page and ends with the first well-formed callback. A bad or foreign request never ends
// it, and neither does a callback for another sign-in (a wrong state), so a local process or a
// web page that finds the port cannot abort the sign-in; nor can idle or slow connections (a
// browser's spare ones, or a process that keeps reconnecting) hold the browser's callback up.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/app_error.h"
#include "util/secret_bytes.h"

namespace pel {

// The fixed limits; tests shorten the times.
struct LoopbackLimits {
  // A browser sends its request as soon as it connects; a connection still silent after this
  // long is a spare or a stranger.
  std::chrono::milliseconds head_time{1'000};
  std::chrono::milliseconds write_time{10'000};
  std::chrono::milliseconds drain_time{1'000};
};

inline constexpr std::size_t kLoopbackHeadLimit = 8192;
inline constexpr std::size_t kLoopbackCodeLimit = 512;
// Connections served at once; a further one drops the oldest that is not answering a callback.
inline constexpr std::size_t kLoopbackConnectionLimit = 16;

// Which page the browser gets.
enum class LoginOutcome { signedIn, cancelled, failed };

// The callback's verdict: the authorization code, or the error that ends the sign-in.
using CallbackResult = std::variant<SecretText, AppError>;

// The bound listener. Every use, closing included, happens on the executor it was made with
// (give it a strand when another thread may close it).
class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system picks; other "could not listen on 127.0.0.1: {}".
  static std::shared_ptr<LoopbackListener> bind(const asio::any_io_executor& executor,
                                                LoopbackLimits limits = {});

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/callback".
  std::string redirect_uri() const;
  // Stops listening and drops the connections in progress without an answer: a waiting
  // `loopback_wait` ends with cancelled and later connections are refused.
  void close();
  bool closed() const { return closed_; }

  LoopbackListener(asio::ip::tcp::acceptor acceptor, std::uint16_t port, LoopbackLimits limits);

 private:
  friend asio::awaitable<CallbackResult> loopback_wait(std::shared_ptr<LoopbackListener>,
                                                       SecretText);
  struct Connection {
    std::shared_ptr<asio::ip::tcp::socket> socket;
    bool answering_callback = false;
  };
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection,
                              std::shared_ptr<const SecretText> state);
  void admit(std::shared_ptr<Connection> connection);
  void forget(const std::shared_ptr<Connection>& connection);

  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  LoopbackLimits limits_;
  // Oldest first.
  std::vector<std::shared_ptr<Connection>> connections_;
  // The first callback's verdict, and whether its page has been written.
  std::optional<CallbackResult> verdict_;
  bool answered_ = false;
  bool closed_ = false;
};

// Serves connections side by side until one brings a callback whose state matches, and
// answers its verdict (the code, or cancelled / other for an error or an unusable code). Ends
// with other "sign-in listener: {}" when accepting fails, with cancelled when the listener is
// closed.
asio::awaitable<CallbackResult> loopback_wait(std::shared_ptr<LoopbackListener> listener,
                                              SecretText state);

// The callback's verdict; nothing when the state is missing or wrong (that request is
// answered with the failed page and the wait goes on).
std::optional<CallbackResult> callback_check(const SecretText& expected_state,
                                             const std::optional<std::string>& state,
                                             const std::optional<std::string>& error,
                                             std::optional<SecretText> code);

// The result page in the language in force.
std::string login_result_page(LoginOutcome outcome);
// The logo as "data:image/png;base64,…", made once.
const std::string& login_logo_data_url();

}  // namespace pel
