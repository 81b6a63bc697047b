// Diagnostics targets: the text check, brackets, and what ~/.ssh/config makes of an alias.
#include "diag/target/target.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "diag/target/lookup.h"
#include "support/shared_input_rules.h"
#include "support/temp_dir.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

// The text inside "invalid name: {}" of the error the call throws, or "" when it passes.
template <class F>
std::string refusal(F call) {
  // Only AppError is caught. Any other exception leaves the helper and fails the test instead of
  // passing for a refusal.
  try {
    call();
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "invalidName");
    const std::string prefix = "invalid name: ";
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix.
    EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    return error.message().substr(prefix.size());
  }
  return "";
}

// The refused text follows this in quotes.
const std::string kTargetRule = "diagnostics target: a host alias, host name or IP address, got ";

TEST(DiagTargetText, AllowsNamesAndAddressesOnly) {
  struct Case {
    std::string text;
    std::string quoted;  // "" when the text passes
  };
  // The length limit lies between 253 and 254 characters, and the ellipsis stands outside the
  // closing quote, so it cannot be taken for part of the text. Quotes, backslashes, tabs and line
  // breaks are escaped, the bell character appears by its hexadecimal code, and letters such as ü
  // are refused but quoted unchanged.
  const Case cases[] = {
      {"web", ""},
      {"host-1.example_test", ""},
      {"192.0.2.1", ""},
      {"[2001:db8::5]", ""},
      {std::string(253, 'a'), ""},
      // A long text is quoted by its first 80 characters.
      {std::string(254, 'a'), "\"" + std::string(80, 'a') + "\"\u2026"},
      {"", "\"\""},
      {"-x", "\"-x\""},
      {"fe80::1%eth0", "\"fe80::1%eth0\""},
      {"a b", "\"a b\""},
      {"user@host", "\"user@host\""},
      {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
      {"tab\tline\nnul", "\"tab\\tline\\nnul\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"ünï", "\"ünï\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = refusal([&] { check_target_text(c.text); });
    // An empty expectation means the text passed. The refused empty text is still told apart,
    // because its expected quote is a pair of quotation marks.
    EXPECT_EQ(text, c.quoted.empty() ? "" : kTargetRule + c.quoted);
  }
}

TEST(DiagTargetText, StripBracketsRemovesOneEnclosingPair) {
  // Both ends must be brackets, and only the outer pair goes: "[[x]]" keeps the inner one, while
  // "[a]b" and a lone "[" stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]", "::1"}, {"[]", ""},       {"[", "["},       {"]", "]"},
      {"[[x]]", "[x]"}, {"a[b]", "a[b]"}, {"[a]b", "[a]b"}, {"plain", "plain"},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_brackets(text), stripped) << text;
}

// Each test gets its own temporary home, so the result does not depend on the ssh config of the
// person who runs it.
class ResolveTargetJob : public ::testing::Test {
 protected:
  // Can be called again within a test: an existing folder is accepted and the new text takes the
  // place of the old.
  void config(const std::string& text) {
    fs::create_directories(home_.path() / ".ssh");
    test::write_text(home_.path() / ".ssh" / "config", text);
  }
  DiagTarget resolve(const std::string& text) {
    return resolve_target_job(text, home_.path(), "me");
  }

  test::TempDir home_;
};

TEST_F(ResolveTargetJob, TakesTheAliasHostNameAndPort) {
  config(
      "Host web\n  HostName [2001:db8::5]\n  Port 2200\n"
      "Host spaced\n  HostName \"  192.0.2.9  \"\n"
      "Host service\n  HostName 192.0.2.10\n  Port http\n"
      "Host token\n  HostName %h.internal\n");
  struct Case {
    const char* text;
    DiagTarget expected;
  };
  // Spaces and brackets around the typed text are dropped before the alias is looked up, so three
  // spellings find "web". The HostName value loses its brackets or quoted spaces as well, "http"
  // becomes 80 through the service name, and %h becomes the typed name. Without a matching block
  // the name is its own host and the port is 22.
  const Case cases[] = {
      {"web", {"web", "2001:db8::5", 2200}},
      {"  web\t", {"web", "2001:db8::5", 2200}},
      {"[web]", {"web", "2001:db8::5", 2200}},
      {"spaced", {"spaced", "192.0.2.9", 22}},
      {"service", {"service", "192.0.2.10", 80}},
      {"token", {"token", "token.internal", 22}},
      {"plain.example", {"plain.example", "plain.example", 22}},
      {"[::1]", {"::1", "::1", 22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto target = resolve(c.text);
    EXPECT_EQ(target.target, c.expected.target);
    EXPECT_EQ(target.host, c.expected.host);
    EXPECT_EQ(target.port, c.expected.port);
  }
}

TEST_F(ResolveTargetJob, ACatchAllBlockAppliesToEveryName) {
  // A literal address goes through the config like any other name, so the catch-all replaces even
  // 192.0.2.1.
  config("Host *\n  HostName gateway.example\n  Port 2022\n");
  auto target = resolve("192.0.2.1");
  EXPECT_EQ(target.host, "gateway.example");
  EXPECT_EQ(target.port, 2022);
}

TEST_F(ResolveTargetJob, RefusesAHostNameOutsideTheTargetRules) {
  config("Host at\n  HostName a@b\nHost empty\n  HostName \"\"\n");
  struct Case {
    const char* text;
    const char* message;
  };
  // The first three fail on the host name that results, so their message names the config. "[]"
  // gets that far because it is empty only once the brackets are off, which also leaves the gap
  // after "HostName of". "-x" fails on the typed text itself and gets the general rule.
  const Case cases[] = {
      {"at", "HostName of at in ~/.ssh/config: \"a@b\""},
      {"empty", "HostName of empty in ~/.ssh/config: \"\""},
      {"[]", "HostName of  in ~/.ssh/config: \"\""},
      {"-x", "diagnostics target: a host alias, host name or IP address, got \"-x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { resolve(c.text); }), c.message) << c.text;
  }
}

TEST_F(ResolveTargetJob, APortThatNamesNoTcpPortIsAnErrorNamingFileLineAndValue) {
  struct Case {
    const char* port;
    // 0 can serve as the mark because it is not a valid port itself.
    std::uint16_t expected;  // 0: refused
  };
  // The large values catch a number cut down to a smaller type: 99999 would become 34463 in 16
  // bits, and 18446744073709551617, which is 2^64 + 1, would become 1 in 64 bits. A leading plus
  // is accepted, but hexadecimal, trailing letters and a second value are not.
  const Case cases[] = {
      {"99999", 0},    {"0", 0},     {"65536", 0},   {"+70000", 0}, {"18446744073709551617", 0},
      {"0x16", 0},     {"22abc", 0}, {"22 2222", 0}, {"1", 1},      {"65535", 65535},
      {"+2200", 2200},
  };
  const std::string file = (home_.path() / ".ssh" / "config").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Port is on the third line of this text, which is the 3 the error message has to name.
    config(std::string("Host web\n  HostName 192.0.2.7\n  Port ") + c.port + "\n");
    if (c.expected == 0) {
      try {
        resolve("web");
        // Reached only if resolve() returned, which would mean that the bad port was accepted.
        ADD_FAILURE() << "resolved";
      } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), "invalidName");
        EXPECT_EQ(error.message(), file + ":3: Port \"" + c.port +
                                       "\" is not a port number from 1 to 65535 or a TCP "
                                       "service name");
      }
    } else {
      EXPECT_EQ(resolve("web").port, c.expected);
    }
    // OpenSSH's own reading of the same file draws the same line.
    if (std::system("command -v ssh >/dev/null 2>&1") == 0) {
      // With -G ssh prints the settings it would use and exits without connecting, and -F makes it
      // read this file. The single quotes keep a path with spaces in one piece for the shell.
      const std::string command = "ssh -G -F '" + file + "' web >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()) == 0, c.expected != 0);
    }
  }

  // A Port with nothing after it stops ssh as well; port 22 never stands in for it.
  config("Host web\n  HostName 192.0.2.7\n  Port\n");
  try {
    resolve("web");
    ADD_FAILURE() << "resolved";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "invalidName");
    // The keyword is reported in lower case although the file spells it "Port".
    EXPECT_EQ(error.message(), file + ":3: no argument after keyword \"port\"");
  }
}

