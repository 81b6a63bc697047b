#include <gtest/gtest.h>

#include "ssh/config/ssh_config.h"
#include "util/app_error.h"

namespace pel {
namespace {

using Arguments = std::vector<std::string>;

TEST(ConfigTokens, SplitsKeywordAndArguments) {
  struct Case {
    const char* line;
    const char* keyword;
    Arguments arguments;
  };
  const Case cases[] = {
      {"Host=web", "host", {"web"}},
      {"Port = 2222", "port", {"2222"}},
      {"HostName==x", "hostname", {"=x"}},
      {"  HOSTNAME\texample.org  ", "hostname", {"example.org"}},
      {"ProxyCommand ssh -W %h:%p jump", "proxycommand", {"ssh", "-W", "%h:%p", "jump"}},
      {"IdentityFile \"/a b/key\"", "identityfile", {"/a b/key"}},
      {"User \"\"", "user", {""}},
      {"User a\"\"b", "user", {"ab"}},
      {"IdentityFile C:\\keys\\id", "identityfile", {"C:\\keys\\id"}},
      {"Host web # old", "host", {"web", "#", "old"}},
      {"User \"open quote runs on", "user", {"open quote runs on"}},
      {"Port", "port", {}},
      // Non-ASCII letters are kept as they are; U+3000 (ideographic space) separates.
      {"HOSTNAMÉ x\xE3\x80\x80y", "hostnamÉ", {"x", "y"}},
      {"Host web\r", "host", {"web"}},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize_config_line(c.line);
    ASSERT_TRUE(tokens) << c.line;
    EXPECT_EQ(tokens->first, c.keyword) << c.line;
    EXPECT_EQ(tokens->second, c.arguments) << c.line;
  }
}

TEST(ConfigTokens, BlankAndCommentLinesHaveNoKeyword) {
  for (const char* line : {"", "   ", "\t\r", "# comment", "   #Host x", "\xC2\xA0#x"}) {
    EXPECT_FALSE(tokenize_config_line(line)) << '"' << line << '"';
  }
}

TEST(ConfigTokens, HostPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"web", "WEB", true},
      {"we?", "web", true},
      {"we?", "we", false},
      {"w*b", "wb", true},
      {"w*b", "wxxxbxb", true},
      {"w*b", "wxxxbx", false},
      {"*.example.org", "a.example.org", true},
      {"*.example.org", "example.org", false},
      {"web", "webs", false},
      {"[ab]", "a", false},
      // One character is one code point, not one byte.
      {"h?st", "h\xC3\xA9st", true},
      // Only ASCII letters fold.
      {"\xC3\x89", "\xC3\xA9", false},
      {"a*b*c*d", "axxbyyczzd", true},
      {"a*b*c*d", "axxbyyczz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(ConfigTokens, TildeExpansion) {
  struct Case {
    const char* text;
    const char* home;
    const char* expanded;
  };
  const Case cases[] = {
      {"", "/home/u", ""},
      {"~", "/home/u", "/home/u"},
      {"~/.ssh/id", "/home/u/", "/home/u/.ssh/id"},
      {"~\\.ssh\\id", "C:\\Users\\u1\\", "C:\\Users\\u1/.ssh\\id"},
      {"~/x", "C:\\Users\\u1", "C:\\Users\\u1/x"},
      {"~bob/x", "/home/u", "~bob/x"},
      {"/abs/~/x", "/home/u", "/abs/~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tilde(c.text, c.home), c.expanded) << c.text;
}

TEST(ConfigTokens, HomeFolderComesFromThePlaces) {
  Places places;
  places.home = "/srv/someone";
  EXPECT_EQ(home_folder(places), std::filesystem::path("/srv/someone"));
  EXPECT_EQ(ssh_config_path(home_folder(places)),
            std::filesystem::path("/srv/someone/.ssh/config"));

  places.home.reset();
  try {
    home_folder(places);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "home folder: neither HOME nor the password database names one");
  }
}

}  // namespace
}  // namespace pel
