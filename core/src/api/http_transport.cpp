/*
 * Runs HTTP requests with curl on one thread per transport and hands each outcome to the coroutine
 * that waits for it. HttpTransport::send wraps the request in a Transfer and posts it to the
 * engine's queue; the engine's thread prepares it, drives it through curl's multi handle and
 * answers it in finish. Curl's callbacks run on that thread and stop a transfer by recording a
 * verdict, which finish prefers to curl's own result code. The queue and the stopping flag are the
 * state shared between threads, under queue_lock. Destroying the transport stops and joins the
 * thread.
 */
#include "api/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "util/one_shot.h"
#include "util/secret_bytes.h"
#include "util/url.h"

namespace pel {

namespace {

// Atomic because callers set it while transfer threads read it, both when a request is prepared
// and when curl opens a socket.
std::atomic<bool> loopback_only_switch{false};

struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

void init_curl_once() {
  // The result is kept, so after a failed start each later attempt to build a transport reports
  // the same failure without starting curl again.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw AppError::network(std::string("the HTTP client cannot start: ") +
                            curl_easy_strerror(result));
  }
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool is_loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// Every socket is close-on-exec, so programs the app starts never inherit a connection; under
// the loopback-only switch nothing but a loopback address gets a socket at all.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  if (loopback_only() && !is_loopback_address(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A header value must not be able to end the header early or start another.
bool is_valid_header_line(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    // Where char is signed, bytes of UTF-8 text above 0x7F are negative and would count as below
    // 0x20 without this cast.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// One of the two is set: fail fills the error, finish the response.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::optional<AppError> error;
};

// One request in flight; touched only by the transfer thread once posted.
struct Transfer {
  // Curl reads the body from here without copying it, so it must stay unchanged until the easy
  // handle is done with it.
  HttpRequest request;
  OneShotSender<HttpOutcome> answer;
  CurlEasy easy;
  CurlSlist headers;
  HttpResponse response;
  std::uint64_t received = 0;
  // Counts the header lines of all heads together, interim ones included, so a run of 1xx answers
  // cannot get past the head limit.
  std::uint64_t head_received = 0;
  // Set once the final head has ended; finish uses it to tell an overlong header line from a real
  // lack of memory.
  bool head_done = false;
  std::string trusted;  // the certificate curl checks against (tests)
  // Set by a callback that stopped the transfer on purpose.
  std::optional<AppError> verdict;
  char error_text[CURL_ERROR_SIZE] = {};

  Transfer(HttpRequest request_in, OneShotSender<HttpOutcome> answer_in)
      : request(std::move(request_in)), answer(std::move(answer_in)) {}
  // Bodies and headers carry bearer tokens, refresh tokens, sign-in codes and verifiers: they
  // are wiped, with curl's copies of the headers, before the memory goes back.
  ~Transfer() {
    if (request.body) wipe_text(*request.body);
    for (auto& line : request.headers) wipe_text(line);
    for (curl_slist* item = headers.get(); item != nullptr; item = item->next) {
      if (item->data != nullptr) sodium_memzero(item->data, std::strlen(item->data));
    }
  }
  // Curl holds raw pointers into this object, so it stays at one address and is passed around by
  // unique_ptr.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void fail(AppError error) {
    HttpOutcome outcome;
    outcome.error = std::move(error);
    answer.send(std::move(outcome));
  }
};

// More head than any answer of ours needs; curl refuses still longer lines itself, reporting
// them as running out of memory.
constexpr std::uint64_t kHeadLimit = 64 * 1024;

AppError head_too_large() {
  return AppError::network("the response headers are too large");
}