TEST_F(ResolveTargetJob, AMissingOrUnreadableConfigIsAPlainName) {
  // No config has been written yet in this test, so this is the case of the missing file.
  EXPECT_EQ(resolve("web").host, "web");
  fs::create_directories(home_.path() / ".ssh" / "config");  // a folder cannot be read as one
  auto target = resolve("web");
  EXPECT_EQ(target.host, "web");
  EXPECT_EQ(target.port, 22);
}

TEST(IpLiteral, OnlyPlainAddressTextsAreLiterals) {
  // A null second value means the text is no literal. Shortened, hexadecimal and zero-padded IPv4
  // forms are refused although some system parsers take them, and so are zone suffixes and
  // brackets, which means that brackets have to come off first.
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
      {"2001:0db8:0000::0005", "2001:db8::5"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"192.0.2", nullptr},
      {"0x7f.1", nullptr},
      {"192.0.2.01", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"localhost", nullptr},
  };
  for (const auto& [text, address] : cases) {
    auto literal = ip_literal(text);
    if (address == nullptr) {
      EXPECT_FALSE(literal) << text;
    } else {
      ASSERT_TRUE(literal) << text;
      // Compares the normal form, so 2001:0db8:0000::0005 comes back shortened as 2001:db8::5.
      EXPECT_EQ(literal->to_string(), address);
    }
  }
}

// The page checks a target before it starts a run; both read the same table and limit. The
// commands trim the target before they check it.
nlohmann::json core_checked_target(const nlohmann::json& input) {
  // A refusal leaves as the exception of the check; the true below only tells the shared table
  // that the text passed.
  check_target_text(trim_white_space(input.get<std::string>()));
  return true;
}

TEST(DiagTargetText, FollowsTheTableThePageShares) {
  test::expect_shared_cases("diagnosticsTarget", core_checked_target);
  // The limit is in bytes, and "a" takes one byte, so the repeat count equals the size. Text made
  // of spaces would not do, because it is trimmed before the check.
  test::expect_refused_just_past(test::shared_input_limit("diagnosticsTarget", "maxBytes"),
                                 core_checked_target,
                                 [](std::size_t count) { return test::repeated_text(count, "a"); });
}

}  // namespace
}  // namespace pel
