// The fake service's web pages over plain HTTP (no redirects followed): the hand-off code turns
// into a session cookie once, the signed-in pages need it, and the pages carry their titles,
// colours and the ways out of the service that the panel's checks use.
#include "support/fake_web_pages.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_service_process.h"

namespace pel {
namespace {

using test::FakeWebPages;

struct Answer {
  long status = 0;
  std::string location;
  std::string set_cookie;
  std::string body;
};

std::size_t add_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<Answer*>(out)->body.append(data, size * count);
  return size * count;
}

std::size_t add_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto* answer = static_cast<Answer*>(out);
  auto colon = line.find(": ");
  if (colon != std::string::npos) {
    auto name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location") answer->location = line.substr(colon + 2);
    if (name == "set-cookie") answer->set_cookie = line.substr(colon + 2);
  }
  return size * count;
}

// One request as a browser would send it, without following redirects.
Answer fetch(const std::string& url, const std::vector<std::string>& headers = {},
             const char* method = "GET") {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  Answer answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, add_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, add_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
  auto code = curl_easy_perform(curl.get());
  curl_slist_free_all(list);
  EXPECT_EQ(code, CURLE_OK) << url;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

class FakeWebPagesTest : public ::testing::Test {
 protected:
  // A code from the accounts' web hand-off, as the program asks for one.
  std::string handoff_code() {
    auto tokens = accounts.sign_in();
    auto answer = fetch(service.base_url() + "/api/auth/desktop/web-handoff",
                        {"Authorization: Bearer " + tokens.access_token}, "POST");
    return nlohmann::json::parse(answer.body).at("code").get<std::string>();
  }
  // The cookie pair a Set-Cookie header sets, as the browser sends it back.
  static std::string cookie_of(const Answer& answer) {
    return "Cookie: " + answer.set_cookie.substr(0, answer.set_cookie.find(';'));
  }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  FakeWebPages pages{service, accounts};
};

TEST_F(FakeWebPagesTest, AHandOffCodeGivesOneSessionAndOnlyToAPageOfTheService) {
  struct Case {
    std::string next;
    std::string location;
  };
  const std::vector<Case> cases{
      {"%2Fadmin%2Fusers%3Ftab%3D1", "/admin/users?tab=1"},
      {"%2Fdashboard", "/dashboard"},
      {"%2F%2Felsewhere.example%2Fx", "/dashboard"},
      {"https%3A%2F%2Felsewhere.example%2F", "/dashboard"},
      {"", "/dashboard"},
  };
  for (const auto& c : cases) {
    const auto code = handoff_code();
    const auto url = service.base_url() + "/desktop/handoff?code=" + code + "&next=" + c.next;
    auto first = fetch(url);
    EXPECT_EQ(first.status, 302) << c.next;
    EXPECT_EQ(first.location, c.location) << c.next;
    EXPECT_TRUE(first.set_cookie.starts_with("ternwick_session=web-session-")) << first.set_cookie;
    EXPECT_NE(first.set_cookie.find("; HttpOnly"), std::string::npos);
    // The page it leads to opens with that cookie.
    EXPECT_EQ(fetch(service.base_url() + c.location, {cookie_of(first)}).status, 200) << c.next;

    auto again = fetch(url);
    EXPECT_EQ(again.status, 302) << "a used code";
    EXPECT_EQ(again.location, "/login");
    EXPECT_EQ(again.set_cookie, "");
  }
  auto unknown = fetch(service.base_url() + "/desktop/handoff?code=never-given&next=%2Fdashboard");
  EXPECT_EQ(unknown.location, "/login");
  EXPECT_EQ(unknown.set_cookie, "");
  EXPECT_EQ(pages.sessions().size(), cases.size());
}

TEST_F(FakeWebPagesTest, PagesHaveTheirTitlesAndColoursAndSignedInOnesNeedTheCookie) {
  auto session = cookie_of(
      fetch(service.base_url() + "/desktop/handoff?code=" + handoff_code() + "&next=%2Fdashboard"));
  struct Case {
    std::string path;
    std::string page;
  };
  const std::vector<Case> cases{{"/dashboard", "/dashboard"}, {"/admin", "/admin"},
                                {"/admin/users", "/admin"},   {"/admin/users/7", "/admin"},
                                {"/login", "/login"},         {"/ru/login", "/ru/login"}};
  for (const auto& c : cases) {
    const auto& page = FakeWebPages::page(c.page);
    auto with = fetch(service.base_url() + c.path, {session});
    EXPECT_EQ(with.status, 200) << c.path;
    EXPECT_NE(with.body.find("<title>" + page.title + "</title>"), std::string::npos) << c.path;
    EXPECT_NE(with.body.find("background:" + page.colour), std::string::npos) << c.path;

    for (const auto& stranger : std::vector<std::string>{"", "Cookie: ternwick_session=forged"}) {
      auto without =
          fetch(service.base_url() + c.path,
                stranger.empty() ? std::vector<std::string>{} : std::vector<std::string>{stranger});
      EXPECT_EQ(without.status, page.signed_in ? 302 : 200) << c.path << " " << stranger;
      EXPECT_EQ(without.location, page.signed_in ? "/login" : "") << c.path;
    }
  }
  EXPECT_EQ(FakeWebPages::page("/ru/login").title, "Вход в Ternwick");
}

TEST_F(FakeWebPagesTest, TheDashboardOffersWaysOutAndReportsWhatItFindsOfABridge) {
  auto session = cookie_of(
      fetch(service.base_url() + "/desktop/handoff?code=" + handoff_code() + "&next=%2Fdashboard"));
  auto dashboard = fetch(service.base_url() + "/dashboard", {session}).body;
  const auto port = std::to_string(service.port());
  for (const std::string& part :
       {"id=\"elsewhere\" style=\"top:0px\" href=\"http://localhost:" + port + "/\"",
        "window.open('http://127.0.0.1:" + port + "/admin/popup')",
        std::string("id=\"download\" style=\"top:100px\" href=\"/files/report.csv\" download"),
        std::string("fetch('/page-report?bridge=' + found)")}) {
    EXPECT_NE(dashboard.find(part), std::string::npos) << part << "\n" << dashboard;
  }
  auto file = fetch(service.base_url() + "/files/report.csv");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(fetch(service.base_url() + "/page-report?bridge=undefined,undefined").status, 204);
  EXPECT_EQ(pages.reports(), std::vector<std::string>{"bridge=undefined,undefined"});
}

TEST(FakeWebPagesProgram, TheProgramServesThePages) {
  test::FakeServiceProcess program;
  auto login = fetch(program.base_url() + "/ru/login");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("Вход в Ternwick"), std::string::npos);
  auto dashboard = fetch(program.base_url() + "/dashboard");
  EXPECT_EQ(dashboard.status, 302);
  EXPECT_EQ(dashboard.location, "/login");
}

}  // namespace
}  // namespace pel