// Called for every header line; the empty line ends a head. Interim (1xx) heads are skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  transfer->head_received += length;
  if (transfer->head_received > kHeadLimit) {
    transfer->verdict = head_too_large();
    // A return value other than the length handed in makes curl abort the transfer; the verdict
    // then supplies the reason.
    return 0;
  }
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  transfer->head_done = true;
  // Stays negative when the answer declares no length, which is why it is signed and tested before
  // each use.
  curl_off_t declared = -1;
  curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (const auto& stream = transfer->request.stream) {
    std::optional<std::uint64_t> known;
    if (declared >= 0) known = static_cast<std::uint64_t>(declared);
    // A stream is shown the final status whatever it is, 5xx included, and decides itself whether
    // to go on; the 5xx shortcut below is for requests without one.
    if (auto refusal = stream->head(static_cast<std::uint16_t>(status), known)) {
      transfer->verdict = std::move(*refusal);
      return 0;
    }
  } else if (status >= 500 && status <= 599) {
    transfer->verdict = AppError::service_unavailable("HTTP " + std::to_string(status));
    return 0;
  }
  // Refuses an oversized answer before any of its body is read. With a limit of 4,194,304 bytes a
  // declared 4,194,304 passes and 4,194,305 does not; a body of undeclared length is caught by the
  // count in on_body.
  if (declared >= 0 && static_cast<std::uint64_t>(declared) > transfer->request.size_limit) {
    transfer->verdict = answer_too_large(transfer->request.size_limit);
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The chunk that would cross the limit is refused whole, before the stream or the response sees
  // it: with 4,194,000 bytes received and a limit of 4,194,304, a chunk of 16,384 would make
  // 4,210,384. A body that exactly fills the limit passes.
  if (transfer->received + length > transfer->request.size_limit) {
    transfer->verdict = answer_too_large(transfer->request.size_limit);
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += length;
  if (const auto& stream = transfer->request.stream) {
    // Chunks are handed on as they arrive, so a stream may already have taken part of a body when
    // the request later fails. The view points into curl's buffer and is valid just for this call.
    if (auto refusal = stream->body(std::string_view(data, length))) {
      transfer->verdict = std::move(*refusal);
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }
  transfer->response.body.append(data, length);
  return length;
}

// Polled by curl throughout the transfer: a cancelled request, or one whose caller has gone,
// stops here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request.cancel.is_cancelled()) {
    // Without the verdict the caller would get a network error for the aborted transfer instead of
    // cancelled.
    transfer->verdict = AppError::cancelled();
    return 1;
  }
  // No verdict is needed here, since nobody is left to read the outcome.
  if (transfer->answer.receiver_gone()) return 1;
  return 0;
}

}  // namespace

void set_loopback_only(bool on) {
  // Applies to requests prepared and sockets opened from now on; connections already open are not
  // closed.
  loopback_only_switch.store(on);
}
bool loopback_only() {
  return loopback_only_switch.load();
}
// Replaced by the test programs' own definition when they link it in.
__attribute__((weak)) std::string loopback_trusted_certificate() {
  return {};
}

// A cause of its own, so that a caller that can ask for less tells it from other failures.
AppError answer_too_large(std::uint64_t size_limit) {
  return AppError::network("the response is too large")
      .because(ErrorCause::answerTooLarge, size_limit);
}

AppError http_error_to_app(const HttpFailure& failure) {
  if (failure.unreachable) return AppError::service_unavailable(failure.description);
  return AppError::network(failure.description);
}

HttpFailure http_failure_from_curl(int curl_code, std::string_view detail, std::string_view url) {
  const auto code = static_cast<CURLcode>(curl_code);
  HttpFailure failure;
  // Timeouts count as unreachable along with failed lookups and connections, whether the whole
  // request took too long or a stream stalled. Other failures, such as a refused certificate, stay
  // network errors.
  failure.unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                        code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT;
  failure.description = curl_easy_strerror(code);
  std::string cause(detail);
  // An empty URL would be found at every position and the loop would never end. After an erase the
  // search goes on at the same place, so repeated URLs all go.
  if (!url.empty()) {
    for (auto at = cause.find(url); at != std::string::npos; at = cause.find(url, at)) {
      cause.erase(at, url.size());
    }
  }
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  // The detail is added only when it says something new: description "A" with detail "B" gives "A:
  // B", and with detail "A" just "A".
  if (!cause.empty() && cause != failure.description) failure.description += ": " + cause;
  return failure;
}

// The thread that executes run is the one that works on the multi handle; other threads just call
// curl_multi_wakeup on it, which curl allows. The owner must call stop before destroying a started
// engine, because destroying a joinable std::thread ends the program.
struct HttpTransport::Engine {
  HttpTransportOptions options;
  CurlMulti multi;
  std::mutex queue_lock;
  std::vector<std::unique_ptr<Transfer>> queued;
  bool stopping = false;
  std::thread thread;

