/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or TLS, whose answers a test can
 * route, script, delay or break. One thread accepts connections and starts a thread for each,
 * which loops over reading a request, choosing the answer and delivering it. The answer is chosen
 * under one recursive lock, so handlers and hooks run one at a time, but it is delivered outside
 * that lock, so a stalled answer does not hold up other connections. Stopping signals an event
 * that the waits watch, then shuts the sockets and joins the threads; listening can start again on
 * the same port.
 */
#include "support/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>

#include "api/api_client.h"
#include "util/unique_fd.h"

namespace pel::test {

namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The loop runs once more when start equals the size, so a trailing slash yields an empty last
  // segment: "/a/" gives "", "a", "" and does not match "/a", which gives "", "a". An empty path
  // gives one empty segment.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// "{name}" segments match any one segment and are captured.
std::optional<std::map<std::string, std::string>> match_pattern(std::string_view pattern,
                                                                std::string_view path) {
  auto wanted = split_path(pattern);
  auto given = split_path(path);
  if (wanted.size() != given.size()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto& segment = wanted[i];
    // The size test leaves "{}" as literal text, since it has no name to capture under. With
    // pattern "/orgs/{org}/join", the path "/orgs/x1/join" captures org = "x1", while
    // "/orgs//join" is refused for its empty segment.
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
      if (given[i].empty()) return std::nullopt;
      params[segment.substr(1, segment.size() - 2)] = given[i];
    } else if (segment != given[i]) {
      return std::nullopt;
    }
  }
  return params;
}

// --- TLS: a self-signed certificate for 127.0.0.1 made at start, never written anywhere.

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

// Builds the context in an order that matters: key, names and extension go into the certificate
// first and the signature comes last, because it covers all of them. Throws when a key,
// certificate or context cannot be made.
std::unique_ptr<SSL_CTX, SslCtxFree> self_signed_context() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("fake service: no key or certificate");
  // The field counts from zero, so 2 means X.509 version 3, the first version that allows
  // extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts an hour in the past, which tolerates a small clock difference, and ends 24
  // hours after the start.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3{};
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients match the address against the subject alternative names, where an IP address needs its
  // own IP entry; the common name alone is not enough for many of them.
  std::unique_ptr<X509_EXTENSION, ExtensionFree> names(X509V3_EXT_conf_nid(
      nullptr, &v3, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1,DNS:localhost")));
  if (!names || X509_add_ext(cert.get(), names.get(), -1) != 1 ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("fake service: could not sign the certificate");
  }
  // The context takes its own references to the certificate and key, so the owners above may
  // release theirs on return.
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    throw std::runtime_error("fake service: could not set up TLS");
  }
  return ctx;
}

// One accepted connection, plain or TLS. Every wait also watches the service's stop signal.
class Connection {
 public:
  // With TLS the handshake happens here, on the connection's own thread. The wait before it lets a
  // stop end a client that connected but sent nothing; once SSL_accept has begun, the shutdown of
  // the socket is what ends it. After a failure the object exists but is broken, so check broken()
  // before use.
  Connection(UniqueFd fd, int stop_fd, SSL_CTX* tls) : fd_(std::move(fd)), stop_fd_(stop_fd) {
    if (tls == nullptr) return;
    ssl_.reset(SSL_new(tls));
    SSL_set_fd(ssl_.get(), fd_.get());
    if (!wait_readable(std::chrono::milliseconds(-1)) || SSL_accept(ssl_.get()) != 1) {
      ssl_.reset();
      broken_ = true;
    }
  }

  bool broken() const { return broken_; }

