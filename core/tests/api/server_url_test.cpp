#include "api/server_url.h"

#include <gtest/gtest.h>

#include <string>

#include "util/app_error.h"
#include "util/url.h"

namespace pel {
namespace {

struct Outcome {
  std::string url;     // the normalised answer, or
  std::string reason;  // the refusal's reason
};

Outcome validate(const std::string& text) {
  try {
    return {server_url_validate(text), ""};
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "invalidName") << text;
    const std::string prefix = "invalid name: server URL: ";
    EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    return {"", error.message().substr(prefix.size())};
  }
}

TEST(ServerUrlValidate, AcceptedAddressesComeBackAsOneCanonicalOrigin) {
  struct Case {
    const char* label;
    std::string text;
    std::string url;
  } cases[] = {
      {"bare host", "https://files.example.org", "https://files.example.org/"},
      {"root path", "https://files.example.org/", "https://files.example.org/"},
      {"capitals and the default port", "HTTPS://Files.Example.ORG:443/",
       "https://files.example.org/"},
      {"white space around", " \t\xe2\x80\x83https://files.example.org/\n\xc2\xa0",
       "https://files.example.org/"},
      {"other port kept", "https://files.example.org:8443", "https://files.example.org:8443/"},
      {"missing slashes", "https:files.example.org", "https://files.example.org/"},
      {"backslashes", "https:\\\\files.example.org\\", "https://files.example.org/"},
      {"international name",
       "https://B\xc3\xbc"
       "cher.example",
       "https://xn--bcher-kva.example/"},
      {"IPv6 host", "https://[0:0::1]:8443", "https://[::1]:8443/"},
      {"empty user info is no user info", "https://@files.example.org",
       "https://files.example.org/"},
      {"a lone dot segment leaves the root", "https://files.example.org/.",
       "https://files.example.org/"},
      {"localhost over http with a port", "http://localhost:8080", "http://localhost:8080/"},
      {"localhost in capitals", "HTTP://LOCALHOST/", "http://localhost/"},
      {"loopback address", "http://127.0.0.1", "http://127.0.0.1/"},
      {"loopback in hex is normalised first", "http://0x7f.0.0.1:9000", "http://127.0.0.1:9000/"},
      {"http default port dropped", "http://localhost:80/", "http://localhost/"},
  };
  for (const auto& c : cases) {
    auto outcome = validate(c.text);
    EXPECT_EQ(outcome.reason, "") << c.label;
    EXPECT_EQ(outcome.url, c.url) << c.label;
  }
}

TEST(ServerUrlValidate, EachRefusalNamesTheFirstRuleThatFails) {
  const std::string plain_http = "plain http is only allowed for localhost; use https";
  const std::string credentials = "must not contain a user name or password";
  const std::string query = "must not contain a query or fragment";
  struct Case {
    const char* label;
    std::string text;
    std::string reason;
  } cases[] = {
      {"no scheme", "files.example.org", "not a valid URL"},
      {"relative", "/api", "not a valid URL"},
      {"empty", "", "not a valid URL"},
      {"only white space", " \n ", "not a valid URL"},
      {"scheme only", "https://", "not a valid URL"},
      {"space in the host", "https://files example.org", "not a valid URL"},
      {"bad port", "https://files.example.org:70000", "not a valid URL"},
      {"bad IPv4", "https://1.2.3.999", "not a valid URL"},
      {"mail link, whatever the scheme", "mailto:admin@files.example.org", "no host"},
      {"file link", "file:///srv/service", "no host"},
      {"non-special with an empty host", "foo:///x", "no host"},
      {"plain http elsewhere", "http://files.example.org", plain_http},
      {"plain http to another loopback address", "http://127.0.0.2", plain_http},
      {"plain http to IPv6 loopback", "http://[::1]/", plain_http},
      {"plain http to a localhost subdomain", "http://api.localhost", plain_http},
      {"ftp", "ftp://files.example.org", "must start with https://"},
      {"non-special scheme with a host", "ssh://files.example.org", "must start with https://"},
      {"secure websocket", "wss://files.example.org", "must start with https://"},
      {"user name", "https://admin@files.example.org", credentials},
      {"empty user name and a password", "https://:secret@files.example.org", credentials},
      {"user and password", "https://admin:secret@files.example.org/", credentials},
      {"bare question mark", "https://files.example.org?", query},
      {"bare hash", "https://files.example.org/#", query},
      {"query", "https://files.example.org/?a=1", query},
      {"path", "https://files.example.org/api", "must not contain a path"},
      {"two slashes", "https://files.example.org//", "must not contain a path"},
      {"path after the root", "https://files.example.org/api/", "must not contain a path"},
      // Several rules broken at once: the earliest in the order decides.
      {"no host before scheme", "mailto:x?y", "no host"},
      {"scheme before user", "http://admin@files.example.org/api?x", plain_http},
      {"user before query", "https://admin@files.example.org/api?x", credentials},
      {"query before path", "https://files.example.org/api?x", query},
  };
  for (const auto& c : cases) {
    auto outcome = validate(c.text);
    EXPECT_EQ(outcome.url, "") << c.label;
    EXPECT_EQ(outcome.reason, c.reason) << c.label;
  }
}

TEST(ServerUrlValidate, LengthCountsBytesAfterTrimming) {
  const std::string head = "https://files.example.org/";
  // 2048 bytes of address with white space around is fine (the path test then decides).
  std::string exact = "https://" + std::string(2048 - 8 - 4, 'a') + ".org";
  ASSERT_EQ(exact.size(), 2048u);
  EXPECT_EQ(validate("  " + exact + "\n").url, exact + "/");
  EXPECT_EQ(validate(exact + "a").reason, "too long");
  // Two-byte characters: 2048 bytes pass, one more character (1038 in all) is too long.
  std::string wide;
  for (int i = 0; i < 1011; ++i) wide += "\xc3\xa9";
  ASSERT_EQ((head + wide).size(), 2048u);
  EXPECT_EQ(validate(head + wide).reason, "must not contain a path");
  EXPECT_EQ(validate(head + wide + "\xc3\xa9").reason, "too long");
  // Nothing is checked before the length: junk of 2049 bytes is "too long", not "not a valid URL".
  EXPECT_EQ(validate(std::string(2049, '%')).reason, "too long");
}

TEST(ServerUrlValidate, AnswerIsAFixedPointAndTrimsToTheStoredForm) {
  for (std::string text :
       {"HTTPS://Files.Example.ORG:443", "http://localhost:8080/", "https://[::1]"}) {
    std::string once = server_url_validate(text);
    EXPECT_EQ(server_url_validate(once), once) << text;
    EXPECT_EQ(server_url_validate(server_trim(once)), once) << text;
    EXPECT_EQ(once.back(), '/');
  }
}

TEST(ServerTrim, RemovesEveryTrailingSlash) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"https://files.example.org/", "https://files.example.org"},
      {"https://files.example.org//", "https://files.example.org"},
      {"https://files.example.org", "https://files.example.org"},
      {"https://files.example.org/a/", "https://files.example.org/a"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server_trim(c.text), c.trimmed) << c.text;
}

TEST(ServiceAddresses, BuiltInHostsAreAlreadyInNormalisedForm) {
  EXPECT_EQ(server_url_validate(default_service_url()), default_service_url());
  EXPECT_EQ(parse_url(default_service_url())->host, service_web_host());
  // A host written in another form would never equal a parsed link's host.
  for (std::string host :
       {service_web_host(), std::string(company_web_host()), std::string(source_hosting_host())}) {
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(parse_url("https://" + host + "/")->host, host);
  }
  const std::string prefix(source_account_path_prefix());
  ASSERT_GE(prefix.size(), 3u);
  EXPECT_EQ(prefix.front(), '/');
  EXPECT_EQ(prefix.back(), '/');
  EXPECT_EQ(parse_url("https://h" + prefix)->path, prefix);
}

}  // namespace
}  // namespace pel
