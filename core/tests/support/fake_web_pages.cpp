/*
 * Registers handlers on the fake service that take a browser from hand-off to signed-in pages. A
 * hand-off redeems its code, records a new session value and sends it as a cookie; requests for
 * signed-in pages are then matched against the recorded values and go to the login page when none
 * fits. The dashboard's script calls back to the report route, which stores the query text for the
 * test to read. Sessions and reports share one mutex, and the page and action tables are static.
 */
#include "support/fake_web_pages.h"

#include <algorithm>
#include <stdexcept>

#include "util/form_urlencoded.h"

namespace pel::test {

namespace {

// The text stays undecoded, so reports hold what the script sent: "/page-report?bridge=a,b" gives
// "bridge=a,b".
std::string query_of(const FakeRequest& request) {
  auto at = request.target.find('?');
  return at == std::string::npos ? std::string() : request.target.substr(at + 1);
}

// The first of several equal names wins. A missing name and an empty value both give "", which
// local_path refuses, so a hand-off without "next" ends at the dashboard.
std::string query_value(const FakeRequest& request, const std::string& name) {
  for (auto& [key, value] : form_urldecode(query_of(request))) {
    if (key == name) return value;
  }
  return {};
}

// Only a path on this service: no other host, no scheme, no backslash tricks.
bool local_path(const std::string& path) {
  // Browsers read "//host" as another host and treat a backslash like a slash, so "/\host" would
  // leave too. Control characters are refused because the path goes into the Location header,
  // where a line break would end the header. Taking unsigned char keeps UTF-8 bytes from comparing
  // as negative.
  return path.starts_with("/") && !path.starts_with("//") && path.find('\\') == std::string::npos &&
         std::none_of(path.begin(), path.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

FakeResponse redirect(const std::string& location) {
  FakeResponse response = FakeResponse::text(302, "");
  response.headers.push_back({"Location", location});
  return response;
}

// Title, colour and body go in as they are, so they must already be valid HTML and CSS. Fixed
// position, no margin and border-box sizing make each action cover exactly its stated rectangle,
// whatever else the body holds.
std::string html_page(const FakeWebPage& page, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + page.title +
         "</title><style>html,body{margin:0;height:100%;background:" + page.colour +
         "}.action{position:fixed;left:0;box-sizing:border-box;display:block;width:" +
         std::to_string(FakeWebPages::kActionWidth) +
         "px;height:" + std::to_string(FakeWebPages::kActionHeight) +
         "px;margin:0;padding:0;border:0;background:#fff;color:#000;font:14px sans-serif}"
         "</style></head><body>" +
         body + "</body></html>";
}

FakeResponse html(const FakeWebPage& page, const std::string& body = {}) {
  return FakeResponse::text(200, html_page(page, body), "text/html; charset=utf-8");
}

}  // namespace

FakeWebPages::FakeWebPages(FakeService& service, FakeAccounts& accounts)
    : service_(service), accounts_(accounts) {
  service.route("GET", "/desktop/handoff", [this](const FakeRequest& r) { return handoff(r); });
  // The handlers capture `page` by reference and outlive this loop; that holds because it refers
  // to an element of the static table, not to a copy.
  for (const auto& page : pages()) {
    if (page.signed_in) {
      // The pattern's segments: the page itself and two levels below it.
      for (const char* below : {"", "/{a}", "/{a}/{b}"}) {
        service.route("GET", page.path + below,
                      [this, &page](const FakeRequest& r) { return signed_in_page(r, page); });
      }
    } else {
      service.route("GET", page.path, [&page](const FakeRequest&) { return html(page); });
    }
  }
  service.route("GET", "/files/report.csv", [](const FakeRequest&) {
    auto response = FakeResponse::text(200, "name,size\nreport,1\n", "text/csv");
    response.headers.push_back({"Content-Disposition", "attachment; filename=report.csv"});
    return response;
  });
  service.route("GET", "/page-report", [this](const FakeRequest& request) {
    std::lock_guard guard(lock_);
    reports_.push_back(query_of(request));
    return FakeResponse::text(204, "");
  });
}

const std::vector<FakeWebPage>& FakeWebPages::pages() {
  static const std::vector<FakeWebPage> table{
      {"/dashboard", "Ternwick Dashboard", "#1d6b3f", true},
      {"/admin", "Ternwick Admin", "#5a2d82", true},
      {"/login", "Sign in to Ternwick", "#a8321e", false},
      {"/ru/login", "Вход в Ternwick", "#a86a1e", false},
  };
  return table;
}

// Matches the exact path only: "/admin/popup" throws although its route is served, so ask for
// "/admin".
const FakeWebPage& FakeWebPages::page(const std::string& path) {
  for (const auto& entry : pages()) {
    if (entry.path == path) return entry;
  }
  throw std::out_of_range("no fake page " + path);
}

const std::vector<FakePageAction>& FakeWebPages::actions() {
  // Tops 50 apart with a height of 40 leave 10 pixels between actions: the first covers 0 to 39,
  // the second starts at 50.
  static const std::vector<FakePageAction> table{
      {"elsewhere", 0}, {"popup", 50}, {"download", 100}};
  return table;
}

std::vector<std::string> FakeWebPages::reports() const {
  std::lock_guard guard(lock_);
  return reports_;
}

std::vector<std::string> FakeWebPages::sessions() const {
  std::lock_guard guard(lock_);
  return sessions_;
}

FakeResponse FakeWebPages::handoff(const FakeRequest& request) {
  // The code is redeemed before "next" is looked at, so an unusable "next" still signs in and only
  // changes the target.
  if (!accounts_.redeem_handoff_code(query_value(request, "code"))) return redirect("/login");
  auto next = query_value(request, "next");
  if (!local_path(next)) next = "/dashboard";
  std::string session;
  {
    std::lock_guard guard(lock_);
    // The number comes from the list's size under the same lock as the push, so two hand-offs at
    // once cannot get the same value. The first is "web-session-1".
    session = "web-session-" + std::to_string(sessions_.size() + 1);
    sessions_.push_back(session);
  }
  auto response = redirect(next);
  response.headers.push_back({"Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                                "; Path=/; HttpOnly; SameSite=Lax"});
  return response;
}

// Splits the Cookie header at ";" and compares whole values: in "a=1;
// ternwick_session=web-session-1" the second item matches once its leading space is gone.
bool FakeWebPages::has_session(const FakeRequest& request) const {
  auto header = request.header("Cookie");
  if (!header) return false;
  const std::string prefix = std::string(kSessionCookie) + "=";
  std::lock_guard guard(lock_);
  std::size_t start = 0;
  while (start < header->size()) {
    auto end = header->find(';', start);
    if (end == std::string::npos) end = header->size();
    auto item = header->substr(start, end - start);
    // For an item of blanks only, the search gives npos and the erase empties the item, which then
    // fails the prefix test.
    item.erase(0, item.find_first_not_of(' '));
    if (item.starts_with(prefix) && std::find(sessions_.begin(), sessions_.end(),
                                              item.substr(prefix.size())) != sessions_.end()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

FakeResponse FakeWebPages::signed_in_page(const FakeRequest& request, const FakeWebPage& page) {
  if (!has_session(request)) return redirect("/login");
  if (page.path != "/dashboard") return html(page);
  const std::string elsewhere = "http://localhost:" + std::to_string(service_.port()) + "/";
  // Served by the "/admin/{a}" route, so the new window needs the session cookie as well.
  const std::string popup = service_.base_url() + "/admin/popup";
  std::string body;
  for (const auto& action : actions()) {
    const std::string place = " class=\"action\" id=\"" + action.id +
                              "\" style=\"top:" + std::to_string(action.top) + "px\"";
    if (action.id == "elsewhere")
      body += "<a" + place + " href=\"" + elsewhere + "\">Elsewhere</a>";
    if (action.id == "popup") body += "<button" + place + ">Pop-up</button>";
    if (action.id == "download") {
      body += "<a" + place + " href=\"/files/report.csv\" download>Report</a>";
    }
  }
  // The script stands after the buttons because getElementById must find the pop-up button already
  // parsed. The "?." steps and typeof yield "undefined" for a missing bridge instead of throwing,
  // so the report is sent either way.
  body +=
      "<script>"
      "document.getElementById('popup').addEventListener('click', () => window.open('" +
      popup +
      "'));"
      "const found = [typeof window.webkit?.messageHandlers?.pellmora,"
      " typeof window.__PELLMORA__, typeof window.__PELLMORA_HOST__].join(',');"
      "fetch('/page-report?bridge=' + found);"
      "</script>";
  return html(page, body);
}

}  // namespace pel::test
