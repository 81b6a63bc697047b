/*
 * Drives the API client against a scripted fake service and checks both ends: the requests the
 * service logged, and the response or AppError the caller received. Most tests script an answer
 * for a path, send a request, and block until the coroutine has finished. An ordinary error status
 * still comes back as a response and becomes an AppError only in api_check_status, whereas a 503,
 * a transport failure or an oversized answer fails the send itself. The remaining tests look at
 * how bodies are read into records and at the symbols of the built library.
 */
#include "api/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <future>

#include "platform/build_arch.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/tcp_listeners.h"
#include "support/test_app.h"
#include "util/runtime.h"

namespace pel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeResponse;
using test::FakeService;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* const kCanonicalId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// There is no session in this account, and requests carry an Authorization header only when a test
// sets bearer_token itself.
AccountFile account_at(const std::string& server) {
  AccountFile account;
  account.version = 1;
  account.server = server;
  account.device_id = kCanonicalId;
  return account;
}

// Runs the coroutine to its end while the calling thread waits. An exception thrown inside it
// comes out here, which failure_of relies on. The request is taken by value, so a caller may send
// the same one again.
ApiResponse send(ApiClient& client, ApiRequest request) {
  return block_on(api_send(client, std::move(request)));
}

ApiRequest get_request(const std::string& path) {
  ApiRequest request;
  request.path = path;
  return request;
}

// The error a request fails with; a request that answers is a test failure.
AppError failure_of(ApiClient& client, ApiRequest request) {
  try {
    auto response = send(client, std::move(request));
    // ADD_FAILURE records the failure but does not leave the function, so control goes on to the
    // placeholder error at the end and the caller's own checks still run.
    ADD_FAILURE() << "answered " << response.status;
  } catch (const AppError& e) {
    return e;
  }
  return AppError::other("(no error)");
}

// Uses the steady clock so that an adjustment of the system time during a test cannot distort the
// result.
std::chrono::steady_clock::duration time_of(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::steady_clock::now() - start;
}

// The order of the members matters: client is initialised from service.base_url(), so service has
// to be declared first. It is then also destroyed last, after the client that talks to it.
// GoogleTest builds a new fixture for each test, so request logs do not carry over.
class ServiceClient : public ::testing::Test {
 protected:
  FakeService service;
  ApiClient client{account_at(service.base_url()), std::nullopt};
};

TEST(ServiceRequests, CarryTheirHeadersInOrderAndLeaveAccountJsonAsItWas) {
  FakeService service;
  test::TestApp app(false);
  std::filesystem::create_directories(app.app_data());
  // The stored id is in upper case and in braces. The header must carry the canonical lower-case
  // form, while the file and the account in memory keep the text exactly as stored.
  const std::string stored = std::string(R"({"version":1,"server":")") + service.base_url() +
                             R"(","deviceId":"{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"})";
  test::write_text(app.app_data() / "account.json", stored);
  app.app().states().manage<SecretStore>(std::make_shared<test::MemorySecretStore>());
  // The file and the secret store have to be in place before this call, because the client fetched
  // on the next line already holds the account that was read from the file.
  setup(app.app());
  auto& client = *app.app().state<ApiClient>();

  send(client, get_request("/api/auth/me"));
  ApiRequest authorised;
  authorised.method = "POST";
  authorised.path = "/api/desktop/devices";
  authorised.bearer_token = "token-1";
  authorised.body = R"({"name":"pc"})";
  send(client, authorised);
  ApiRequest probe = get_request("/downloads/desktop/update.json");
  // Switches off only the device id header; the other default headers are still expected on this
  // request.
  probe.device_header = false;
  send(client, probe);
  // A POST without a body must not announce one, so neither Content-Type nor Content-Length is
  // expected in its log entry.
  ApiRequest bodiless_post;
  bodiless_post.method = "POST";
  bodiless_post.path = "/api/auth/logout";
  bodiless_post.bearer_token = "token-1";
  send(client, bodiless_post);

  auto log = service.requests();
  // ASSERT rather than EXPECT, since the lines below index the log and would run past its end if a
  // request were absent.
  ASSERT_EQ(log.size(), 4u);
  // ElementsAre compares the whole list in order, so an added, missing or moved header fails the
  // test, not just a wrong value.
  EXPECT_THAT(log[0].header_names(),
              ElementsAre("host", "user-agent", "accept", "x-pel-device-id"));
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  EXPECT_EQ(log[0].header("X-PEL-Device-ID"), kCanonicalId);
  EXPECT_EQ(log[0].header("User-Agent"),
            std::string("Pellmora/0.2.0 (Linux; ") + std::string(platform::build_arch()) + ")");
  EXPECT_THAT(log[1].header_names(),
              ElementsAre("host", "user-agent", "accept", "x-pel-device-id", "authorization",
                          "content-type", "content-length"));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].body, R"({"name":"pc"})");
  EXPECT_THAT(log[2].header_names(), ElementsAre("host", "user-agent", "accept"));
  EXPECT_THAT(log[3].header_names(),
              ElementsAre("host", "user-agent", "accept", "x-pel-device-id", "authorization"));
  EXPECT_EQ(log[3].method, "POST");
  EXPECT_EQ(log[3].body, "");

  // Neither the setup nor the four requests may rewrite the file, not even to normalise the id.
  EXPECT_EQ(test::read_text(app.app_data() / "account.json"), stored);
  EXPECT_EQ(client.account().device_id, "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
}

