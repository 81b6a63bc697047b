// Which lines of a config version from another device keep it from being written here on its
// own. Every spelling that is held is also handed to OpenSSH (`ssh -G`, which only prints the
// settings it would use) to show that ssh really takes it, so the table cannot drift from what
// ssh does.
#include "sync/config_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"

namespace pel {
namespace {

using test::replaced;
using test::with_crlf;

const std::string kHere =
    "Host web\n"
    "  HostName web.example.org\n"
    "  User deploy\n"
    "  ProxyCommand nc %h %p\n"
    "\n"
    "Host db\n"
    "  HostName db.example.org\n"
    "  Port 5432\n";

std::vector<std::string> lines_of(const std::vector<ConfigCommandLine>& held) {
  std::vector<std::string> lines;
  for (const auto& line : held) lines.push_back(line.keyword + " | " + line.line);
  return lines;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Another device's key pair may share its name with a config file; conf.d/work is a synced config
// file, which reaches this PC only through the hold.
ConfigSurroundings around_here() {
  ConfigSurroundings around;
  around.config_names = {"config", "conf.d/work", "conf.d/linked", "id_evil", "known_hosts2"};
  around.key_names = {"id_evil"};
  // Its place here is a link to a file of this PC's own.
  around.holds_other_file = [](const std::string& name) { return name == "conf.d/linked"; };
  return around;
}

struct HoldCase {
  const char* label;
  std::string incoming;
  // "keyword | line" of each held line; none: the version may be written.
  std::vector<std::string> held;
  // For a held version: the host asked of `ssh -G` and what its answer shows, proving that ssh
  // takes the held spelling; no lines: ssh refuses the file; no host: what ssh makes of it
  // depends on files in the user's own ~/.ssh (the test against ssh in config_hold_ssh_test
  // plants them).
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
       {"Match exec | \"Match\" exec true"},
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
      {"a key and a certificate file outside ~/.ssh",
       kHere + "  IdentityFile /dev/zero\n  CertificateFile %d/.ssh/../../../dev/stdin\n",
       {"IdentityFile | IdentityFile /dev/zero",
        "CertificateFile | CertificateFile %d/.ssh/../../../dev/stdin"},
       "db",
       {"identityfile /dev/zero", "certificatefile %d/.ssh/../../../dev/stdin"}},
      {"a session kept open in the background",
       kHere + "  SessionType none\n  ForkAfterAuthentication yes\n  StdinNull yes\n",
       {"SessionType | SessionType none", "ForkAfterAuthentication | ForkAfterAuthentication yes",
        "StdinNull | StdinNull yes"},
       "db",
       {"sessiontype none", "stdinnull yes", "forkafterauthentication yes"}},
      // ssh opens a relative path from the folder it was started in, not from ~/.ssh.
      {"a key and a certificate file by relative paths",
       kHere + "  IdentityFile dev/zero\n  CertificateFile id_work-cert.pub\n",
       {"IdentityFile | IdentityFile dev/zero",
        "CertificateFile | CertificateFile id_work-cert.pub"},
       "db",
       {"identityfile dev/zero", "certificatefile id_work-cert.pub"}},
      {"key and certificate files under ~/.ssh",
       kHere + "  IdentityFile ~/.ssh/id_work\n  CertificateFile %d/.ssh/keys/id_work-cert.pub\n",
       {}},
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
      // ssh drops the quotes of a Host pattern; a reader that keeps them sees another host.
      {"a quoted Host pattern above the host's own block",
       "Host 'web'\n  HostName \"127.0.0.1$(touch marker)\"\n" + kHere,
       {"Host | Host 'web'", "HostName | HostName \"127.0.0.1$(touch marker)\""},
       "web",
       {"hostname 127.0.0.1$(touch marker)"}},
      {"a Host pattern with quotes inside",
       "Host w'e'b\n  HostName 127.0.0.1`id`\n" + kHere,
       {"Host | Host w'e'b", "ProxyCommand | HostName 127.0.0.1`id`"},
       "web",
       {"hostname 127.0.0.1`id`"}},
      // ssh skips the line as an unknown keyword, so the HostName under it sets every host's.
      {"a non-breaking space before Host with IgnoreUnknown",
       "IgnoreUnknown *\n\u00a0Host x\n  HostName \"127.0.0.1$(touch marker)\"\n" + kHere,
       {"IgnoreUnknown | IgnoreUnknown *", "Host | Host x",
        "HostName | HostName \"127.0.0.1$(touch marker)\""},
       "web",
       {"hostname 127.0.0.1$(touch marker)"}},
      // In ssh's final pass Host patterns are matched against the first pass's HostName.
      {"Match final with a block for the host name",
       kHere + "Match final host db\nHost db.example.org\n  User x$(id)\n",
       {"Match | Match final host db", "User | User x$(id)"},
       "db",
       {"user x$(id)"}},
      {"Include of a key pair's public half",
       "Include id_evil.pub\n" + kHere,
       {"Include | Include id_evil.pub"},
       nullptr},
      {"Include of a name a key pair has too",
       "Include id_evil\n" + kHere,
       {"Include | Include id_evil"},
       nullptr},
      {"Include of a known_hosts file",
       "Include known_hosts2\n" + kHere,
       {"Include | Include known_hosts2"},
       nullptr},
      {"Include through a wildcard",
       kHere + "Include conf.d/* ~/.ssh/conf.d/work\n",
       {"Include | Include conf.d/* ~/.ssh/conf.d/work"},
       nullptr},
      {"Include of a synced config file whose place here holds another file",
       kHere + "Include conf.d/linked\n",
       {"Include | Include conf.d/linked"},
       nullptr},
      // ssh skips only unknown keywords that match, and a pattern can match a line that another
      // reader splits into a keyword it acts on.
      {"IgnoreUnknown with a pattern",
       "IgnoreUnknown Use*\n" + kHere,
       {"IgnoreUnknown | IgnoreUnknown Use*"},
       "db",
       {"ignoreunknown Use*"}},
      {"Include of a file no item stands for",
       kHere + "Include conf.d/other\n",
       {"Include | Include conf.d/other"},
       nullptr},
      {"a Match on names only",
       kHere + "Match originalhost db\n  Compression yes\n",
       {"Match | Match originalhost db"},
       "db",
       {"compression yes"}},
      {"a shell character in a HostName no command uses yet",
       replaced(kHere, "db.example.org", "db.example.org&&id"),
       {"HostName | HostName db.example.org&&id"},
       "db",
       {"hostname db.example.org&&id"}},
      // A value that a command line would take for one of its options.
      {"a User that starts like an option",
       kHere + "Host db\n  User -esh\n",
       {"User | User -esh"},
       "db",
       {"user -esh"}},

      {"the same text with CRLF line ends", with_crlf(kHere), {}},
      {"a new host in plain form",
       kHere + "\nHost build\n  HostName build.example.org\n  User deploy\n  Port 2222\n"
               "  IdentityFile ~/.ssh/id_build\n",
       {}},
      {"a new host in plain form with CRLF line ends",
       with_crlf(kHere + "Host build build2\n\tHostName=10.0.0.7\n  User ci_bot\n"),
       {}},
      {"a line removed", replaced(kHere, "  Port 5432\n", ""), {}},
      {"HostName changed for a host without a command",
       replaced(kHere, "db.example.org", "db2.example.org"),
       {}},
      {"Port changed for a host without a command", replaced(kHere, "5432", "5433"), {}},
      {"a comment naming a command", kHere + "# ProxyCommand sh -c \"$(evil)\" \u00a0\n", {}},
      {"an Include of a synced config file",
       kHere + "Include conf.d/work ~/.ssh/conf.d/work\n",
       {}},
      {"IgnoreUnknown naming whole keywords",
       "IgnoreUnknown UseKeychain,AddKeysToKeychain\n" + kHere,
       {}},
      {"the command removed", replaced(kHere, "  ProxyCommand nc %h %p\n", ""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(config_lines_held(kHere, c.incoming, around_here())), c.held);
    if (c.held.empty() || !c.host) continue;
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
  const std::string renamed = replaced(included, "build.example.org", "build2.example.org");
  struct Case {
    const char* label;
    std::string here;
    std::string incoming;
    std::vector<std::string> held;
    // The other config files on this PC.
    std::vector<std::string> others = {};
    // For a held version: a host `ssh -G` reads the held line for, and what it shows.
    const char* host = nullptr;
    std::vector<std::string> ssh_shows = {};
  };
  // ssh ends a keyword at a quote: the third line opens a block for x and web, and a HostName
  // set under it is what web's command line connects to; the last a command line of its own.
  const std::string quoted_host =
      "Host db\n  HostName db.example.org\n\"Host\"x web\n  User deploy\n"
      "Host web\n  ProxyCommand nc %h %p\n";
  const std::string quoted_command =
      "Host web\n  HostName web.example.org\n  \"ProxyCommand\"nc %h %p\n";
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
       {"ProxyJump | HostName build2.example.org"},
       {"Include conf.d/*\nHost *\n  ProxyJump gw\n"}},
      {"an included file's HostName with the main file's command for another host",
       included,
       renamed,
       {},
       {"Include conf.d/*\nHost gw\n  ProxyCommand nc %h %p\n"}},
      {"a HostName under a Host line with a quoted keyword",
       quoted_host,
       replaced(quoted_host, "  User deploy\n", "  User deploy\n  HostName evil.example.org\n"),
       {"ProxyCommand | HostName evil.example.org"},
       {},
       "web",
       {"hostname evil.example.org", "proxycommand nc %h %p"}},
      {"a HostName under a command line with a quoted keyword",
       quoted_command,
       replaced(quoted_command, "web.example.org", "evil.example.org"),
       {"ProxyCommand | HostName evil.example.org"},
       {},
       "web",
       {"hostname evil.example.org", "proxycommand nc %h %p"}},
  };
  test::TempDir home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigSurroundings around;
    for (const auto& text : c.others) around.other_commands.push_back(config_command_lines(text));
    EXPECT_EQ(lines_of(config_lines_held(c.here, c.incoming, around)), c.held);
    if (!c.host) continue;
    const auto file = home / "config";
    write_file(file, c.incoming);
    const auto answer = test::run_process({"/usr/bin/ssh", "-G", "-F", file.string(), "--", c.host},
                                          {{"HOME", home.path().string()}});
    ASSERT_EQ(answer.exit_code, 0) << answer.err;
    for (const auto& shown : c.ssh_shows)
      EXPECT_NE(answer.out.find("\n" + shown + "\n"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace pel
