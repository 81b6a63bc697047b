#include "account/loopback/loopback.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <utility>
#include <vector>

#include "util/form_urlencoded.h"
#include "util/text_checks.h"
#include "util/url.h"

namespace pel {

namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

// In bytes. The first is only a reservation: a head may grow beyond it, up to kLoopbackHeadLimit.
constexpr std::size_t kFirstCapacity = 1024;
constexpr std::size_t kReadArea = 2048;
constexpr std::size_t kDrainLimit = 65536;
constexpr std::size_t kReasonLimit = 64;

// What one connection came to: go on waiting, or end with a verdict.
using Served = std::optional<CallbackResult>;

// A deadline that cancels the socket's pending operations when it passes. Its handler may run
// after the owner is gone, so what it touches is shared.
class Deadline {
 public:
  // The clock starts here, so a deadline is built right before the work it limits. A cancelled
  // operation ends with an error like any other, and passed() tells the two apart.
  Deadline(const asio::any_io_executor& executor, Socket socket, std::chrono::milliseconds after)
      : timer_(executor), passed_(std::make_shared<bool>(false)) {
    timer_.expires_after(after);
    timer_.async_wait([socket = std::move(socket), passed = passed_](const std::error_code& e) {
      // The destructor's cancel arrives here as an error, and work that ended in time must not be
      // marked as late.
      if (e) return;
      *passed = true;
      std::error_code ignored;
      socket->cancel(ignored);
    });
  }
  ~Deadline() { timer_.cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool passed() const { return *passed_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> passed_;
};

// The characters a URL carries without escaping. A code holding any other is refused whole by
// callback_check, not cleaned.
bool allowed_in_code(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Unlike the code's test, this one filters: other characters are dropped before the reason goes
// into an error message.
bool kept_in_reason(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Every byte pair is looked at, whatever the first difference.
bool same_in_constant_time(std::string_view a, std::string_view b) {
  // Only the content is compared in constant time; a different length ends the comparison at once.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A differing bit, once set, stays set: 'a' ^ 'c' is 2, and later equal pairs OR in 0.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

const char* status_line(LoginOutcome outcome) {
  return outcome == LoginOutcome::signedIn ? "200 OK" : "400 Bad Request";
}

// Sends one whole answer, then drains the connection under a second deadline. It does not close
// the socket, which is left to forget(). `limits` is a reference and must outlive the coroutine.
asio::awaitable<void> login_page_write(Socket socket, const LoopbackLimits& limits,
                                       std::string status, std::string body) {
  auto executor = co_await asio::this_coro::executor;
  std::string answer = "HTTP/1.1 " + status +
                       "\r\n"
                       "Content-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) +
                       "\r\n"
                       "Cache-Control: no-store\r\n"
                       "Referrer-Policy: no-referrer\r\n"
                       "X-Content-Type-Options: nosniff\r\n"
                       "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                       "img-src data:\r\n"
                       "Connection: close\r\n\r\n" +
                       body;
  // The inner scope ends the write deadline before draining begins, so each phase has its own
  // time.
  bool in_time = true;
  {
    Deadline deadline(executor, socket, limits.write_time);
    std::error_code ignored;
    co_await asio::async_write(*socket, asio::buffer(answer),
                               asio::redirect_error(asio::use_awaitable, ignored));
    in_time = !deadline.passed();
  }
  if (!in_time) co_return;
  std::error_code ignored;
  // Only the sending side is shut: the browser sees the end of the answer while its own bytes can
  // still be read.
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  // What the browser still sends is read and dropped, so closing does not reset the
  // connection before the page has arrived.
  Deadline deadline(executor, socket, limits.drain_time);
  std::vector<char> area(kReadArea);
  std::size_t drained = 0;
  // Bounded by bytes as well as by time. With 65000 bytes drained, the next read may take at most
  // 536.
  while (drained < kDrainLimit) {
    std::error_code error;
    const std::size_t count = co_await socket->async_read_some(
        asio::buffer(area.data(), std::min(kReadArea, kDrainLimit - drained)),
        asio::redirect_error(asio::use_awaitable, error));
    if (error || count == 0) break;
    drained += count;
  }
}

// The head of one request (the bytes before its blank line), or the status to answer.
struct HeadRead {
  // Usable only while `refusal` is null; a refused request leaves it empty.
  std::string head;
  const char* refusal = nullptr;
};

// A line feed without its carriage return: such a request can never bring the blank line that
// ends a head, so it is refused at once rather than left to run out its time.
bool has_bare_line_feed(std::string_view bytes) {
  // In "a\r\nb\n" the feed at 2 follows a carriage return and passes, while the one at 4 follows
  // "b" and is reported. A feed at 0 has nothing before it, so it counts as bare.
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

asio::awaitable<HeadRead> read_head(Socket socket, const LoopbackLimits& limits) {
  auto executor = co_await asio::this_coro::executor;
  // One deadline covers the whole head, so a client sending a byte at a time gains no extra time.
  // When it passes, the read fails and the answer is 400.
  Deadline deadline(executor, socket, limits.head_time);
  std::string buffer;
  buffer.reserve(kFirstCapacity);
  std::vector<char> area(kReadArea);
  while (true) {
    std::error_code error;
    const std::size_t count = co_await socket->async_read_some(
        asio::buffer(area), asio::redirect_error(asio::use_awaitable, error));
    if (error || count == 0) co_return HeadRead{{}, "400 Bad Request"};
    buffer.append(area.data(), count);
    // The whole buffer is searched after each read, because the blank line may be split between
    // two reads.
    auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The blank line's four bytes count towards the limit.
      if (end + 4 > kLoopbackHeadLimit)
        co_return HeadRead{{}, "431 Request Header Fields Too Large"};
      // Drops the blank line and whatever came after it, such as a body.
      buffer.resize(end);
      if (has_bare_line_feed(buffer)) co_return HeadRead{{}, "400 Bad Request"};
      co_return HeadRead{std::move(buffer), nullptr};
    }
    // Reading goes on only below the limit and a read adds at most 2048 bytes, so the buffer never
    // exceeds the limit by more than 2047.
    if (buffer.size() >= kLoopbackHeadLimit) {
      co_return HeadRead{{}, "431 Request Header Fields Too Large"};
    }
    if (has_bare_line_feed(buffer)) co_return HeadRead{{}, "400 Bad Request"};
  }
}

// The answer to a request that is no usable callback: a status and no body.
struct Refusal {
  const char* status;
};

// The callback's parameters, or the refusal of the request.
struct Parameters {
  // An absent parameter is nullopt, while "code=" gives an empty string; the difference matters
  // for spotting repeats.
  std::optional<std::string> code, state, error;
};

// Works from the request line alone; the headers only have to be valid UTF-8. "GET
// /callback?code=a&state=b HTTP/1.1" gives code "a" and state "b". A malformed request gets 400, a
// well-formed one for another path or method 404.
std::variant<Parameters, Refusal> read_request(const std::string& head) {
  const Refusal bad{"400 Bad Request"};
  if (!is_valid_utf8(head)) return bad;
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty parts are kept, so a doubled space makes four parts and the request is refused.
  while (true) {
    auto space = line.find(' ', start);
    parts.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (parts.size() != 3) return bad;
  const auto method = parts[0], target = parts[1], version = parts[2];
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return bad;
  // The leading slash must be checked before the target is appended to the address below; without
  // it, the target's text could run on into the host.
  if (target.empty() || target[0] != '/') return bad;
  auto url = parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return bad;
  if (method != "GET" || url->path != "/callback") return Refusal{"404 Not Found"};
  Parameters parameters;
  for (auto& [name, value] : form_urldecode(url->query.value_or(""))) {
    std::optional<std::string>* slot = name == "code"    ? &parameters.code
                                       : name == "state" ? &parameters.state
                                       : name == "error" ? &parameters.error
                                                         : nullptr;
    if (slot == nullptr) {
      wipe_text(value);
      continue;
    }
    // A repeated parameter refuses the request instead of letting the first or last win, even if
    // the earlier value was empty.
    if (*slot) return bad;
    *slot = std::move(value);
  }
  return parameters;
}

// Reads, checks and answers one request. `on_verdict` runs once the request turned out to be a
// callback that ends the wait, before its page is written.
template <class OnVerdict>
asio::awaitable<Served> loopback_serve(Socket socket, const LoopbackLimits& limits,
                                       const SecretText& expected_state, OnVerdict on_verdict) {
  auto reading = read_head(socket, limits);
  auto head = co_await std::move(reading);
  // After a good head this holds a null status, which the next line replaces before anything can
  // send it.
  std::variant<Parameters, Refusal> request = Refusal{head.refusal};
  if (!head.refusal) request = read_request(head.head);
  // The head holds the code and the state in plain text, and read_request has already copied out
  // what is needed.
  wipe_text(head.head);
  if (auto* refusal = std::get_if<Refusal>(&request)) {
    auto refusing = login_page_write(socket, limits, refusal->status, "");
    co_await std::move(refusing);
    co_return std::nullopt;
  }
  auto& parameters = std::get<Parameters>(request);
  std::optional<SecretText> code;
  if (parameters.code) code.emplace(std::exchange(*parameters.code, {}));
  auto verdict =
      callback_check(expected_state, parameters.state, parameters.error, std::move(code));
  if (parameters.state) wipe_text(*parameters.state);
  // Stays so when the state does not match: that browser sees the failure page, yet the wait goes
  // on.
  LoginOutcome outcome = LoginOutcome::failed;
  if (verdict && std::holds_alternative<SecretText>(*verdict)) outcome = LoginOutcome::signedIn;
  if (verdict && std::holds_alternative<AppError>(*verdict) &&
      std::get<AppError>(*verdict).kind() == "cancelled") {
    outcome = LoginOutcome::cancelled;
  }
  // Must come before the page is written: writing suspends, and admit() could meanwhile close this
  // connection to make room for another.
  if (verdict) on_verdict();
  auto answering =
      login_page_write(socket, limits, status_line(outcome), login_result_page(outcome));
  co_await std::move(answering);
  co_return verdict;
}

}  // namespace

LoopbackListener::LoopbackListener(tcp::acceptor acceptor, std::uint16_t port,
                                   LoopbackLimits limits)
    : acceptor_(std::move(acceptor)), port_(port), limits_(limits) {}

// Port 0 lets the system choose a free port, which is read back after listening. Each step is
// skipped once one has failed, so the exception carries the first error.
std::shared_ptr<LoopbackListener> LoopbackListener::bind(const asio::any_io_executor& executor,
                                                         LoopbackLimits limits) {
  tcp::acceptor acceptor(executor);
  std::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(128, error);
  std::uint16_t port = 0;
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error) {
    throw AppError::other("could not listen on 127.0.0.1: " + error.message())
        .because(ErrorCause::listenerFailed);
  }
  return std::make_shared<LoopbackListener>(std::move(acceptor), port, limits);
}

// The path must stay the one read_request accepts, or the browser's return would be answered with
// 404.
std::string LoopbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
}

void LoopbackListener::close() {
  // Set before anything is closed, so coroutines woken by the closing find it and end as
  // cancelled. The connections stay listed until their own serve() forgets them.
  closed_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  for (auto& connection : connections_) connection->socket->close(ignored);
}

// New connections go to the end, so the first match is the oldest. If all are answering a
// callback, none is dropped and the list grows past the limit for a while.
void LoopbackListener::admit(std::shared_ptr<Connection> connection) {
  if (connections_.size() >= kLoopbackConnectionLimit) {
    // The oldest connection has had the longest to say something; a browser's callback has
    // said it within moments of connecting, so what is dropped is a spare or a stranger.
    auto oldest = std::find_if(connections_.begin(), connections_.end(),
                               [](const auto& c) { return !c->answering_callback; });
    if (oldest != connections_.end()) {
      std::error_code ignored;
      (*oldest)->socket->close(ignored);
      // The closed socket makes the dropped connection's serve() fail and call forget(), which
      // then finds nothing to erase.
      connections_.erase(oldest);
    }
  }
  connections_.push_back(std::move(connection));
}

void LoopbackListener::forget(const std::shared_ptr<Connection>& connection) {
  std::erase(connections_, connection);
  std::error_code ignored;
  connection->socket->close(ignored);
}

asio::awaitable<void> LoopbackListener::serve(std::shared_ptr<Connection> connection,
                                              std::shared_ptr<const SecretText> state) {
  // The references to the state and the connection hold because this coroutine's own parameters
  // keep both alive until serving ends.
  auto serving = loopback_serve(connection->socket, limits_, *state,
                                [&connection] { connection->answering_callback = true; });
  auto served = co_await std::move(serving);
  forget(connection);
  // Two callbacks may be answered at once. The first to finish its page sets the verdict and later
  // ones are discarded, as is one that finishes after close().
  if (!served || closed_ || answered_) co_return;
  verdict_ = std::move(*served);
  answered_ = true;
  // Wakes the accepting loop, which ends the wait with the verdict.
  std::error_code ignored;
  acceptor_.cancel(ignored);
}

asio::awaitable<CallbackResult> loopback_wait(std::shared_ptr<LoopbackListener> listener,
                                              SecretText state) {
  // Shared, because connections still being served may outlast this wait.
  auto expected = std::make_shared<const SecretText>(std::move(state));
  while (true) {
    // Tested before each accept, since a cancel that comes while no accept is pending wakes
    // nothing. Closing wins over a verdict.
    if (listener->closed_) co_return AppError::cancelled();
    // The verdict is moved out, so a listener serves a single wait.
    if (listener->answered_) co_return std::move(*listener->verdict_);
    std::error_code error;
    tcp::socket accepted =
        co_await listener->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // Tested again because either flag may have changed during the accept; a connection accepted
    // at that moment is dropped unanswered.
    if (listener->closed_) co_return AppError::cancelled();
    if (listener->answered_) co_return std::move(*listener->verdict_);
    if (error) {
      if (error == asio::error::would_block || error == asio::error::try_again ||
          error == asio::error::operation_aborted) {
        continue;
      }
      co_return AppError::other("sign-in listener: " + error.message())
          .because(ErrorCause::listenerFailed);
    }
    auto connection = std::make_shared<LoopbackListener::Connection>();
    connection->socket = std::make_shared<tcp::socket>(std::move(accepted));
    listener->admit(connection);
    // serve() holds only a plain `this`, so the completion handler's copy of the listener keeps
    // the object alive until it ends.
    asio::co_spawn(listener->acceptor_.get_executor(), listener->serve(connection, expected),
                   [listener, connection](std::exception_ptr failure) {
                     // An exception may have skipped serve()'s own forget(), which would leave a
                     // dead connection taking up a place.
                     if (failure) listener->forget(connection);
                   });
  }
}

// Nullopt means go on waiting; anything else ends the sign-in. The state is tested first, so a
// stray request cannot end the wait, even with an error parameter. An error then takes precedence
// over a code.
std::optional<CallbackResult> callback_check(const SecretText& expected_state,
                                             const std::optional<std::string>& state,
                                             const std::optional<std::string>& error,
                                             std::optional<SecretText> code) {
  if (!state || !same_in_constant_time(*state, expected_state.str())) return std::nullopt;
  if (error) {
    if (*error == "access_denied") return AppError::cancelled();
    // The text comes from the request, so it is filtered and cut to 64 kept characters: "server
    // error!" becomes "servererror".
    std::string reason;
    for (char c : *error) {
      if (reason.size() == kReasonLimit) break;
      if (kept_in_reason(c)) reason.push_back(c);
    }
    return AppError::other("the sign-in was refused: " + reason).because(ErrorCause::signInRefused);
  }
  const bool usable = code && !code->empty() && code->str().size() <= kLoopbackCodeLimit &&
                      std::all_of(code->str().begin(), code->str().end(), allowed_in_code);
  // The state matched here, so a missing, empty, overlong or oddly spelled code ends the sign-in
  // and is not waited out.
  if (!usable) {
    return AppError::other("the browser returned no authorization code")
        .because(ErrorCause::noSignInCode);
  }
  return std::move(*code);
}

}  // namespace pel