  // False when the service stops first; a negative limit waits without end.
  bool wait_readable(std::chrono::milliseconds limit) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone could wait
    // forever for data that is at hand.
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, static_cast<int>(limit.count()));
      if (ready < 0 && errno == EINTR) continue;
      // The stop signal wins even when data is ready too. A timeout gives ready == 0 and so also
      // false. A hang-up by the client counts as readable, and the read that follows finds the
      // end.
      return ready > 0 && fds[1].revents == 0;
    }
  }
  // Sleeps, or returns false at once when the service stops.
  bool pause(std::chrono::milliseconds length) {
    pollfd stop = {stop_fd_, POLLIN, 0};
    // Zero from poll means the full time passed without a stop signal.
    return ::poll(&stop, 1, static_cast<int>(length.count())) == 0;
  }
  void wait_for_stop() {
    pollfd stop = {stop_fd_, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // Some bytes, or 0 at the end of the stream, a failure or the service's stop.
  std::size_t read_some(char* buffer, std::size_t size) {
    if (broken_ || !wait_readable(std::chrono::milliseconds(-1))) return 0;
    long got = ssl_ ? SSL_read(ssl_.get(), buffer, static_cast<int>(size))
                    : ::recv(fd_.get(), buffer, size, 0);
    // The flag stays set: later reads and writes return at once, and serve leaves its loop.
    if (got <= 0) broken_ = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  bool write_all(std::string_view data) {
    while (!data.empty() && !broken_) {
      // One call may take just part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
      // turns a write to a closed peer into an error instead of a SIGPIPE that would end the
      // process.
      long sent = ssl_ ? SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()))
                       : ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        broken_ = true;
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return !broken_;
  }

 private:
  UniqueFd fd_;
  int stop_fd_;
  // Declared after fd_ so that it is destroyed first, while the descriptor it uses is still open.
  std::unique_ptr<SSL, SslFree> ssl_;
  bool broken_ = false;
};

// Reads one request; nothing when the connection ends or carries no valid request.
std::optional<FakeRequest> read_request(Connection& connection, std::string& pending) {
  constexpr std::size_t kHeadLimit = 64 * 1024;
  char buffer[16 * 1024];
  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so the buffer can pass the limit by up to one read, 64 KiB + 16
    // KiB, before an endless head is given up.
    if (pending.size() > kHeadLimit) return std::nullopt;
    auto got = connection.read_some(buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    pending.append(buffer, got);
  }
  FakeRequest request;
  // A view into `pending`; everything needed from it must be copied out before the erase below.
  std::string_view head(pending.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  // Without a first space the start wraps round to 0 and the search finds nothing either, so the
  // test below covers both cases. In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives
  // the target "/a?b=1" and the path "/a".
  auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::nullopt;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    // Headers keep their order, spelling and repeats, so a test can check exactly what the client
    // sent.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  pending.erase(0, head_end + 4);
  // Without a Content-Length the body is empty and whatever follows is taken as the next request.
  std::size_t length = 0;
  if (auto declared = request.header("Content-Length")) length = std::stoul(*declared);
  if (request.header("Transfer-Encoding")) return std::nullopt;  // no client of ours sends it
  while (pending.size() < length) {
    auto got = connection.read_some(buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    pending.append(buffer, got);
  }
  request.body = pending.substr(0, length);
  pending.erase(0, length);
  return request;
}

// Sends one answer as its delivery says; false when the connection must close afterwards.
bool deliver(Connection& connection, const FakeResponse& response) {
  const Delivery& how = response.delivery;
  if (how.stall) {
    connection.wait_for_stop();
    return false;
  }
  if (how.delay.count() > 0 && !connection.pause(how.delay)) return false;
  auto phrase = http_reason_phrase(response.status);
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(phrase.empty() ? "Unknown" : phrase) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    head += name + ": " + value + "\r\n";
    has_length = has_length || lower(name) == "content-length";
  }
  // The first match decides the framing: chunked, then the declared length, then a Content-Length
  // among the response's own headers, and last the real body size.
  if (how.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (how.declared_length) {
    head += "Content-Length: " + std::to_string(*how.declared_length) + "\r\n";
  } else if (!has_length) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += "\r\n";
  if (!connection.write_all(head)) return false;
  if (how.stall_after_head) {
    connection.wait_for_stop();
    return false;
  }
  std::string_view body = response.body;
  if (how.drop_after) body = body.substr(0, std::min(body.size(), *how.drop_after));
  if (how.chunked) {
    // chunk_size must be above zero, as the loop advances by it. Ten bytes with a chunk size of 4
    // go out as chunks of 4, 4 and 2, with the sizes in hexadecimal.
    for (std::size_t at = 0; at < body.size(); at += how.chunk_size) {
      auto chunk = body.substr(at, how.chunk_size);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!connection.write_all(size) || !connection.write_all(chunk) ||
          !connection.write_all("\r\n")) {
        return false;
      }
    }
    // Left out after a drop, so the client sees a chunked body that never ended.
    if (!how.drop_after && !connection.write_all("0\r\n\r\n")) return false;
  } else if (how.trickle.count() > 0) {
    for (char byte : body) {
      if (!connection.pause(how.trickle) || !connection.write_all(std::string_view(&byte, 1))) {
        return false;
      }
    }
  } else if (!connection.write_all(body)) {
    return false;
  }
  // A cut body or a declared length leaves the client unable to tell where this answer ends, so
  // the connection cannot carry another one.
  return !how.drop_after && !how.declared_length;
}

struct Route {
  std::string method;
  std::string pattern;
  FakeService::Handler handler;
};

struct Scripted {
  std::string method;
  std::string path;
  FakeResponse response;
  // Answers left, at least 1; answer removes the entry when it reaches 0.
  std::size_t times;
  bool routed = false;  // the route answers; only `response.delivery` is the script's
};

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    // Names compare without regard to case, and the first of several equal headers wins.
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::vector<std::string> FakeRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lower(header.first));
  return names;
}