TEST_F(ServiceClient, PathsMustResolveToTheServiceItself) {
  // The path is resolved before it is sent: "/a/../b" reaches the service as "/b", while a query
  // string passes through untouched.
  for (const char* path : {"/", "/api/desktop/sync/items?after=3&limit=200", "/a/../b"}) {
    send(client, get_request(path));
  }
  auto log = service.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/");
  EXPECT_EQ(log[1].target, "/api/desktop/sync/items?after=3&limit=200");
  EXPECT_EQ(log[2].target, "/b");

  // These either lack the leading slash or start with two slashes. URL resolution takes what
  // follows a double slash as a host, and for http a backslash counts as a slash, so
  // "/\evil.example" would also leave the service. The loopback address is refused in the same
  // way, because the rule is about the form of the path and not about the host it names.
  for (const char* path :
       {"", "x", "api/x", "//x", "//127.0.0.1/x", "/\\evil.example", "/\\\\evil.example/x"}) {
    SCOPED_TRACE(path);
    auto error = failure_of(client, get_request(path));
    EXPECT_EQ(error.kind(), "other");
    EXPECT_EQ(error.message(), std::string("invalid API path ") + path);
  }
  EXPECT_EQ(service.requests().size(), 3u) << "a refused path sends nothing";
}

TEST(ServiceRequests, AStoredServerThatFailsTheCheckFallsBackToTheDefault) {
  FakeService service;
  // Plain http is for loopback only; a hand-edited file may still hold another host.
  ApiClient client(account_at("http://example.org"), std::nullopt);
  // The macro is a string literal, so the compiler joins it with the "/" that follows; the base
  // URL ends in a slash.
  EXPECT_EQ(client.base_url(), PELLMORA_SERVICE_URL "/");
  auto error = failure_of(client, get_request("/api/auth/me"));
  // The fallback address is not loopback, and the loopback-only mode stops the request before it
  // leaves. That refusal also shows that the client really used the default and not the fake
  // service.
  EXPECT_EQ(error.kind(), "network");
  EXPECT_THAT(error.message(), HasSubstr("loopback-only mode refuses the host"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClient, FailureAnswersBecomeErrorKinds) {
  // Each letter takes two bytes in UTF-8. The message of 1000 letters must be cut to 300 letters,
  // which is 600 bytes; a cut at 300 bytes would leave only 150 of them.
  std::string cyrillic;
  for (int i = 0; i < 1000; ++i) cyrillic += "\xD0\x96";  // Ж
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\xD0\x96";
  FakeResponse redirect = FakeResponse::text(302, "");
  redirect.headers.emplace_back("Location", "https://example.org/elsewhere");
  struct Case {
    const char* label;
    FakeResponse response;
    std::uint16_t status;
    std::string kind, message;
  };
  // The http message reads "status code: message". Without a code, the space before the colon
  // remains, and without a readable message the standard phrase for the status takes its place.
  const Case cases[] = {
      {"empty 404", FakeResponse::text(404, ""), 404, "http",
       "the server answered 404 : Not Found"},
      {"403 that is not JSON", FakeResponse::text(403, "<html>no</html>", "text/html"), 403, "http",
       "the server answered 403 : Forbidden"},
      {"service error record", FakeResponse::error(409, "REVISION_CONFLICT", "stale"), 409, "http",
       "the server answered 409 REVISION_CONFLICT: stale"},
      {"long message cut to 300 characters", FakeResponse::error(400, "", cyrillic), 400, "http",
       "the server answered 400 : " + cut},
      {"revoked device", FakeResponse::error(403, "DEVICE_REVOKED", "gone"), 403, "revoked",
       "this device was revoked"},
      {"redirect is an answer, not followed", redirect, 302, "http",
       "the server answered 302 : Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.script("GET", "/api/x", c.response);
    auto response = send(client, get_request("/api/x"));
    // The send succeeds for all of these statuses; the error arises only in the status check
    // below.
    EXPECT_EQ(response.status, c.status);
    try {
      api_check_status(response);
      ADD_FAILURE() << "passed the status check";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.message(), c.message);
      // The status is compared for the http kind only; a revoked device is told apart by its kind
      // alone.
      if (c.kind == "http") EXPECT_EQ(e.to_json()["status"], c.status);
    }
  }
  EXPECT_EQ(service.requests().size(), std::size(cases)) << "the redirect was not followed";
}

TEST_F(ServiceClient, AServerErrorFailsAtItsHeadWithoutWaitingForTheBody) {
  FakeResponse trickling = FakeResponse::error(503, "MAINTENANCE", "back soon");
  trickling.delivery.trickle = milliseconds(200);  // the body would take about 10 s
  service.script("GET", "/api/x", trickling);
  std::optional<AppError> error;
  auto elapsed = time_of([&] { error = failure_of(client, get_request("/api/x")); });
  EXPECT_EQ(error->kind(), "serviceUnavailable");
  // The message holds only the status. MAINTENANCE and "back soon" are in the body, which is not
  // waited for.
  EXPECT_EQ(error->message(), "Ternwick is unavailable: HTTP 503");
  // The limit lies well below the roughly 10 seconds the body would need, yet leaves room for a
  // slow machine.
  EXPECT_LT(elapsed, seconds(5));
}

TEST_F(ServiceClient, AnswersAreCappedByTheirDeclaredLengthAndByWhatArrives) {
  constexpr std::size_t kLimit = 1024 * 1024;
  FakeResponse huge = FakeResponse::text(200, "");
  huge.delivery.declared_length = 300'000'000;
  // No body byte follows the headers, so only the declared length can cause the refusal; a client
  // that counted arriving bytes would hang here.
  huge.delivery.stall_after_head = true;
  service.script("GET", "/huge", huge);
  std::optional<AppError> error;
  auto elapsed = time_of([&] { error = failure_of(client, get_request("/huge")); });
  EXPECT_EQ(error->message(), "network error: the response is too large");
  EXPECT_LT(elapsed, seconds(5)) << "failed before any byte of the body";

  struct Case {
    const char* label;
    std::size_t body_size;
    bool chunked;
    bool passes;
  };
  // The limit is inclusive: 1048576 bytes pass and 1048577 do not, whether the length is declared
  // up front or found by counting chunks.
  const Case cases[] = {
      {"chunked, exactly the limit", kLimit, true, true},
      {"chunked, one byte more", kLimit + 1, true, false},
      {"declared, exactly the limit", kLimit, false, true},
      {"declared, one byte more", kLimit + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeResponse response = FakeResponse::text(200, std::string(c.body_size, 'x'));
    response.delivery.chunked = c.chunked;
    // The odd size keeps the limit off a chunk boundary. Fifteen chunks of 65537 bytes make
    // 983055, so in the case of one byte too many the last chunk brings 65522 bytes, of which
    // 65521 would still fit. The excess must therefore be noticed inside a chunk.
    response.delivery.chunk_size = 64 * 1024 + 1;
    service.script("GET", "/body", response);
    ApiRequest request = get_request("/body");
    request.size_limit = kLimit;
    if (c.passes) {
      EXPECT_EQ(send(client, request).body.size(), c.body_size);
    } else {
      EXPECT_EQ(failure_of(client, request).message(), "network error: the response is too large");
    }
  }
}

TEST_F(ServiceClient, HostileAnswersAreRefusedWhileTheyArrive) {
  // A service request keeps its default limit: its answers are small records.
  auto chunked = [](std::size_t size) {
    FakeResponse response = FakeResponse::text(200, std::string(size, 'x'));
    // A chunked answer declares no length, so its size shows only as the bytes come in.
    response.delivery.chunked = true;
    return response;
  };
  FakeResponse long_header = FakeResponse::text(200, "{}");
  long_header.headers.emplace_back("X-Pad", std::string(200 * 1024, 'h'));
  FakeResponse many_headers = FakeResponse::text(200, "{}");
  // No line is large by itself here, about 1 KiB each, so this answer can be refused only for its
  // headers taken together.
  for (int i = 0; i < 100; ++i) {
    many_headers.headers.emplace_back("X-Pad-" + std::to_string(i), std::string(1024, 'h'));
  }
  struct Case {
    const char* label;
    FakeResponse response;
    std::string message;
  };
  const Case cases[] = {
      {"a body just over the limit, chunked", chunked(kServiceAnswerLimit + 1),
       "network error: the response is too large"},
      {"a body far over the limit, chunked", chunked(64 * 1024 * 1024),
       "network error: the response is too large"},
      {"one header line of 200 KiB", long_header,
       "network error: the response headers are too large"},
      {"a hundred header lines of 1 KiB", many_headers,
       "network error: the response headers are too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.script("GET", "/api/x", c.response);
    EXPECT_EQ(failure_of(client, get_request("/api/x")).message(), c.message);
  }
  // The client is none the worse for it.
  service.script("GET", "/api/x", chunked(kServiceAnswerLimit));
  // The same client has just refused four answers and must still work. A body of exactly the limit
  // passes, where one byte more was refused above.
  EXPECT_EQ(send(client, get_request("/api/x")).body.size(), kServiceAnswerLimit);
}

TEST(ServiceRequests, TheShippedCodeCanTrustNoCertificateButTheSystemsOwn) {
  // What the shipped program is linked from: a way to trust the fake service's certificate
  // must exist only in the test programs, so the transport's own answer is a weak "none".
  const std::string command =
      std::string("nm -C --defined-only '") + PELLMORA_CORE_ARCHIVE + "' 2>/dev/null";
  // The deleter closes the pipe if an assertion leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::vector<std::string> overrides;
  std::size_t symbols = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    const std::string text = line;
    // Counts the lines read, and nm also prints headings for the members of an archive, so only
    // zero or not zero has a meaning.
    ++symbols;
    if (text.find("trusted_certificate") != std::string::npos ||
        text.find("trust_loopback_certificate") != std::string::npos)
      overrides.push_back(text.substr(0, text.find('\n')));
  }
  // release() takes the pipe away from the unique_ptr, so that it is closed once and the exit
  // status can be checked.
  ASSERT_EQ(::pclose(pipe.release()), 0) << "nm could not read " << PELLMORA_CORE_ARCHIVE;
  ASSERT_GT(symbols, 0u);
  ASSERT_EQ(overrides.size(), 1u) << ::testing::PrintToString(overrides);
  // In nm output the letter before the name is the symbol type: W is a weak definition, which a
  // strong one in a test program replaces at link time. A strong function in the archive would
  // show as T.
  EXPECT_NE(overrides[0].find(" W pel::loopback_trusted_certificate"), std::string::npos)
      << overrides[0];
}

// Timeouts and refused connections count as the service being unavailable. Failures after a
// connection was made, such as a broken body or a certificate that is not accepted, are network
// errors.
TEST(ServiceRequests, TransportFailuresAreUnavailableOrNetwork) {
  FakeService plain;
  FakeService tls(FakeService::Options{.tls = true});
  // Only the stall is about the time limit; every other case keeps the generous default.
  ApiClientOptions short_limit;
  short_limit.request_timeout = milliseconds(500);
  struct Case {
    const char* label;
    std::string server;
    std::optional<FakeResponse> answer;
    std::string kind;
    bool short_request_limit = false;
  };
  FakeResponse stall;
  stall.delivery.stall = true;
  FakeResponse dropped = FakeResponse::text(200, std::string(1000, 'x'));
  // The answer has 1000 bytes of body and the connection closes after 10, so the transfer ends
  // short of its length.
  dropped.delivery.drop_after = 10;
  FakeResponse length_only = FakeResponse::text(200, "");
  length_only.delivery.declared_length = 100;
  const Case cases[] = {
      {"refused port", "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()),
       std::nullopt, "serviceUnavailable"},
      {"no answer within the request limit", plain.base_url(), stall, "serviceUnavailable", true},
      {"connection dropped in the body", plain.base_url(), dropped, "network"},
      {"length declared, no body", plain.base_url(), length_only, "network"},
      {"self-signed certificate", tls.base_url(), FakeResponse::text(200, "{}"), "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.answer) plain.script("GET", "/api/x", *c.answer);
    // Each case gets a client of its own, so no open connection or option carries over from the
    // case before.
    ApiClient client(account_at(c.server), std::nullopt, nullptr,
                     c.short_request_limit ? short_limit : ApiClientOptions{});
    auto error = failure_of(client, get_request("/api/x"));
    EXPECT_EQ(error.kind(), c.kind) << error.message();
    EXPECT_THAT(error.message(), ::testing::Not(HasSubstr("/api/x"))) << "no URL in the text";
  }
}

// The first send returns only after its answer is complete, so its connection is free again when
// the second request starts and can be reused.
TEST_F(ServiceClient, RequestsShareOneConnection) {
  send(client, get_request("/one"));
  send(client, get_request("/two"));
  auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection);
}

TEST_F(ServiceClient, StalledRequestsHoldNoPoolThreadAndStopWhenCancelled) {
  FakeResponse stall;
  stall.delivery.stall = true;
  service.script("GET", "/stall", stall, 1000);
  // As many stalled requests as the blocking pool has threads: were each one waiting on a
  // pool thread, nothing else could run there.
  const std::size_t count = Runtime::instance().blocking_pool_threads();
  // One flag is assigned to all the requests, and the single cancel() below has to reach each of
  // them.
  CancelFlag cancel;
  std::vector<std::future<ApiResponse>> stalled;
  for (std::size_t i = 0; i < count; ++i) {
    ApiRequest request = get_request("/stall");
    request.cancel = cancel;
    // co_spawn starts the request without waiting for it, and use_future delivers its result or
    // exception through the future. Calling send here would block on the first stalled request.
    stalled.push_back(asio::co_spawn(Runtime::instance().executor(),
                                     api_send(client, std::move(request)), asio::use_future));
  }
  // Waits until the service has seen every request; otherwise the job below might run before the
  // requests are stalled and prove nothing.
  ASSERT_TRUE(service.wait_for_requests(count));

  test::MemorySecretStore store;
  store.set("entry", "secret");
  auto keyring_job = [&] { return store.get("entry"); };
  // The job goes to the blocking pool and this thread waits for it, so the reference to the local
  // store stays valid while it runs.
  auto read = block_on(run_blocking(keyring_job));
  EXPECT_EQ(read, "secret");

  cancel.cancel();
  for (auto& request : stalled) {
    // The time limit turns a cancellation that does not arrive into a failed assertion instead of
    // an endless wait in get().
    ASSERT_EQ(request.wait_for(seconds(10)), std::future_status::ready);
    try {
      request.get();
      ADD_FAILURE() << "a stalled request answered";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), "cancelled");
    }
  }
}

TEST_F(ServiceClient, ADeviceIdThatIsNoHeaderValueFailsBeforeSending) {
  auto account = account_at(service.base_url());
  // The line break would end the header and start another one, so the id cannot be sent as a
  // value. The request fails as a whole, and the error names the header.
  account.device_id = "abc\r\nX-Other: 1";
  ApiClient broken(account, std::nullopt);
  auto error = failure_of(broken, get_request("/api/x"));
  EXPECT_EQ(error.kind(), "network");
  EXPECT_THAT(error.message(), HasSubstr("X-PEL-Device-ID"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClient, BodiesThatDoNotReadAsTheRecordAreUnexpectedResponses) {
  // A minimal record for the reader, which builds its result through from_json. Only id is read,
  // and it must be a string.
  struct Record {
    std::string id;
    static Record from_json(const JsonValue& value) {
      return {read_member<std::string>(value, "id")};
    }
  };
  struct Case {
    std::string body;
    std::string message;
  };
  // Lines and columns count from 1. In {"id": 5} the wrong value stands at column 8, and for the
  // repeated key the position is the closing quote of the second "id", column 14. A text that
  // breaks off is reported at its last character. Nesting may go 64 levels deep, so 65 brackets
  // are refused.
  const Case cases[] = {
      {R"({"id":)", "unexpected response from the server (Eof error at line 1, column 6)"},
      {"{]", "unexpected response from the server (Syntax error at line 1, column 2)"},
      {"{\"id\": 5}", "unexpected response from the server (Data error at line 1, column 8)"},
      {R"({"id":"a","id":"b"})",
       "unexpected response from the server (Data error at line 1, column 14)"},
      {std::string(65, '[') + std::string(65, ']'),
       "unexpected response from the server (recursion limit exceeded: arrays and objects nest "
       "deeper than 64 levels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      // The response is built by hand, so only the reading of the body is tested and no request is
      // made.
      read_service_answer<Record>(ApiResponse{200, c.body});
      ADD_FAILURE() << "read";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), "other");
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(read_service_answer<Record>(ApiResponse{200, R"({"id":"x","more":1})"}).id, "x");
}

}  // namespace
}  // namespace pel
