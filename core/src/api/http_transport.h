// The service's HTTP transport: one libcurl multi handle driven by one thread of its own.
// Requests are posted to that thread and answered through one-shots, so a stalled request holds
// a connection, never a thread of the async runtime or the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.h"
#include "util/cancel_flag.h"

namespace pel {

// Tests turn this on for the whole process: every host other than 127.0.0.1, [::1] and
// localhost is refused before any name lookup, and no socket to a non-loopback address is
// opened. Off in the shipped program.
void set_loopback_only(bool on);
bool loopback_only();
// While the loopback-only switch is on, TLS peers are checked against this PEM certificate (a
// test's fake service) instead of the system's store when it is not empty. Only test programs
// define one that gives anything (tests/support/trusted_certificate.h); the shipped program has
// none, so nothing in it can make a transfer trust anything but the system's store.
std::string loopback_trusted_certificate();

struct HttpTransportOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole request: connect, send, answer and body.
  std::chrono::milliseconds request_timeout{30'000};
};

// An answer taken as it arrives instead of collected: the head and each body chunk go to these
// callbacks on the transport's thread (an error they answer stops the transfer and fails the
// request with it), and a slow answer is bounded by a stall guard instead of the whole-request
// limit.
struct HttpStream {
  // The final head: status and declared length. Decides about every status, 5xx included.
  std::function<std::optional<AppError>(std::uint16_t status, std::optional<std::uint64_t> length)>
      head;
  std::function<std::optional<AppError>(std::string_view chunk)> body;
  // Fewer than this many bytes per second for `stall_time` fail the request as a time-out.
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time{30};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // "Name: value", sent in this order after the user agent.
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // More answer bytes than this, declared or received, fail the request.
  std::uint64_t size_limit = 0;
  // Setting it stops the transfer; the request then fails with cancelled.
  CancelFlag cancel;
  // When set, the body goes to its callbacks and the response's body stays empty.
  std::shared_ptr<HttpStream> stream;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// A failure of the transport itself. `unreachable` marks a connection that could not be made
// (refused, no route, name not found) and a time limit that passed.
struct HttpFailure {
  bool unreachable = false;
  // The client's description, then each underlying cause's, joined by ": "; never the URL.
  std::string description;
};

// network "the response is too large", with the cause answerTooLarge and the limit it passed.
AppError answer_too_large(std::uint64_t size_limit);

// serviceUnavailable for an unreachable service, network for everything else (TLS, a refused
// header, a broken or malformed answer).
AppError http_error_to_app(const HttpFailure& failure);

// The failure of a finished transfer: curl's code, the detail curl wrote for it and the
// request's URL, which is cut out of the detail.
HttpFailure http_failure_from_curl(int curl_code, std::string_view detail, std::string_view url);

class HttpTransport {
 public:
  // Starts the transfer thread. Throws AppError (network) when libcurl cannot be set up.
  explicit HttpTransport(HttpTransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Answers any status. A 5xx head fails at once with serviceUnavailable "HTTP {}" without
  // its body; an answer over the size limit fails with network "the response is too large";
  // transport failures become http_error_to_app.
  asio::awaitable<HttpResponse> send(HttpRequest request);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace pel