json FakeRequest::to_json() const {
  json header_list = json::array();
  // Written as [name, value] pairs, the form from_json reads, because an object would lose the
  // order and the repeats.
  for (const auto& [name, value] : headers) header_list.push_back({name, value});
  return {{"method", method},
          {"target", target},
          {"headers", header_list},
          {"body", body},
          {"connection", connection}};
}

FakeResponse FakeResponse::json(std::uint16_t status, const nlohmann::json& body) {
  return {status, {{"Content-Type", "application/json"}}, body.dump(), {}};
}

FakeResponse FakeResponse::error(std::uint16_t status, const std::string& code,
                                 const std::string& message) {
  return json(status, {{"error", {{"code", code}, {"message", message}}}});
}

FakeResponse FakeResponse::text(std::uint16_t status, std::string body, std::string content_type) {
  return {status, {{"Content-Type", std::move(content_type)}}, std::move(body), {}};
}

// Builds a response from a control request's description. Absent keys take defaults, so {} is an
// empty 200 sent at once. A "json" key wins over "body" and adds its content type. A value of the
// wrong type throws, which control turns into a 400.
FakeResponse FakeResponse::from_json(const nlohmann::json& spec) {
  FakeResponse response;
  response.status = spec.value("status", 200);
  for (const auto& header : spec.value("headers", json::array())) {
    response.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
  }
  if (spec.contains("json")) {
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = spec["json"].dump();
  } else {
    response.body = spec.value("body", "");
  }
  Delivery& how = response.delivery;
  how.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
  how.stall = spec.value("stall", false);
  how.stall_after_head = spec.value("stallAfterHead", false);
  how.chunked = spec.value("chunked", false);
  how.chunk_size = spec.value("chunkSize", how.chunk_size);
  if (spec.contains("declaredLength"))
    how.declared_length = spec["declaredLength"].get<std::uint64_t>();
  if (spec.contains("dropAfter")) how.drop_after = spec["dropAfter"].get<std::size_t>();
  how.trickle = std::chrono::milliseconds(spec.value("trickleMs", 0));
  return response;
}

struct FakeService::Server {
  Options options;
  UniqueFd listener;
  // An eventfd that is written once and stays readable until it is read, so a single write wakes
  // all the threads polling it.
  UniqueFd stop_event;
  std::unique_ptr<SSL_CTX, SslCtxFree> tls;
  std::uint16_t port = 0;

  // Recursive because handlers and hooks run while it is held and may call back into the service,
  // for example to read requests() or add a script. The condition variable is the _any kind since
  // the plain one works only with std::mutex.
  mutable std::recursive_mutex lock;
  mutable std::condition_variable_any logged;
  std::vector<Route> routes;
  std::map<std::string, Handler> controls;  // by path
  std::vector<Scripted> scripts;
  // Keyed by position in the log, counted from 1.
  std::map<std::size_t, FakeResponse> faults;
  Hook hook;
  std::vector<FakeRequest> log;
  std::uint64_t connections = 0;

  // Guards the thread list and the live sockets apart from `lock`, so that a connection can sign
  // on or off while another one's handler is running.
  std::mutex threads_lock;
  std::list<std::thread> threads;
  std::set<int> live_sockets;  // shut down at stop, so that no read or handshake waits on
  std::thread acceptor;

