// The panel's pure rules: page paths, next pages and their encoding, the service's sign-in page,
// the hand-off throttle, and what page tracking keeps of a hand-off URL.
#include <gtest/gtest.h>

#include "panel/handoff.h"
#include "panel/panel_state.h"

namespace pel {
namespace {

using std::chrono::seconds;

// Throws on a bad literal, so a typing error in a case fails with its text instead of reading an
// empty optional.
Url url(const std::string& text) {
  auto parsed = parse_url(text);
  if (!parsed) throw std::runtime_error("not a URL: " + text);
  return *parsed;
}

TEST(PanelRules, PagePathsMustStayAbsoluteOnTheService) {
  const Url base = url("https://ternwick.test:8443/");
  // "/dashboard?q=" is 13 characters, so the whole path is exactly 2048, the longest accepted. The
  // query counts towards the length.
  const std::string long_query = "/dashboard?q=" + std::string(2048 - 13, 'a');
  struct Case {
    const char* label;
    std::string path;
    std::string resolved;  // empty: refused
  } cases[] = {
      {"plain page", "/dashboard", "https://ternwick.test:8443/dashboard"},
      {"query and fragment", "/admin/x?a=b#c", "https://ternwick.test:8443/admin/x?a=b#c"},
      {"2048 characters with a query", long_query, "https://ternwick.test:8443" + long_query},
      {"2049 characters", long_query + "a", ""},
      {"no leading slash", "dashboard", ""},
      {"empty", "", ""},
      {"another host", "//evil.test/x", ""},
      {"a space", "/a b", ""},
      {"a tab", "/a\tb", ""},
      {"a no-break space",
       "/a\xC2\xA0"
       "b",
       ""},
      {"a backslash", "/\\evil.test", ""},
      {"a control character", "/a\x7F", ""},
      {"a C1 control", "/a\xC2\x85", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.resolved.empty()) {
      try {
        // A refusal is an AppError, so reaching the next line means the path was accepted. Every
        // refused case must give the same kind and message, whatever the reason.
        page_path_check(c.path, base);
        ADD_FAILURE() << "accepted";
      } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), "invalidName");
        EXPECT_EQ(std::string(e.what()),
                  "invalid name: the page must be an absolute path on Ternwick");
      }
    } else {
      EXPECT_EQ(page_path_check(c.path, base).serialize(), c.resolved);
    }
  }
}

// A next page that is not allowed does not fail the hand-off: it is replaced by /dashboard. The
// prefix must end at a segment boundary, so /dashboardx is replaced while /dashboard/keys stays.
// "/admin/" plus 2042 letters makes 2049 characters, one too many.
TEST(PanelRules, TheHandoffUrlCarriesTheCodeAndAnAllowedNextPageEncoded) {
  const Url base = url("https://ternwick.test/");
  const std::string code = "abcDEF0123-_xyz9";
  struct Case {
    const char* label;
    std::string next;
    std::string query;
  } cases[] = {
      {"the dashboard", "/dashboard", "code=abcDEF0123-_xyz9&next=%2Fdashboard"},
      {"an admin page with a query", "/admin/x?a=b",
       "code=abcDEF0123-_xyz9&next=%2Fadmin%2Fx%3Fa%3Db"},
      {"below the dashboard", "/dashboard/keys", "code=abcDEF0123-_xyz9&next=%2Fdashboard%2Fkeys"},
      {"a look-alike first segment", "/dashboardx", "code=abcDEF0123-_xyz9&next=%2Fdashboard"},
      {"outside both", "/settings", "code=abcDEF0123-_xyz9&next=%2Fdashboard"},
      {"a backslash", "/admin/a\\b", "code=abcDEF0123-_xyz9&next=%2Fdashboard"},
      {"too long", "/admin/" + std::string(2042, 'a'), "code=abcDEF0123-_xyz9&next=%2Fdashboard"},
      {"multi-byte characters byte by byte", "/admin/\xC3\xA9~",
       "code=abcDEF0123-_xyz9&next=%2Fadmin%2F%C3%A9~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto made = handoff_url(base, code, c.next);
    EXPECT_EQ(made.path, "/desktop/handoff");
    // Slash, question mark and equals sign inside the next page are escaped, so its own query
    // cannot add parameters to the hand-off URL. The tilde stays as it is.
    EXPECT_EQ(made.query.value_or(""), c.query);
    EXPECT_EQ(made.origin(), base.origin());
  }
}

// The language is two lower-case letters with an optional suffix after a hyphen: pt-BR and zh-Hant
// pass, while RU, rus and the five-character suffix Hantx do not. Trailing slashes and a query
// make no difference, but another scheme or host does.
TEST(PanelRules, TheSignInPageIsLoginUnderAnOptionalLanguageOnThePanelsOrigin) {
  const Url base = url("https://ternwick.test/");
  struct Case {
    const char* page;
    bool sign_in;
  } cases[] = {
      {"https://ternwick.test/login", true},
      {"https://ternwick.test/login/", true},
      {"https://ternwick.test/login//?next=x", true},
      {"https://ternwick.test/ru/login", true},
      {"https://ternwick.test/pt-BR/login", true},
      {"https://ternwick.test/zh-Hant/login", true},
      {"https://ternwick.test/RU/login", false},
      {"https://ternwick.test/rus/login", false},
      {"https://ternwick.test/a/b/login", false},
      {"https://ternwick.test/account-login", false},
      {"https://ternwick.test/zh-Hantx/login", false},
      {"https://ternwick.test/dashboard", false},
      {"https://other.test/login", false},
      {"http://ternwick.test/login", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sign_in_page(url(c.page), base), c.sign_in) << c.page;
}

TEST(PanelRules, TheThrottleAllowsOneHandoffPerThirtySeconds) {
  // An hour past the epoch keeps these instants apart from a default time_point, so only the empty
  // optional stands for no earlier hand-off.
  const auto start = PanelClock::time_point() + std::chrono::hours(1);
  struct Case {
    const char* label;
    std::optional<PanelClock::duration> slot;  // relative to start
    PanelClock::duration now;
    bool allowed;
  } cases[] = {
      {"empty", std::nullopt, seconds(0), true},
      {"29.999 s after", seconds(0), std::chrono::milliseconds(29'999), false},
      {"30 s after", seconds(0), seconds(30), true},
      {"the clock went back", seconds(10), seconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<PanelClock::time_point> slot;
    if (c.slot) slot = start + *c.slot;
    // The throttle may write to the slot, so the old value is kept for the comparison.
    const auto before = slot;
    EXPECT_EQ(handoff_throttle(slot, start + c.now, seconds(30)), c.allowed);
    // An allowed hand-off stores its own time, and a refused one leaves the slot alone. A try at
    // 29.999 s therefore does not push back the one allowed at 30 s. With the slot 10 s ahead of
    // now, the hand-off is refused.
    EXPECT_EQ(slot, c.allowed ? std::optional(start + c.now) : before);
  }
}

TEST(PanelRules, PageTrackingDropsTheQueryOfTheHandoffPageOnly) {
  // The query holds the sign-in code, so the tracked URL keeps only the path. The next page goes
  // with it.
  EXPECT_EQ(tracked_url(url("https://t.test/desktop/handoff?code=secretsecretsecret&next=%2Fd"))
                .serialize(),
            "https://t.test/desktop/handoff");
  // Other pages keep their query, so the tab a user was on is not lost.
  EXPECT_EQ(tracked_url(url("https://t.test/dashboard?tab=keys")).serialize(),
            "https://t.test/dashboard?tab=keys");
}

}  // namespace
}  // namespace pel
