// The fake service's web pages, as the program's web panel (or a browser) sees them: the hand-off
// page that turns a one-time code from the accounts' web hand-off into a browser session cookie,
// the signed-in pages (the dashboard and the admin pages), the sign-in pages, and what a page may
// try in order to leave the service.
//
//   GET /desktop/handoff?code=C&next=N  a code the hand-off gave out and not used before: sets
//                                       the session cookie, then 302 to N (a path on this
//                                       service; anything else goes to "/dashboard"); any other
//                                       code: 302 to "/login", no cookie
//   GET /dashboard, /admin, /admin/…    the page (title and colour in pages()) with the session
//                                       cookie; 302 to "/login" without it
//   GET /login, /ru/login               the sign-in pages
//   GET /files/report.csv               a file served as an attachment
//   GET /page-report?…                  where the pages' scripts report (204); see reports()
//
// The dashboard carries three buttons, each kActionWidth × kActionHeight at the page's left edge
// (tops in kActions): a link to "http://localhost:{port}/" (the same server under another origin),
// one calling window.open, and a download link to the report file. On load its script reports
// what it finds of a bridge to the program: "/page-report?bridge=" followed by the types of
// window.webkit.messageHandlers.pellmora, window.__PELLMORA__ and window.__PELLMORA_HOST__ joined
// by "," ("undefined,undefined,undefined" when there is none).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_accounts.h"
#include "support/fake_service.h"

namespace pel::test {

struct FakeWebPage {
  std::string path;    // "/admin" stands for every page below it as well
  std::string title;   // the document title
  std::string colour;  // the page's background, "#rrggbb"
  bool signed_in;      // needs the session cookie
};

struct FakePageAction {
  std::string id;  // the element's id
  int top;         // in CSS pixels from the page's top; every action starts at the left edge
};

class FakeWebPages {
 public:
  static constexpr const char* kSessionCookie = "ternwick_session";
  static constexpr int kActionWidth = 120;
  static constexpr int kActionHeight = 40;

  // Adds the routes to `service`; both must outlive this object's use.
  FakeWebPages(FakeService& service, FakeAccounts& accounts);

  static const std::vector<FakeWebPage>& pages();
  static const FakeWebPage& page(const std::string& path);
  // The dashboard's actions: "elsewhere", "popup", "download".
  static const std::vector<FakePageAction>& actions();

  // The query texts of the pages' reports, in order.
  std::vector<std::string> reports() const;
  // The session cookie values handed out so far.
  std::vector<std::string> sessions() const;

 private:
  FakeResponse handoff(const FakeRequest& request);
  FakeResponse signed_in_page(const FakeRequest& request, const FakeWebPage& page);
  bool has_session(const FakeRequest& request) const;

  FakeService& service_;
  FakeAccounts& accounts_;
  mutable std::mutex lock_;
  std::vector<std::string> sessions_;
  std::vector<std::string> reports_;
};

}  // namespace pel::test