  explicit Server(Options options_in) : options(options_in) {
    if (options.tls) {
      std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to the socket without MSG_NOSIGNAL
      tls = self_signed_context();
    }
    // Must exist before listen starts the accept thread, which polls it from its first step.
    stop_event = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!stop_event.valid()) throw std::runtime_error("fake service: no stop event");
    listen(options.port);
  }

  // Joins the threads; destroying a std::thread that is still joinable would end the program.
  ~Server() { stop_listening(); }

  void listen(std::uint16_t wanted) {
    listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Lets listen_again bind the same port while closed connections of the earlier run still
    // linger in the system.
    int reuse = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free one, and getsockname reads back which it was. A later
    // listen passes that number, so clients keep a working address.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      listener.reset();
      throw std::runtime_error("fake service: could not listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  // Closes the listener and every connection; answers in progress are cut off.
  void stop_listening() {
    if (!acceptor.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_event.get(), &one, sizeof one);
    // First of the joins: once the acceptor has ended, no new connection thread can be added
    // behind the swap below.
    acceptor.join();
    std::list<std::thread> running;
    {
      std::lock_guard guard(threads_lock);
      for (int socket : live_sockets) ::shutdown(socket, SHUT_RDWR);
      // Moved out so that the joins happen without threads_lock, which each ending connection
      // needs to take its socket off the set. Joining under the lock would deadlock.
      running.swap(threads);
    }
    for (auto& thread : running) thread.join();
    listener.reset();
    // Cleared for the next listener's connections, which wait on the same event.
    std::uint64_t count;
    [[maybe_unused]] auto read = ::read(stop_event.get(), &count, sizeof count);
  }

  void accept_loop() {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_event.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept, such as a client that gave up before its turn, is passed over and the
      // loop goes on.
      if (!accepted.valid()) continue;
      // The head and the body go out in separate writes; without this the body waits for the
      // client's delayed acknowledgement of the head, some 40 ms an answer.
      const int on = 1;
      ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::uint64_t number;
      {
        std::lock_guard guard(lock);
        number = ++connections;
      }
      std::lock_guard guard(threads_lock);
      threads.emplace_back(
          [this, fd = std::move(accepted), number]() mutable { serve(std::move(fd), number); });
    }
  }

  void serve(UniqueFd fd, std::uint64_t number) {
    const int socket = fd.get();
    {
      std::lock_guard guard(threads_lock);
      // A thread that gets here after the shutdown pass still ends, because its first wait sees
      // the stop event, which is cleared only after the joins.
      live_sockets.insert(socket);
    }
    // Forgotten before the connection closes the socket, so its number is never shut down
    // after it was given to someone else.
    struct Forget {
      Server& server;
      int socket;
      ~Forget() {
        std::lock_guard guard(server.threads_lock);
        server.live_sockets.erase(socket);
      }
    };
    Connection connection(std::move(fd), stop_event.get(), tls.get());
    Forget forget{*this, socket};
    // Kept across the loop so that bytes of a following request are not lost between two reads.
    std::string pending;
    while (!connection.broken()) {
      auto request = read_request(connection, pending);
      if (!request) return;
      request->connection = number;
      auto response = answer(*request);
      bool keep_open = deliver(connection, response);
      auto closing = request->header("Connection");
      if (!keep_open || (closing && lower(*closing) == "close")) return;
    }
  }

  // Chooses the answer in a fixed order: control route, hook, fault for this request number, first
  // matching script, then route. Control requests return before the log, so they neither count nor
  // shift the numbers. The logged copy is taken before routing and therefore has no params.
  FakeResponse answer(FakeRequest& request) {
    std::lock_guard guard(lock);
    if (request.path.starts_with("/_fake/")) return control(request);
    log.push_back(request);
    const std::size_t number = log.size();
    logged.notify_all();
    if (hook) hook(request, number);
    // A fault serves once and leaves the scripts uncounted: if request 3 has a fault and a script
    // for its path has two uses, both uses remain for later requests.
    if (auto fault = faults.find(number); fault != faults.end()) {
      auto response = std::move(fault->second);
      faults.erase(fault);
      return response;
    }
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->method != request.method || it->path != request.path) continue;
      // Copied, along with the routed flag, before the erase below invalidates the iterator. The
      // oldest matching script is used until it runs out, then the next one takes over. Paths
      // compare exactly and without the query; patterns do not apply.
      auto response = it->response;
      const bool routed = it->routed;
      if (--it->times == 0) scripts.erase(it);
      if (!routed) return response;
      auto answer = routed_answer(request);
      // The route's status, headers and body stand; just the way they are sent is replaced.
      answer.delivery = response.delivery;
      return answer;
    }
    return routed_answer(request);
  }

  FakeResponse routed_answer(FakeRequest& request) {
    // Newest first, so a route added later wins where patterns overlap: "/a/me" added after
    // "/a/{id}" gets the requests for "/a/me".
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method != request.method) continue;
      if (auto params = match_pattern(it->pattern, request.path)) {
        request.params = std::move(*params);
        return it->handler(request);
      }
    }
    return FakeResponse::error(404, "NOT_FOUND", "no route for " + request.path);
  }

  // The program's scripting interface; see fake_service_main.cpp.
  FakeResponse control(const FakeRequest& request) {
    try {
      json body = request.body.empty() ? json::object() : json::parse(request.body);
      if (request.path == "/_fake/requests") {
        json list = json::array();
        for (const auto& entry : log) list.push_back(entry.to_json());
        return FakeResponse::json(200, list);
      }
      if (request.path == "/_fake/script") {
        scripts.push_back({body.at("method").get<std::string>(), body.at("path").get<std::string>(),
                           FakeResponse::from_json(body.at("response")),
                           std::max<std::size_t>(1, body.value("times", std::size_t{1})),
                           body.value("routed", false)});
        return FakeResponse::json(200, json::object());
      }
      if (request.path == "/_fake/fault") {
        faults[body.at("at").get<std::size_t>()] = FakeResponse::from_json(body.at("response"));
        return FakeResponse::json(200, json::object());
      }
      if (request.path == "/_fake/reset") {
        clear();
        return FakeResponse::json(200, json::object());
      }
      // Looked up after the built-in names, so a control route added as "script" or "reset" is
      // never reached.
      if (auto added = controls.find(request.path); added != controls.end()) {
        return added->second(request);
      }
    } catch (const std::exception& e) {
      return FakeResponse::error(400, "BAD_CONTROL", e.what());
    }
    return FakeResponse::error(404, "NOT_FOUND", "no control route " + request.path);
  }

  // Routes, control routes and the connection counter stay. With the log empty, request numbers
  // for faults start at 1 again.
  void clear() {
    log.clear();
    scripts.clear();
    faults.clear();
    hook = nullptr;
  }
};

