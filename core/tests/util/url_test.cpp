#include "util/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pel {
namespace {

struct SerializeCase {
  const char* label;
  std::string input;
  std::optional<std::string> serialized;  // nothing: the text is no absolute URL
};

void expect_serializations(const std::vector<SerializeCase>& cases) {
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(url.has_value()) << c.label << ": parsed as " << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.label << ": refused " << c.input;
    EXPECT_EQ(url->serialize(), *c.serialized) << c.label;
    // The serialisation is a fixed point: reading it again changes nothing.
    auto again = parse_url(url->serialize());
    ASSERT_TRUE(again.has_value()) << c.label;
    EXPECT_EQ(again->serialize(), *c.serialized) << c.label << " (read again)";
  }
}

TEST(UrlParse, InputCleanupSchemeAndSlashes) {
  expect_serializations({
      {"bare host gets a root path", "https://example.com", "https://example.com/"},
      {"DEL is not stripped", " https://example.com/ \n\x7f", "https://example.com/%20%7F"},
      {"outer spaces and C0 controls stripped", " \x01\x1f https://example.com/x \n\x0b",
       "https://example.com/x"},
      {"tabs and line breaks anywhere removed", "ht\ttps://exa\nmple.com/pa\rth",
       "https://example.com/path"},
      {"scheme and host case-folded, path kept", "HTTPS://EXAMPLE.COM/Path",
       "https://example.com/Path"},
      {"no slashes after the scheme", "https:example.com", "https://example.com/"},
      {"one slash after the scheme", "https:/example.com", "https://example.com/"},
      {"extra slashes after the scheme", "https:////example.com///", "https://example.com///"},
      {"backslashes are slashes", "https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"mixed slashes", "https:/\\/\\example.com", "https://example.com/"},
      {"no scheme", "example.com", std::nullopt},
      {"scheme-relative", "//example.com/", std::nullopt},
      {"path only", "/pricing", std::nullopt},
      {"scheme starting with a digit", "1https://example.com", std::nullopt},
      {"empty", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"no host", "https://", std::nullopt},
      {"only slashes", "https:///", std::nullopt},
      {"host missing after user info", "https://user@", std::nullopt},
      {"host missing before a path", "https://user@/x", std::nullopt},
  });
}

TEST(UrlParse, UserInfoIsSplitAtTheLastAtSign) {
  struct Case {
    const char* label;
    std::string input;
    std::string username, password, host, serialized;
  } cases[] = {
      {"user and password", "https://user:secret@example.com/", "user", "secret", "example.com",
       "https://user:secret@example.com/"},
      {"later colons belong to the password", "https://u:p:q@example.com", "u", "p%3Aq",
       "example.com", "https://u:p%3Aq@example.com/"},
      {"earlier at signs belong to the user name", "https://a@b@example.com", "a%40b", "",
       "example.com", "https://a%40b@example.com/"},
      {"allowed-looking user, foreign host", "https://allowed.example@evil.example",
       "allowed.example", "", "evil.example", "https://allowed.example@evil.example/"},
      {"backslash ends the authority before the at sign", "https://evil.example\\@allowed.example/",
       "", "", "evil.example", "https://evil.example/@allowed.example/"},
      {"empty user info vanishes", "https://:@example.com", "", "", "example.com",
       "https://example.com/"},
      {"empty user, password kept", "https://:pw@example.com", "", "pw", "example.com",
       "https://:pw@example.com/"},
      {"characters of the user info set encoded", "https://a b;c=d[]|@example.com",
       "a%20b%3Bc%3Dd%5B%5D%7C", "", "example.com", "https://a%20b%3Bc%3Dd%5B%5D%7C@example.com/"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.label;
    EXPECT_EQ(url->username, c.username) << c.label;
    EXPECT_EQ(url->password, c.password) << c.label;
    EXPECT_EQ(url->host, c.host) << c.label;
    EXPECT_EQ(url->has_credentials(), !c.username.empty() || !c.password.empty()) << c.label;
    EXPECT_EQ(url->serialize(), c.serialized) << c.label;
  }
}

TEST(UrlParse, PortsAndDefaultPorts) {
  struct Case {
    const char* label;
    std::string input;
    std::optional<std::optional<std::uint16_t>> port;  // outer nothing: refused
  } cases[] = {
      {"https default written", "https://example.com:443/", std::optional<std::uint16_t>()},
      {"https default with leading zeros", "https://example.com:000443",
       std::optional<std::uint16_t>()},
      {"http default", "http://example.com:80", std::optional<std::uint16_t>()},
      {"http's default on https is kept", "https://example.com:80/",
       std::optional<std::uint16_t>(80)},
      {"other port", "https://example.com:8443", std::optional<std::uint16_t>(8443)},
      {"empty port", "https://example.com:/x", std::optional<std::uint16_t>()},
      {"largest port", "https://example.com:65535", std::optional<std::uint16_t>(65535)},
      {"ws default", "ws://example.com:80", std::optional<std::uint16_t>()},
      {"ftp default", "ftp://example.com:21", std::optional<std::uint16_t>()},
      {"port ends at a backslash", "https://example.com:8443\\x",
       std::optional<std::uint16_t>(8443)},
      {"too large", "https://example.com:65536", std::nullopt},
      {"far too large", "https://example.com:99999999999999999999999", std::nullopt},
      {"letters", "https://example.com:8a/", std::nullopt},
      {"colon without host", "https://:443", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.port) {
      EXPECT_FALSE(url.has_value()) << c.label;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.label;
    EXPECT_EQ(url->port, *c.port) << c.label;
  }
  EXPECT_EQ(parse_url("https://example.com:443/x")->serialize(), "https://example.com/x");
  EXPECT_EQ(parse_url("https://example.com:0080/x")->serialize(), "https://example.com:80/x");
}

TEST(UrlParse, PathDotSegmentsAndEncoding) {
  expect_serializations({
      {"single and double dots", "https://h/a/./b/../c", "https://h/a/c"},
      {"encoded double dot", "https://h/a/%2e%2E/b", "https://h/b"},
      {"mixed encoded dots", "https://h/a/b/.%2e/%2e./c", "https://h/c"},
      {"cannot climb above the root", "https://h/../../x", "https://h/x"},
      {"trailing double dot keeps a slash", "https://h/a/b/..", "https://h/a/"},
      {"trailing single dot keeps a slash", "https://h/a/.", "https://h/a/"},
      {"dots before a query", "https://h/a/..?q", "https://h/?q"},
      {"three dots are a name", "https://h/.../x", "https://h/.../x"},
      {"backslash dot segments", "https://h\\a\\..\\b", "https://h/b"},
      {"path set encoded", "https://h/\xc3\xa4 b\"<>`{}^|",
       "https://h/%C3%A4%20b%22%3C%3E%60%7B%7D%5E|"},
      {"existing escapes kept as written", "https://h/%7e%zz", "https://h/%7e%zz"},
      {"empty segments kept", "https://h//a//", "https://h//a//"},
  });
}

TEST(UrlParse, QueryAndFragment) {
  struct Case {
    const char* label;
    std::string input;
    std::optional<std::string> query, fragment;
    std::string serialized;
  } cases[] = {
      {"none", "https://h/", std::nullopt, std::nullopt, "https://h/"},
      {"bare question mark", "https://h/?", "", std::nullopt, "https://h/?"},
      {"bare hash", "https://h/#", std::nullopt, "", "https://h/#"},
      {"both bare", "https://h?#", "", "", "https://h/?#"},
      {"special query set", "https://h/?a b'\"<>`", "a%20b%27%22%3C%3E`", std::nullopt,
       "https://h/?a%20b%27%22%3C%3E`"},
      {"non-special query keeps the apostrophe", "ssh://h/?a'b", "a'b", std::nullopt,
       "ssh://h/?a'b"},
      {"fragment set", "https://h/#a b`<>\"'#", std::nullopt, "a%20b%60%3C%3E%22'#",
       "https://h/#a%20b%60%3C%3E%22'#"},
      {"question mark inside the fragment", "https://h/#x?y", std::nullopt, "x?y",
       "https://h/#x?y"},
      {"query right after the host", "https://h?x=1", "x=1", std::nullopt, "https://h/?x=1"},
      {"non-ASCII in the query", "https://h/?\xc3\xa9", "%C3%A9", std::nullopt,
       "https://h/?%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.label;
    EXPECT_EQ(url->query, c.query) << c.label;
    EXPECT_EQ(url->fragment, c.fragment) << c.label;
    EXPECT_EQ(url->serialize(), c.serialized) << c.label;
  }
}

TEST(UrlParse, DomainsGoThroughIdnaAndForbiddenCodePointsAreRefused) {
  expect_serializations({
      {"trailing dot kept", "https://EXAMPLE.com.", "https://example.com./"},
      {"international name",
       "https://B\xc3\xbc"
       "cher.de/",
       "https://xn--bcher-kva.de/"},
      {"sharp s is kept (non-transitional)", "https://fa\xc3\x9f.de", "https://xn--fa-hia.de/"},
      {"percent-encoded international name", "https://%62%C3%BCcher.de",
       "https://xn--bcher-kva.de/"},
      {"full-width letters and dot",
       "https://\xef\xbc\xa5\xef\xbc\xb8\xef\xbd\x81mple\xef\xbc\x8e"
       "com",
       "https://example.com/"},
      {"ideographic full stop",
       "https://a\xe3\x80\x82"
       "b.com",
       "https://a.b.com/"},
      {"punycode label checked and kept", "https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de/"},
      {"ASCII hyphens are not checked", "https://ab--c.-x-.com", "https://ab--c.-x-.com/"},
      {"underscore allowed", "https://a_b.example", "https://a_b.example/"},
      {"long ASCII label allowed", "https://" + std::string(70, 'a') + ".com",
       "https://" + std::string(70, 'a') + ".com/"},
      {"invalid punycode", "https://xn--a.com", std::nullopt},
      {"zero-width non-joiner",
       "https://a\xe2\x80\x8c"
       "b.com",
       std::nullopt},
      {"space", "https://exa mple.com", std::nullopt},
      {"encoded space", "https://exa%20mple.com", std::nullopt},
      {"encoded percent", "https://exa%25mple.com", std::nullopt},
      {"encoded NUL", "https://exa%00mple.com", std::nullopt},
      {"encoded slash", "https://exa%2Fmple.com", std::nullopt},
      {"less-than", "https://exa<mple.com", std::nullopt},
      {"caret", "https://exa^mple.com", std::nullopt},
      {"pipe", "https://exa|mple.com", std::nullopt},
      {"full-width less-than maps to a forbidden one", "https://exa\xef\xbc\x9cmple.com",
       std::nullopt},
      {"broken UTF-8 after decoding", "https://%F0%9F.com", std::nullopt},
      {"lone bracket", "https://exa]mple.com", std::nullopt},
  });
}

TEST(UrlParse, Ipv4InItsManyForms) {
  expect_serializations({
      {"dotted decimal", "https://127.0.0.1/", "https://127.0.0.1/"},
      {"one number", "https://2130706433", "https://127.0.0.1/"},
      {"hex part", "https://0x7f.1/", "https://127.0.0.1/"},
      {"octal parts", "https://0177.0.0.01", "https://127.0.0.1/"},
      {"two parts", "https://127.1", "https://127.0.0.1/"},
      {"last part fills two bytes", "https://192.168.257", "https://192.168.1.1/"},
      {"upper-case hex prefix", "https://0X7F000001", "https://127.0.0.1/"},
      {"empty hex is zero", "https://0x.0x.0x.0x", "https://0.0.0.0/"},
      {"trailing dot dropped", "https://1.2.3.4.", "https://1.2.3.4/"},
      {"full-width digits", "https://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1",
       "https://127.0.0.1/"},
      {"percent-encoded digits", "https://%31%32%37.0.0.1", "https://127.0.0.1/"},
      {"largest address", "https://255.255.255.255", "https://255.255.255.255/"},
      {"not a number at the end", "https://example.0x1g", "https://example.0x1g/"},
      {"five parts", "https://1.2.3.4.5", std::nullopt},
      {"part too big", "https://256.0.0.1", std::nullopt},
      {"one number too big", "https://4294967296", std::nullopt},
      {"hex too big", "https://0x100000000", std::nullopt},
      {"last part too big for its room", "https://1.2.3.256", std::nullopt},
      {"bad octal digit", "https://1.2.3.08", std::nullopt},
      {"name ending in a number", "https://foo.09", std::nullopt},
      {"name ending in a hex number", "https://foo.0x", std::nullopt},
      {"empty part", "https://1..2.3", std::nullopt},
  });
}

TEST(UrlParse, Ipv6IsCompressed) {
  expect_serializations({
      {"loopback written out", "https://[0:0:0:0:0:0:0:1]", "https://[::1]/"},
      {"upper-case hex", "https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]/"},
      {"the longer zero run wins", "https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
      {"a single zero is not compressed", "https://[1:0:1:0:1:0:1:0]",
       "https://[1:0:1:0:1:0:1:0]/"},
      {"trailing zeros", "https://[1:0::]", "https://[1::]/"},
      {"all zeros", "https://[::]", "https://[::]/"},
      {"leading zeros dropped", "https://[0001:0db8::0010]", "https://[1:db8::10]/"},
      {"embedded IPv4", "https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]/"},
      {"with a port", "https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"unclosed", "https://[::1", std::nullopt},
      {"single leading colon", "https://[:1]", std::nullopt},
      {"two compressions", "https://[1::2::3]", std::nullopt},
      {"nine pieces", "https://[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"seven pieces", "https://[1:2:3:4:5:6:7]", std::nullopt},
      {"piece too long", "https://[12345::]", std::nullopt},
      {"embedded IPv4 part too big", "https://[::1.2.3.256]", std::nullopt},
      {"embedded IPv4 too short", "https://[::1.2.3]", std::nullopt},
      {"embedded IPv4 leading zero", "https://[::1.2.3.04]", std::nullopt},
      {"trailing colon", "https://[1::2:]", std::nullopt},
      {"text after the bracket", "https://[::1]x/", std::nullopt},
  });
}

TEST(UrlParse, OtherSchemes) {
  struct Case {
    const char* label;
    std::string input;
    std::optional<std::string> host;
    std::string path;
    bool opaque_path;
    std::string serialized;
  } cases[] = {
      {"mailto has no host", "mailto:Someone@Example.com", std::nullopt, "Someone@Example.com",
       true, "mailto:Someone@Example.com"},
      {"javascript", "javascript:alert(1)", std::nullopt, "alert(1)", true, "javascript:alert(1)"},
      {"data", "data:text/plain,a b", std::nullopt, "text/plain,a b", true, "data:text/plain,a b"},
      {"space before a query in an opaque path", "data:x ?y", std::nullopt, "x%20", true,
       "data:x%20?y"},
      {"file has an empty host", "file:///etc/passwd", "", "/etc/passwd", false,
       "file:///etc/passwd"},
      {"file localhost is empty", "file://LOCALHOST/x", "", "/x", false, "file:///x"},
      {"file drive letter", "file:///C|/x", "", "/C:/x", false, "file:///C:/x"},
      {"non-special host keeps its case", "ssh://User@Host.Example:22/x", "Host.Example", "/x",
       false, "ssh://User@Host.Example:22/x"},
      {"non-special empty host", "foo://", "", "", false, "foo://"},
      {"non-special backslash is no slash", "foo://h/a\\b", "h", "/a\\b", false, "foo://h/a\\b"},
      {"non-special path without host", "foo:/a/../b", std::nullopt, "/b", false, "foo:/b"},
      {"empty first segment without host", "web+demo:/.//not-a-host/", std::nullopt,
       "//not-a-host/", false, "web+demo:/.//not-a-host/"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.label;
    EXPECT_EQ(url->host, c.host) << c.label;
    EXPECT_EQ(url->path, c.path) << c.label;
    EXPECT_EQ(url->opaque_path, c.opaque_path) << c.label;
    EXPECT_EQ(url->serialize(), c.serialized) << c.label;
    EXPECT_FALSE(url->origin().has_value()) << c.label;
  }
  EXPECT_FALSE(parse_url("ssh://h[/").has_value()) << "forbidden code point in an opaque host";
}

TEST(UrlParse, RelativeReferencesResolveAgainstABase) {
  struct Case {
    const char* label;
    std::string base;
    std::string input;
    std::optional<std::string> resolved;  // nothing: refused
  } cases[] = {
      {"empty keeps the base", "http://example.org/foo/bar?q", "", "http://example.org/foo/bar?q"},
      {"query replaces the query", "http://example.org/foo/bar?q", "?x",
       "http://example.org/foo/bar?x"},
      {"fragment keeps the query", "http://example.org/foo/bar?q", "#f",
       "http://example.org/foo/bar?q#f"},
      {"name replaces the last segment and drops the query", "http://example.org/foo/bar?q", "baz",
       "http://example.org/foo/baz"},
      {"dot segments", "http://example.org/foo/bar", "./a/../b?q#f",
       "http://example.org/foo/b?q#f"},
      {"parent", "http://example.org/foo/bar", "../baz", "http://example.org/baz"},
      {"backslash parent on http", "http://example.org/foo/bar", "..\\baz",
       "http://example.org/baz"},
      {"absolute path", "https://example.org:8443/foo/bar", "/api/x?y=1",
       "https://example.org:8443/api/x?y=1"},
      {"root", "https://example.org/", "/", "https://example.org/"},
      {"scheme-relative names another host", "https://example.org/a", "//other.example/x",
       "https://other.example/x"},
      {"slash backslash names another host", "https://example.org/a", "/\\other.example",
       "https://other.example/"},
      {"two backslashes name another host", "https://example.org/a", "\\\\other.example\\x",
       "https://other.example/x"},
      {"three slashes still name a host", "https://example.org/a", "///other.example",
       "https://other.example/"},
      {"empty host refused", "https://example.org/a", "//", std::nullopt},
      {"same scheme without slashes is relative", "http://example.org/foo/bar", "http:baz",
       "http://example.org/foo/baz"},
      {"other scheme without slashes is absolute", "http://example.org/foo/bar", "https:baz",
       "https://baz/"},
      {"absolute URL ignores the base", "https://example.org/a", "http://127.0.0.1:9/x",
       "http://127.0.0.1:9/x"},
      {"user info of the base is kept", "https://u:p@example.org/a", "b",
       "https://u:p@example.org/b"},
      {"outer spaces and tabs dropped", "https://example.org/a", " \t/b\n ",
       "https://example.org/b"},
      {"non-special backslash is no slash", "foo://h/a/b", "..\\x", "foo://h/a/..\\x"},
      {"opaque base takes only a fragment", "mailto:x@y", "#f", "mailto:x@y#f"},
      {"opaque base refuses a path", "mailto:x@y", "z", std::nullopt},
      {"file keeps the drive", "file:///C:/a/b", "/d", "file:///C:/d"},
      {"file sibling", "file:///C:/a/b", "c", "file:///C:/a/c"},
      {"file drive replaces the path", "file:///C:/a/b", "D|/x", "file:///D:/x"},
  };
  for (const auto& c : cases) {
    auto base = parse_url(c.base);
    ASSERT_TRUE(base.has_value()) << c.label;
    auto url = parse_url(c.input, *base);
    if (!c.resolved) {
      EXPECT_FALSE(url.has_value()) << c.label << ": resolved to " << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.label;
    EXPECT_EQ(url->serialize(), *c.resolved) << c.label;
  }
  // Without a base a relative reference is no URL.
  EXPECT_FALSE(parse_url("/x").has_value());
}

TEST(UrlParse, Origins) {
  struct Case {
    std::string input;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://Example.com:443/x?y#z", "https://example.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"wss://h:443", "wss://h"},
      {"ftp://h:2121", "ftp://h:2121"},
      {"https://user:pw@h/", "https://h"},
      {"file:///x", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"data:text/plain,x", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ssh://h/", std::nullopt},
      {"blob:https://h/0f0c", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    auto origin = url->origin();
    ASSERT_EQ(origin.has_value(), c.origin.has_value()) << c.input;
    if (origin) EXPECT_EQ(origin->serialize(), *c.origin) << c.input;
  }
  EXPECT_EQ(parse_url("HTTPS://EXAMPLE.COM:443")->origin(),
            parse_url("https://example.com/a")->origin());
  EXPECT_NE(parse_url("https://example.com")->origin(), parse_url("http://example.com")->origin());
  EXPECT_NE(parse_url("https://example.com")->origin(),
            parse_url("https://example.com:8443")->origin());
}

}  // namespace
}  // namespace pel
