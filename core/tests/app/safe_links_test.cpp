#include "app/safe_links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "api/account_file.h"
#include "api/server_url.h"
#include "support/process.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/app_error.h"

namespace pel {
namespace {

const std::string refused_message = "invalid name: this link cannot be opened from the app";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Cases are written with the built-in names as placeholders: {service}, {company}, {source},
// {prefix} ("/account/"), {account} (the prefix without its last slash) and upper-case
// {SERVICE} / {PREFIX}.
std::string fill(std::string text) {
  const std::string prefix(source_account_path_prefix());
  const std::pair<std::string, std::string> names[] = {
      {"{service}", service_web_host()},
      {"{SERVICE}", upper(service_web_host())},
      {"{company}", std::string(company_web_host())},
      {"{source}", std::string(source_hosting_host())},
      {"{prefix}", prefix},
      {"{PREFIX}", upper(prefix)},
      {"{account}", prefix.substr(0, prefix.size() - 1)},
  };
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The opened text, or nothing when refused.
std::optional<std::string> judge(const std::string& link, const std::string& base_url) {
  try {
    return allowed_link(link, base_url);
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "invalidName") << link;
    EXPECT_EQ(error.message(), refused_message) << link;
    return std::nullopt;
  }
}

struct LinkCase {
  const char* label;
  std::string link;
  std::optional<std::string> opened;  // nothing: refused
};

void expect_judgements(const std::string& base_url, const std::vector<LinkCase>& cases) {
  for (const auto& c : cases) {
    auto opened = judge(fill(c.link), base_url);
    std::optional<std::string> expected;
    if (c.opened) expected = fill(*c.opened);
    EXPECT_EQ(opened, expected) << c.label << " (" << fill(c.link) << ")";
  }
}

TEST(AllowedLink, TextChecksComeBeforeParsing) {
  const std::string base = default_service_url();
  const std::string head = fill("https://{service}/");
  std::string longest = head + std::string(2048 - head.size(), 'a');
  // 2048 characters, most of them two bytes long.
  std::string wide_longest = head, wide_opened = head;
  for (std::size_t i = head.size(); i < 2048; ++i) {
    wide_longest += "\xc3\xa9";
    wide_opened += "%C3%A9";
  }
  expect_judgements(base,
                    {
                        {"empty", "", std::nullopt},
                        {"2048 characters", longest, longest},
                        {"2049 characters", longest + "a", std::nullopt},
                        {"2048 characters of more bytes", wide_longest, wide_opened},
                        {"2049 characters of more bytes", wide_longest + "\xc3\xa9", std::nullopt},
                    });
  expect_judgements(
      base,
      {
          {"space", "https://{service}/a b", std::nullopt},
          {"encoded space", "https://{service}/a%20b", "https://{service}/a%20b"},
          // The parser would drop these silently; the page must not get that far.
          {"tab", "https://{service}/a\tb", std::nullopt},
          {"line feed", "https://{service}/a\nb", std::nullopt},
          {"leading space is not trimmed", " https://{service}/", std::nullopt},
          {"trailing line feed is not trimmed", "https://{service}/\n", std::nullopt},
          {"DEL", "https://{service}/\x7f", std::nullopt},
          {"C1 control", "https://{service}/\xc2\x85", std::nullopt},
          {"no-break space", "https://{service}/\xc2\xa0", std::nullopt},
          {"line separator", "https://{service}/\xe2\x80\xa8", std::nullopt},
          {"ideographic space", "https://{service}/\xe3\x80\x80", std::nullopt},
          {"other non-ASCII is fine", "https://{service}/\xc3\xa9", "https://{service}/%C3%A9"},
      });
}

TEST(AllowedLink, BuiltInServiceAndFixedPages) {
  expect_judgements(
      default_service_url(),
      {
          {"service root", "https://{service}", "https://{service}/"},
          {"service page with query and fragment", "https://{service}/pricing?plan=pro#top",
           "https://{service}/pricing?plan=pro#top"},
          {"missing slashes", "https:{service}", "https://{service}/"},
          {"backslashes", "https:\\\\{service}\\docs", "https://{service}/docs"},
          {"capitals", "HTTPS://{SERVICE}/Docs", "https://{service}/Docs"},
          {"explicit default port", "https://{service}:443/x", "https://{service}/x"},
          {"dot segments resolved", "https://{company}/a/../about", "https://{company}/about"},
          {"company domain", "https://{company}/", "https://{company}/"},
          {"project pages", "https://{source}{prefix}pellmora/issues",
           "https://{source}{prefix}pellmora/issues"},
          {"project account page", "https://{source}{prefix}", "https://{source}{prefix}"},
          {"source host in capitals",
           "https://" + upper(std::string(source_hosting_host())) + "{prefix}x",
           "https://{source}{prefix}x"},
          {"service over plain http", "http://{service}/", std::nullopt},
          {"other port", "https://{service}:8443/", std::nullopt},
          {"other port on a fixed domain", "https://{company}:8443/", std::nullopt},
          {"subdomain", "https://www.{service}/", std::nullopt},
          {"suffix trick", "https://{service}.evil.example/", std::nullopt},
          {"trailing dot", "https://{service}./", std::nullopt},
          {"account without its slash", "https://{source}{account}", std::nullopt},
          {"account in other case", "https://{source}{PREFIX}x", std::nullopt},
          {"other account", "https://{source}/someone-else/x", std::nullopt},
          {"account name inside another path", "https://{source}/someone-else{prefix}",
           std::nullopt},
          {"source site home", "https://{source}/", std::nullopt},
          {"climbing out of the account", "https://{source}{prefix}../someone-else/", std::nullopt},
          {"climbing out with encoded dots", "https://{source}{prefix}%2e%2E/someone-else/",
           std::nullopt},
          {"source site over another port", "https://{source}:8443{prefix}", std::nullopt},
      });
}

TEST(AllowedLink, UserInfoAndLookalikesAreRefused) {
  expect_judgements(
      default_service_url(),
      {
          {"backslash before the at sign", "https://evil.example\\@{service}/", std::nullopt},
          {"allowed name as the user", "https://{service}@evil.example", std::nullopt},
          {"allowed name and port as user and password", "https://{service}:443@evil.example/",
           std::nullopt},
          {"user name on an allowed host", "https://someone@{service}/", std::nullopt},
          {"password only on an allowed host", "https://:secret@{company}/", std::nullopt},
          {"empty user info is no user info", "https://@{service}/", "https://{service}/"},
          {"mail link", "mailto:support@{service}", std::nullopt},
          {"file link", "file:///etc/passwd", std::nullopt},
          {"script link", "javascript:alert(1)", std::nullopt},
          {"data link", "data:text/html,hi", std::nullopt},
          {"blob of the service origin", "blob:https://{service}/0f0c", std::nullopt},
          {"websocket to the service", "wss://{service}/", std::nullopt},
          {"ftp to a fixed domain", "ftp://{company}/", std::nullopt},
          {"scheme-relative", "//{service}/", std::nullopt},
          {"relative path", "/pricing", std::nullopt},
          {"not a URL", "https://{service}:99999/", std::nullopt},
      });
}

TEST(AllowedLink, TheServiceOriginFollowsTheConfiguredServer) {
  expect_judgements(
      "https://files.example.org:8443/",
      {
          {"self-hosted origin, any path", "https://FILES.example.org:8443/share/x?y",
           "https://files.example.org:8443/share/x?y"},
          {"self-hosted host without its port", "https://files.example.org/", std::nullopt},
          {"self-hosted host over http", "http://files.example.org:8443/", std::nullopt},
          {"built-in service still allowed", "https://{service}/", "https://{service}/"},
      });
  expect_judgements(
      "http://localhost:8080/",
      {
          {"local http server", "http://localhost:8080/admin", "http://localhost:8080/admin"},
          {"local server in capitals", "HTTP://LOCALHOST:8080", "http://localhost:8080/"},
          {"local server other port", "http://localhost/", std::nullopt},
          {"local server over https", "https://localhost:8080/", std::nullopt},
          {"built-in service over http", "http://{service}/", std::nullopt},
      });
  expect_judgements("https://xn--bcher-kva.example/", {
                                                          {"international self-hosted name",
                                                           "https://B\xc3\x9c"
                                                           "CHER.example/x",
                                                           "https://xn--bcher-kva.example/x"},
                                                      });
}

// The command itself: the account's server, the opener, and the error texts.
class OpenUrlCommand : public ::testing::Test {
 protected:
  test::ScopedRecordingOpener opener;
};

TEST_F(OpenUrlCommand, OpensTheNormalisedLinkAndAnswersNull) {
  test::TestApp app;
  auto answer = app.call("app_open_url", {{"url", fill("https:{service}")}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(opener->opened(), std::vector<std::string>{fill("https://{service}/")});
}

TEST_F(OpenUrlCommand, ARefusedLinkOpensNothing) {
  test::TestApp app;
  for (std::string link : {"https://evil.example\\@{service}/", "https://{service}@evil.example",
                           "mailto:support@{service}", ""}) {
    auto answer = app.call("app_open_url", {{"url", fill(link)}});
    EXPECT_EQ(answer.error_kind(), "invalidName") << link;
    EXPECT_EQ(answer.error_message(), refused_message) << link;
  }
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(OpenUrlCommand, FollowsTheServerStoredInTheAccount) {
  test::TestApp app(false);
  AccountFile account;
  account.version = 1;
  account.server = "https://Files.Example.org:8443";
  account.device_id = "0b7e4d7c-4c43-4a7f-9a53-3f1b1f4f2d10";
  account_file_write(app.app_data() / "account.json", account);
  setup(app.app());

  EXPECT_TRUE(app.call("app_open_url", {{"url", "https://files.example.org:8443/s/1"}}).ok());
  EXPECT_EQ(app.call("app_open_url", {{"url", "https://files.example.org/s/1"}}).error_kind(),
            "invalidName");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://files.example.org:8443/s/1"});
}

TEST_F(OpenUrlCommand, AStoredServerThatFailsTheCheckGivesNoOrigin) {
  test::TestApp app(false);
  AccountFile account;
  account.version = 1;
  account.server = "http://files.example.org";  // plain http away from localhost
  account.device_id = "0b7e4d7c-4c43-4a7f-9a53-3f1b1f4f2d10";
  account_file_write(app.app_data() / "account.json", account);
  setup(app.app());

  EXPECT_EQ(app.call("app_open_url", {{"url", "http://files.example.org/"}}).error_kind(),
            "invalidName");
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(OpenUrlCommand, AFailingHandlerIsReportedWithTheSystemText) {
  test::TestApp app;
  opener->fail_with("no handler for https");
  auto answer = app.call("app_open_url", {{"url", fill("https://{company}/")}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(), "could not open the browser: no handler for https");
  EXPECT_EQ(opener->opened().size(), 1u);
}

// The real system opener, run in the invoke tool with an environment that has no application
// for any link: the system's refusal must come back as the browser error.
TEST(OpenUrlEndToEnd, SystemWithoutAHandlerGivesTheBrowserError) {
  test::TempDir dir;
  for (const char* name : {"home", "data", "config", "data-dirs", "config-dirs"}) {
    std::filesystem::create_directories(dir / name);
  }
  // A cleared environment: no desktop session, no application folders, no settings.
  const auto run = [&](const std::string& url) {
    auto result = test::run_process(
        {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
         "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
         "XDG_DATA_DIRS=" + (dir / "data-dirs").string(),
         "XDG_CONFIG_DIRS=" + (dir / "config-dirs").string(), "GIO_USE_VFS=local",
         PELLMORA_INVOKE_PATH, "app_open_url", nlohmann::json{{"url", url}}.dump()});
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    return nlohmann::json::parse(result.out);
  };
  auto failed = run(fill("https:{service}"));
  EXPECT_EQ(failed["kind"], "other");
  EXPECT_EQ(failed["message"].get<std::string>().rfind("could not open the browser: ", 0), 0u)
      << failed.dump();
  auto refused = run(fill("https://{service}@evil.example"));
  EXPECT_EQ(refused["kind"], "invalidName");
  EXPECT_EQ(refused["message"], refused_message);
}

}  // namespace
}  // namespace pel