FakeService::FakeService() : FakeService(Options{}) {}
FakeService::FakeService(Options options) : server_(std::make_unique<Server>(options)) {}
// Defined here because Server is complete only in this file, and the owning pointer needs the full
// type to destroy it.
FakeService::~FakeService() = default;

std::uint16_t FakeService::port() const {
  return server_->port;
}

std::string FakeService::base_url() const {
  return std::string(server_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(server_->port);
}

std::string FakeService::certificate_pem() const {
  // Borrowed from the context, so it must not be freed here. A plain service has none and answers
  // an empty string.
  X509* cert = server_->tls ? SSL_CTX_get0_certificate(server_->tls.get()) : nullptr;
  if (cert == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // The data belongs to the memory BIO, so it is copied before that is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

void FakeService::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard guard(server_->lock);
  auto& routes = server_->routes;
  // The same method and pattern replaces the old handler, and the new one moves to the end, where
  // the search starts.
  std::erase_if(routes, [&](const Route& r) { return r.method == method && r.pattern == pattern; });
  routes.push_back({method, pattern, std::move(handler)});
}

void FakeService::script(const std::string& method, const std::string& path, FakeResponse response,
                         std::size_t times) {
  std::lock_guard guard(server_->lock);
  server_->scripts.push_back({method, path, std::move(response), std::max<std::size_t>(1, times)});
}

void FakeService::script_delivery(const std::string& method, const std::string& path,
                                  Delivery delivery, std::size_t times) {
  // Only its delivery is used; the default status and body never reach the client, as the entry is
  // marked routed.
  FakeResponse how;
  how.delivery = delivery;
  std::lock_guard guard(server_->lock);
  server_->scripts.push_back(
      {method, path, std::move(how), std::max<std::size_t>(1, times), /*routed=*/true});
}

void FakeService::fault_at(std::size_t number, FakeResponse response) {
  std::lock_guard guard(server_->lock);
  server_->faults[number] = std::move(response);
}

void FakeService::on_request(Hook hook) {
  std::lock_guard guard(server_->lock);
  server_->hook = std::move(hook);
}

void FakeService::stop_listening() {
  // Called without the service's lock: handlers still running need that lock to finish, and the
  // joins wait for them.
  server_->stop_listening();
}

void FakeService::listen_again() {
  // The acceptor stays joinable until a stop, so this does nothing while the service is listening.
  if (!server_->acceptor.joinable()) server_->listen(server_->port);
}

void FakeService::control_route(const std::string& name, Handler handler) {
  std::lock_guard guard(server_->lock);
  server_->controls["/_fake/" + name] = std::move(handler);
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard guard(server_->lock);
  return server_->log;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(server_->lock);
  // The wait releases the lock so that requests can be logged meanwhile. The log counts from the
  // last reset, and a count already reached returns true at once.
  return server_->logged.wait_for(guard, limit, [&] { return server_->log.size() >= count; });
}

void FakeService::reset() {
  std::lock_guard guard(server_->lock);
  server_->clear();
}

}  // namespace pel::test
