// The fake Ternwick service: an HTTP/1.1 server on 127.0.0.1 (plain, or TLS with a certificate
// made at start) that answers from a route table, with per-test scripting on top: answers queued
// for one path, a fault at the N-th request, a hook that runs before each request is answered.
// Every request is logged as it arrived (method, target, headers in order, body, connection).
//
// Later features add their endpoints as routes whose handlers share a state object of their
// own; handlers and hooks run one at a time under the service's lock, so that state needs no
// lock of its own, and a handler may script further answers.
//
// The same server runs as the program pellmora-fake-service, scripted over its control routes
// under "/_fake/" (never logged or counted; see fake_service_main.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  HeaderList headers;  // in the order sent, names as written
  std::string body;
  std::uint64_t connection = 0;               // the connection it came on, numbered from 1
  std::map<std::string, std::string> params;  // the route pattern's "{name}" segments

  // The first header of that name, any letter case.
  std::optional<std::string> header(std::string_view name) const;
  // Header names in the order sent, lower case.
  std::vector<std::string> header_names() const;
  nlohmann::json to_json() const;
};

// How an answer goes out; the defaults send it whole, at once, on a connection kept open.
struct Delivery {
  std::chrono::milliseconds delay{0};  // before the head
  bool stall = false;                  // never answer (until the service stops)
  bool stall_after_head = false;       // the head, then nothing more
  bool chunked = false;
  std::size_t chunk_size = 16 * 1024;
  // Content-Length to declare in place of the body's own length (then the connection closes).
  std::optional<std::uint64_t> declared_length;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> drop_after;
  // Pause before each body byte.
  std::chrono::milliseconds trickle{0};
};

struct FakeResponse {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
  Delivery delivery;

  static FakeResponse json(std::uint16_t status, const nlohmann::json& body);
  // The service's error record {"error": {"code", "message"}}.
  static FakeResponse error(std::uint16_t status, const std::string& code,
                            const std::string& message);
  static FakeResponse text(std::uint16_t status, std::string body,
                           std::string content_type = "text/plain");
  // The control routes' form: {"status", "headers": [[name, value]...], "body" or "json",
  // "delayMs", "stall", "stallAfterHead", "chunked", "chunkSize", "declaredLength", "dropAfter",
  // "trickleMs"}.
  static FakeResponse from_json(const nlohmann::json& spec);
};

class FakeService {
 public:
  struct Options {
    bool tls = false;
    std::uint16_t port = 0;  // 0: any free port
  };
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  using Hook = std::function<void(const FakeRequest&, std::size_t number)>;

  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" or "https://…", without a trailing "/".
  std::string base_url() const;
  // The TLS service's certificate as PEM, for clients that must trust it; empty when plain.
  std::string certificate_pem() const;

  // Answers `method` requests whose path matches `pattern`, where a "{name}" segment matches
  // any one segment ("/api/organizations/{org}/desktop-vault"). A later route of the same
  // method and pattern replaces the earlier one. Unrouted requests get a 404 error record.
  void route(const std::string& method, const std::string& pattern, Handler handler);
  // The next `times` requests of `method` to `path` get `response`, before any route.
  void script(const std::string& method, const std::string& path, FakeResponse response,
              std::size_t times = 1);
  // The next `times` requests of `method` to `path` get the answer their route gives, sent as
  // `delivery` says (a slow service rather than a scripted answer).
  void script_delivery(const std::string& method, const std::string& path, Delivery delivery,
                       std::size_t times = 1);
  // The request numbered `number` (from 1, counting every logged request) gets `response`.
  void fault_at(std::size_t number, FakeResponse response);
  // Runs before each request is answered (after it was logged), with its number.
  void on_request(Hook hook);
  // Adds a control route "/_fake/{name}" of any method for the program's scripting (other
  // fakes' settings); like the built-in ones it is neither logged nor counted.
  void control_route(const std::string& name, Handler handler);

  // As a service that went down and came back: stop_listening closes the port and every
  // connection (requests in progress get no answer); listen_again opens the same port, with the
  // routes, their state, the scripts and the log kept.
  void stop_listening();
  void listen_again();

  std::vector<FakeRequest> requests() const;
  // Waits for at least `count` logged requests; false when the limit passes first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Forgets the log, the scripts, the faults and the hook (routes stay).
  void reset();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace pel::test