  explicit Engine(HttpTransportOptions options_in) : options(std::move(options_in)) {
    // Curl's global start has to come before the multi handle is made.
    init_curl_once();
    multi.reset(curl_multi_init());
    if (!multi) throw AppError::network("the HTTP client cannot start: curl_multi_init failed");
  }

  void post(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(queue_lock);
      // The flag is checked under the same lock as the push, so a transfer either enters the queue
      // before the stop, and is answered by run, or is refused below.
      if (!stopping) {
        queued.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      transfer->fail(AppError::network("the HTTP client has stopped"));
      return;
    }
    // An idle thread may be sleeping for up to a minute. A wakeup that arrives before the poll
    // starts is remembered and makes that poll return at once, so a request posted in between does
    // not wait.
    curl_multi_wakeup(multi.get());
  }

  void stop() {
    {
      std::lock_guard lock(queue_lock);
      stopping = true;
    }
    curl_multi_wakeup(multi.get());
    // Transfers in flight are not waited for: run fails them on its way out. After the join no
    // curl callback runs any more.
    if (thread.joinable()) thread.join();
  }

  // Sets up the easy handle; false (with the transfer answered) when the request is refused.
  bool prepare(Transfer& transfer) {
    const HttpRequest& request = transfer.request;
    // Checking the name here refuses a foreign host before it is even looked up; open_socket then
    // checks the resolved address.
    if (loopback_only()) {
      auto url = parse_url(request.url);
      if (!url || !url->host || !is_loopback_host(*url->host)) {
        transfer.fail(AppError::network("loopback-only mode refuses the host " +
                                        (url && url->host ? *url->host : request.url)));
        return false;
      }
    }
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      // On failure curl_slist_append returns null and leaves the old list intact, so the list
      // pointer is replaced only on success and the entries already made can still be freed.
      if (auto* grown = curl_slist_append(list, line.c_str())) {
        list = grown;
        return true;
      }
      return false;
    };
    bool built = true;
    for (const auto& line : request.headers) {
      if (!is_valid_header_line(line)) {
        curl_slist_free_all(list);
        // The message carries just the name, because the value may be a token: "Authorization:
        // Bearer x" is reported as "Authorization".
        auto name = line.substr(0, line.find(':'));
        transfer.fail(http_error_to_app(
            {false, "failed to build the request: invalid value for the header " + name}));
        return false;
      }
      built = built && append(line);
    }
    // curl would otherwise ask for "100 Continue" before larger bodies.
    built = built && append("Expect:");
    // Handed over even when an append failed, so the transfer's destructor wipes and frees what
    // was built.
    transfer.headers.reset(list);
    transfer.easy.reset(curl_easy_init());
    if (!built || !transfer.easy) {
      transfer.fail(http_error_to_app({false, "failed to build the request: out of memory"}));
      return false;
    }

    // The options below leave curl with pointers to the transfer, its error buffer, header list
    // and body, so all of them must outlive the handle's use.
    CURL* easy = transfer.easy.get();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Any other scheme, such as file, makes the transfer fail.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb the program's other
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A 3xx comes back as an ordinary answer, so the request's headers and body are not carried on
    // to the address it names.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Progress reports are off by default, and without them on_progress would not be called and a
    // cancelled request would run on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    // Nothing older than TLS 1.2, whatever the library or the system would still accept.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (loopback_only()) {
      // Turns off proxies for every host. A proxy on a loopback address would pass the socket
      // check and could still forward the request elsewhere.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      transfer.trusted = loopback_trusted_certificate();
      if (!transfer.trusted.empty()) {
        // Curl does not copy the blob's bytes, so the certificate is kept in the transfer; the
        // small blob record itself may go after the call.
        curl_blob blob{transfer.trusted.data(), transfer.trusted.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      }
    }
    if (request.stream) {
      // Replaces the overall limit set above, because a long download may rightly take longer. A
      // stream fails instead when it stays below its minimum speed for the stall time; the connect
      // limit still holds.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.stream->stall_bytes_per_second);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(request.stream->stall_time.count()));
    }
    if (request.body) {
      // With an explicit size curl does not look for a terminating zero, so a body may contain
      // zero bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    // Setting a body turns the request into a POST, so even a GET needs its method named when it
    // has one; a GET without a body is curl's default.
    if (request.method != "GET" || request.body) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return true;
  }

