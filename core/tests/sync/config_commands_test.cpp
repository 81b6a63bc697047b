// Which lines of a config version from another device keep it from being written here on its
// own. Every spelling that is held is also handed to OpenSSH (`ssh -G`, which only prints the
// settings it would use) to show that ssh really takes it, so the table cannot drift from what
// ssh does.
#include "sync/config_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

const std::string kHere =
    "Host web\n"
    "  HostName web.example.org\n"
    "  User deploy\n"
    "  ProxyCommand nc %h %p\n"
    "\n"
    "Host db\n"
    "  HostName db.example.org\n"
    "  Port 5432\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::vector<std::string> lines_of(const std::vector<ConfigCommandLine>& held) {
  std::vector<std::string> lines;
  for (const auto& line : held) lines.push_back(line.keyword + " | " + line.line);
  return lines;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct HoldCase {
  const char* label;
  std::string incoming;
  // "keyword | line" of each held line; none: the version may be written.
  std::vector<std::string> held;
  // For a held version: the host asked of `ssh -G` and what its answer shows, proving that ssh
  // takes the held spelling; no lines: ssh refuses the file.
  const char* host = "db";
  std::vector<std::string> ssh_shows = {};
};

TEST(ConfigHold, WhatSshWouldRunOrLoadWaitsAndOrdinaryEditsPass) {
  test::TempDir home;
  const auto outside = home / "elsewhere";
  write_file(outside, "ProxyCommand echo included\n");
  // A command named like a Match criterion, found through PATH.
  const auto all = home / "all";
  write_file(all, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(all, std::filesystem::perms::owner_all);

  const HoldCase cases[] = {
      {"a quoted keyword",
       kHere + "  \"ProxyCommand\" echo quoted %h\n",
       {"ProxyCommand | \"ProxyCommand\" echo quoted %h"},
       "db",
       {"proxycommand echo quoted %h"}},
      {"a carriage return as the separator",
       kHere + "  ProxyCommand\recho cr\n",
       {"ProxyCommand | ProxyCommand\recho cr"},
       "db",
       {"proxycommand echo cr"}},
      {"a quoted Match keyword",
       kHere + "\"Match\" exec true\n  User matched\n",
       {"Match | \"Match\" exec true"},
       "db",
       {"user matched"}},
      {"a quoted exec criterion",
       kHere + "Match \"exec\" \"true\"\n  User matched\n",
       {"Match exec | Match \"exec\" \"true\""},
       "db",
       {"user matched"}},
      {"exec behind an equals sign inside a host value",
       kHere + "Match originalhost db=exec=true\n  User matched\n",
       {"Match exec | Match originalhost db=exec=true"},
       "db",
       {"user matched"}},
      // ssh reads "db,x<NBSP>user" as one host list and runs `all`; the reader splits there.
      {"exec shifted by a white space only the reader splits at",
       kHere + "Match originalhost db,x\u00a0user exec all\n  User matched\n",
       {"Match exec | Match originalhost db,x\u00a0user exec all"},
       "db",
       {"user matched"}},
      {"code loaded into ssh",
       kHere + "  PKCS11Provider /usr/lib/p11.so\n  SecurityKeyProvider=/usr/lib/sk.so\n",
       {"PKCS11Provider | PKCS11Provider /usr/lib/p11.so",
        "SecurityKeyProvider | SecurityKeyProvider=/usr/lib/sk.so"},
       "db",
       {"pkcs11provider /usr/lib/p11.so", "securitykeyprovider /usr/lib/sk.so"}},
      {"a command on every server logged into",
       kHere + "Host *\n  RemoteCommand echo hi\n",
       {"RemoteCommand | RemoteCommand echo hi"},
       "db",
       {"remotecommand echo hi"}},
      {"host keys unchecked and the agent handed over",
       kHere + "  StrictHostKeyChecking no\n  ForwardAgent yes\n",
       {"StrictHostKeyChecking | StrictHostKeyChecking no", "ForwardAgent | ForwardAgent yes"},
       "db",
       {"stricthostkeychecking false", "forwardagent yes"}},
      {"an Include of a file outside ~/.ssh",
       kHere + "  Include " + outside.string() + "\n",
       {"Include | Include " + outside.string()},
       "db",
       {"proxycommand echo included"}},
      {"the unchanged command widened to every host",
       replaced(kHere, "Host web\n", "Host *\n"),
       {"ProxyCommand | ProxyCommand nc %h %p"},
       "db",
       {"proxycommand nc %h %p"}},
      {"HostName changed under an unchanged command that expands %h",
       replaced(kHere, "web.example.org", "web.example.org;id"),
       {"ProxyCommand | HostName web.example.org;id"},
       "web",
       {"hostname web.example.org;id", "proxycommand nc %h %p"}},
      {"Port set for the host behind a command that expands %p",
       replaced(kHere, "  User deploy\n", "  User deploy\n  Port 2222\n"),
       {"ProxyCommand | Port 2222"},
       "web",
       {"port 2222", "proxycommand nc %h %p"}},
      {"a line ssh cannot read",
       kHere + "  User \"unclosed\n",
       {"User | User \"unclosed"},
       "db",
       {}},
      {"a carriage return inside a safe line",
       kHere + "  Compression yes\rProxyCommand echo x\n",
       {"Compression | Compression yes\rProxyCommand echo x"},
       "db",
       {}},

      {"the same text with CRLF line ends", with_crlf(kHere), {}},
      {"HostName changed for a host without a command",
       replaced(kHere, "db.example.org", "db2.example.org"),
       {}},
      {"Port changed for a host without a command", replaced(kHere, "5432", "5433"), {}},
      {"a comment naming a command", kHere + "# ProxyCommand sh -c evil\n", {}},
      {"an Include inside ~/.ssh", kHere + "Include conf.d/* ~/.ssh/work\n", {}},
      {"a Match on names only", kHere + "Match host db user deploy\n  Compression yes\n", {}},
      {"the command removed", replaced(kHere, "  ProxyCommand nc %h %p\n", ""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(config_lines_held(kHere, c.incoming)), c.held);
    if (c.held.empty()) continue;
    const auto file = home / "config";
    write_file(file, c.incoming);
    const auto answer = test::run_process(
        {"/usr/bin/ssh", "-G", "-F", file.string(), "--", c.host},
        {{"HOME", home.path().string()}, {"PATH", home.path().string() + ":/usr/bin:/bin"}});
    if (c.ssh_shows.empty()) {
      EXPECT_NE(answer.exit_code, 0) << answer.out;
      continue;
    }
    ASSERT_EQ(answer.exit_code, 0) << answer.err;
    for (const auto& shown : c.ssh_shows)
      EXPECT_NE(answer.out.find("\n" + shown + "\n"), std::string::npos) << shown;
  }
}

TEST(ConfigHold, AVersionIsComparedWithWhatThisPcHasInOrder) {
  const std::string two = replaced(kHere, "  ProxyCommand nc %h %p\n",
                                   "  ProxyCommand none\n  ProxyCommand nc %h %p\n");
  const std::string included = "Host build\n  HostName build.example.org\n";
  const std::string renamed = replaced(included, "build.example.org", "build.example.org;id");
  struct Case {
    const char* label;
    std::string here;
    std::string incoming;
    std::vector<std::string> held;
    // The other config files on this PC.
    std::vector<std::string> others = {};
  };
  const Case cases[] = {
      {"a new file with a command", "", kHere, {"ProxyCommand | ProxyCommand nc %h %p"}},
      {"reindented", kHere, replaced(kHere, "  ProxyCommand", "\tProxyCommand"), {}},
      {"requoted, which the shell would see",
       kHere,
       replaced(kHere, "nc %h %p", "\"nc\" %h %p"),
       {"ProxyCommand | ProxyCommand \"nc\" %h %p"}},
      // The first value wins: swapping two kept command lines changes which one runs.
      {"two commands of one host swapped",
       two,
       replaced(two, "none\n  ProxyCommand nc %h %p", "nc %h %p\n  ProxyCommand none"),
       {"ProxyCommand | ProxyCommand none"}},
      {"an included file's HostName under a command of the main file",
       included,
       renamed,
       {"ProxyJump | HostName build.example.org;id"},
       {"Include conf.d/*\nHost *\n  ProxyJump gw\n"}},
      {"an included file's HostName with the main file's command for another host",
       included,
       renamed,
       {},
       {"Include conf.d/*\nHost gw\n  ProxyCommand nc %h %p\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(config_lines_held(c.here, c.incoming, c.others)), c.held);
  }
}

}  // namespace
}  // namespace pel
