#include <gtest/gtest.h>

#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"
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

// ssh reads a file as configuration when each line is blank, a comment or a keyword with its
// arguments; any other line stops it. Each text is also put to ssh -G (as the config reader
// hands it over: ssh itself keeps a byte-order mark), which must agree, so that the table holds
// no config ssh refuses and no file it would read.
TEST(ConfigTokens, AFileIsConfigOnlyWhenSshReadsEveryLineOfIt) {
  const struct {
    const char* label;
    std::string text;
    bool config;
  } cases[] = {
      {"settings, comments and blank lines",
       "# team hosts\n\nHost web\n  HostName 10.0.0.5\n\t# indented note\n \t\n  Port 2222\n",
       true},
      {"= forms", "Host=web\nPort = 2222\nUser= deploy\nHostName =web.example.org\n", true},
      {"quoted keywords and arguments",
       "\"Host\" web\n\"User\" \"deploy\"\nIdentityFile \"~/a b\"\n", true},
      {"a trailing comment", "Host web # the old one\n  User deploy\n", true},
      {"CR LF line ends", "Host web\r\n  User deploy\r\n\r\n# note\r\n", true},
      {"a byte-order mark", "\xEF\xBB\xBFHost web\n  User deploy\n", true},
      {"a comment quoting armour", "# -----BEGIN RSA PRIVATE KEY-----\nHost web\n  User x\n", true},
      {"no line end at the end", "Host web\n  User deploy", true},
      {"an empty file", "", true},
      {"an armour line", "Host web\n-----BEGIN CERTIFICATE-----\n", false},
      {"a base64 line", "Host web\nMIIBszCCAVmgAwIBAgIUMK0wEAYHKoZIzj0CAQYFK4EEACIDYgAE\n", false},
      {"a base64 line with + and /", "AAAAC3NzaC1lZDI1NTE5AAAAIGx+/Bq3\nHost web\n", false},
      {"a PuTTY key's header", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", false},
      {"a public key line", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGx user@host\n", false},
      {"a keyword without its argument", "Host web\n  ForwardAgent\n", false},
      {"a keyword with other characters", "Host web\n  Host-Name web.example.org\n", false},
      {"a quote left open", "Host web\n  User \"deploy\n", false},
      {"control characters", "Host web\n\x01\x02\x03 x\n", false},
  };
  test::TempDir home;
  const auto file = home.path() / "config";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto text = normalize_newlines(c.text);
    EXPECT_EQ(reads_as_ssh_config(text), c.config);
    test::write_text(file, text);
    const auto ssh = test::run_process({"/usr/bin/ssh", "-G", "-F", file.string(), "web"},
                                       {{"HOME", home.path().string()}});
    EXPECT_EQ(ssh.exit_code == 0, c.config) << ssh.err;
  }
  // Lines ssh reads that other readers split otherwise: not taken for config, for the user to
  // decide.
  for (const std::string text : {"=Host web\n", "IgnoreUnknown *\n\u00a0Host web\n"}) {
    EXPECT_FALSE(reads_as_ssh_config(text)) << text;
    test::write_text(file, text);
    EXPECT_EQ(test::run_process({"/usr/bin/ssh", "-G", "-F", file.string(), "web"}).exit_code, 0)
        << text;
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
