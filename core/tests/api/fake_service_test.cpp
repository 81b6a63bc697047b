// The fake service itself: routes with state, scripting, faults and hooks, in process and as
// the pellmora-fake-service program, driven through the real service client.
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "support/fake_service_process.h"
#include "util/runtime.h"

namespace pel {
namespace {

using nlohmann::json;
using test::FakeRequest;
using test::FakeResponse;
using test::FakeService;

ApiClient client_of(const std::string& base_url) {
  AccountFile account;
  account.version = 1;
  account.server = base_url;
  account.device_id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  return ApiClient(account, std::nullopt);
}

ApiResponse call(ApiClient& client, const std::string& method, const std::string& path,
                 std::optional<json> body = std::nullopt) {
  ApiRequest request;
  request.method = method;
  request.path = path;
  if (body) request.body = body->dump();
  return block_on(api_send(client, std::move(request)));
}

TEST(FakeService, RoutesKeepStateAndScriptsFaultsAndHooksComeFirst) {
  FakeService service;
  // A stateful route of the kind later endpoints add: items kept per vault.
  std::map<std::string, std::vector<std::string>> items;
  service.route("PUT", "/api/vaults/{vault}/items/{item}", [&](const FakeRequest& request) {
    items[request.params.at("vault")].push_back(request.params.at("item"));
    return FakeResponse::json(200, {{"count", items[request.params.at("vault")].size()}});
  });
  service.route("GET", "/api/vaults/{vault}/items", [&](const FakeRequest& request) {
    return FakeResponse::json(200, items[request.params.at("vault")]);
  });
  std::vector<std::size_t> seen;
  service.on_request([&](const FakeRequest&, std::size_t number) { seen.push_back(number); });
  service.fault_at(3, FakeResponse::error(500, "", ""));
  service.script("GET", "/api/vaults/v1/items", FakeResponse::json(200, {"scripted"}), 1);

  auto client = client_of(service.base_url());
  EXPECT_EQ(json::parse(call(client, "PUT", "/api/vaults/v1/items/a", json::object()).body),
            json({{"count", 1}}));
  EXPECT_EQ(json::parse(call(client, "GET", "/api/vaults/v1/items").body), json({"scripted"}));
  EXPECT_THROW(call(client, "PUT", "/api/vaults/v1/items/b", json::object()), AppError)
      << "the third request is the fault";
  EXPECT_EQ(json::parse(call(client, "PUT", "/api/vaults/v2/items/c", json::object()).body),
            json({{"count", 1}}));
  EXPECT_EQ(json::parse(call(client, "GET", "/api/vaults/v1/items").body), json({"a"}));
  EXPECT_EQ(call(client, "GET", "/api/vaults").status, 404) << "no route";
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));

  // A later route of the same pattern replaces the earlier one.
  service.route("GET", "/api/vaults/{vault}/items",
                [](const FakeRequest&) { return FakeResponse::json(200, json::array()); });
  EXPECT_EQ(call(client, "GET", "/api/vaults/v1/items").body, "[]");
  service.reset();
  EXPECT_TRUE(service.requests().empty());
}

TEST(FakeService, ScriptedDeliveryHoldsBackTheRoutedAnswer) {
  FakeService service;
  int count = 0;
  service.route("GET", "/api/count", [&](const FakeRequest&) {
    return FakeResponse::json(200, {{"count", ++count}});
  });
  test::Delivery slow;
  slow.delay = std::chrono::milliseconds(400);
  service.script_delivery("GET", "/api/count", slow);
  auto client = client_of(service.base_url());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(json::parse(call(client, "GET", "/api/count").body)["count"], 1) << "the route answers";
  EXPECT_GE(std::chrono::steady_clock::now() - started, slow.delay);
  EXPECT_EQ(json::parse(call(client, "GET", "/api/count").body)["count"], 2);
}

TEST(FakeService, GoesDownAndComesBackOnItsPortWithItsState) {
  FakeService service;
  int count = 0;
  service.route("POST", "/api/count", [&](const FakeRequest&) {
    return FakeResponse::json(200, {{"count", ++count}});
  });
  auto client = client_of(service.base_url());
  const auto port = service.port();
  EXPECT_EQ(json::parse(call(client, "POST", "/api/count", json::object()).body)["count"], 1);

  // The client's kept-alive connection is cut with the port.
  service.stop_listening();
  try {
    call(client, "POST", "/api/count", json::object());
    ADD_FAILURE() << "a service that is down answers nothing";
  } catch (const AppError& e) {
    EXPECT_EQ(e.variant(), ErrorVariant::serviceUnavailable) << e.message();
  }

  service.listen_again();
  EXPECT_EQ(service.port(), port);
  EXPECT_EQ(json::parse(call(client, "POST", "/api/count", json::object()).body)["count"], 2);
  EXPECT_EQ(service.requests().size(), 2u) << "the refused request never arrived";
}

TEST(FakeService, RunsAsAProgramScriptedOverItsControlRoutes) {
  test::FakeServiceProcess program;
  auto client = client_of(program.base_url());
  call(client, "POST", "/_fake/script",
       json{{"method", "GET"},
            {"path", "/api/auth/me"},
            {"times", 2},
            {"response", {{"status", 200}, {"json", {{"id", "u1"}}}}}});
  call(client, "POST", "/_fake/fault", json{{"at", 3}, {"response", {{"status", 503}}}});

  EXPECT_EQ(json::parse(call(client, "GET", "/api/auth/me").body), json({{"id", "u1"}}));
  EXPECT_EQ(json::parse(call(client, "GET", "/api/auth/me").body), json({{"id", "u1"}}));
  try {
    call(client, "GET", "/api/auth/me");
    ADD_FAILURE() << "the third request is the fault";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Ternwick is unavailable: HTTP 503");
  }

  auto log = json::parse(call(client, "GET", "/_fake/requests").body);
  ASSERT_EQ(log.size(), 3u) << "control requests are not logged";
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], "/api/auth/me");
  EXPECT_EQ(log[0]["headers"][2], json({"Accept", "application/json"}));
  EXPECT_EQ(log[0]["connection"], log[1]["connection"]);

  // A routed script keeps only its delivery: the route's own answer (here none) goes out.
  call(client, "POST", "/_fake/script",
       json{{"method", "GET"},
            {"path", "/api/none"},
            {"routed", true},
            {"response", {{"status", 200}, {"delayMs", 10}}}});
  EXPECT_EQ(call(client, "GET", "/api/none").status, 404);

  call(client, "POST", "/_fake/reset", json::object());
  EXPECT_EQ(call(client, "GET", "/_fake/requests").body, "[]");
  EXPECT_EQ(call(client, "POST", "/_fake/script", json{{"path", "/x"}}).status, 400)
      << "a control request without its fields is refused";
}

}  // namespace
}  // namespace pel