  void finish(Transfer& transfer, CURLcode result) {
    // Comes first because curl's code for a stop by callback tells just that it was stopped, not
    // why.
    if (transfer.verdict) {
      transfer.fail(std::move(*transfer.verdict));
      return;
    }
    if (result == CURLE_OUT_OF_MEMORY && !transfer.head_done) {
      transfer.fail(head_too_large());
      return;
    }
    if (result != CURLE_OK) {
      transfer.fail(http_error_to_app(
          http_failure_from_curl(result, transfer.error_text, transfer.request.url)));
      return;
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<std::uint16_t>(status);
    HttpOutcome outcome;
    outcome.response = std::move(transfer.response);
    transfer.answer.send(std::move(outcome));
  }

  void run() {
    // Owns the transfers that curl works on, found by their handle. It is local to this thread and
    // needs no lock.
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      bool stop_now = false;
      {
        std::lock_guard lock(queue_lock);
        // Takes the whole queue at once, so preparing requests and all of curl's work happen
        // outside the lock and posting does not wait for the network.
        arrived.swap(queued);
        stop_now = stopping;
      }
      if (stop_now) break;
      for (auto& transfer : arrived) {
        // A refused transfer has already been answered, and it is freed with the rest of this
        // batch.
        if (!prepare(*transfer)) continue;
        CURL* easy = transfer->easy.get();
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
          transfer->fail(http_error_to_app({false, "failed to start the request"}));
          continue;
        }
        running.emplace(easy, std::move(transfer));
      }
      int still_running = 0;
      curl_multi_perform(multi.get(), &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        // Copied first, because removing the handle makes the message invalid.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi.get(), message->easy_handle);
        // The order matters: the handle leaves the multi handle, the caller gets its answer, and
        // then the erase destroys the transfer, which wipes its texts and frees the handle.
        finish(*found->second, result);
        running.erase(found);
      }
      // While transfers run, look again often enough that a cancelled one stops promptly.
      const int wait_ms = running.empty() ? 60'000 : 100;
      curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    for (auto& [easy, transfer] : running) {
      // Handles are detached before the map goes out of scope and cleans them up.
      curl_multi_remove_handle(multi.get(), easy);
      transfer->fail(AppError::network("the HTTP client has stopped"));
    }
    std::lock_guard lock(queue_lock);
    // Answers what was posted after the last swap; with the stopping flag set, post adds nothing
    // more.
    for (auto& transfer : queued) transfer->fail(AppError::network("the HTTP client has stopped"));
    queued.clear();
  }
};

HttpTransport::HttpTransport(HttpTransportOptions options)
    : engine_(std::make_unique<Engine>(std::move(options))) {
  try {
    // The thread starts once the engine is complete. It keeps a plain pointer, which stays valid
    // because the destructor joins the thread before the engine is freed.
    engine_->thread = std::thread([engine = engine_.get()] { engine->run(); });
  } catch (const std::system_error& e) {
    throw AppError::network(std::string("the HTTP client cannot start: ") + e.what());
  }
}

HttpTransport::~HttpTransport() {
  engine_->stop();
}

asio::awaitable<HttpResponse> HttpTransport::send(HttpRequest request) {
  auto slot = make_one_shot<HttpOutcome>();
  auto receiver = std::move(slot.second);
  // The transfer takes the request and the sending end, while this coroutine keeps the receiver.
  // If the coroutine is destroyed while it waits, on_progress sees that the receiver has gone and
  // stops the transfer.
  engine_->post(std::make_unique<Transfer>(std::move(request), std::move(slot.first)));
  auto outcome = co_await receiver.receive();
  if (!outcome) throw AppError::network("the HTTP client has stopped");
  // The error made on the transfer thread is thrown here, in the caller's coroutine.
  if (outcome->error) throw std::move(*outcome->error);
  co_return std::move(*outcome->response);
}

}  // namespace pel
