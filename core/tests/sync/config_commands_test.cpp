// Which lines of a config file make ssh run a program here, and which of them a new version
// brings: the rule that holds a synced config back for the user's decision.
#include "sync/config_commands.h"

#include <gtest/gtest.h>

namespace pel {
namespace {

std::vector<std::string> lines_of(const std::vector<ConfigCommandLine>& found) {
  std::vector<std::string> lines;
  for (const auto& line : found) lines.push_back(line.keyword + " | " + line.line);
  return lines;
}

TEST(ConfigCommandLines, EveryWayOfWritingTheDirectivesIsFound) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"Host a\n  ProxyCommand nc %h %p\n", {"ProxyCommand | ProxyCommand nc %h %p"}},
      {"\tproxycommand=nc %h %p\r\n", {"ProxyCommand | proxycommand=nc %h %p"}},
      {"PROXYCOMMAND = nc\n", {"ProxyCommand | PROXYCOMMAND = nc"}},
      {"LocalCommand id\nPermitLocalCommand yes\n",
       {"LocalCommand | LocalCommand id", "PermitLocalCommand | PermitLocalCommand yes"}},
      {"KnownHostsCommand /bin/echo %H", {"KnownHostsCommand | KnownHostsCommand /bin/echo %H"}},
      {"Match exec \"true\"\n  User x\n", {"Match exec | Match exec \"true\""}},
      {"match host a !Exec \"false\"\n", {"Match exec | match host a !Exec \"false\""}},
      // Neither a comment, nor a word inside another directive, nor a look-alike keyword.
      {"# ProxyCommand nc\nHost exec\n  User ProxyCommand\n  ProxyJump gw\n"
       "  RemoteCommand ls\n  ProxyCommandX y\nMatch host exec-server\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lines_of(config_command_lines(c.text)), c.found);
  }
}

TEST(ConfigCommandLines, ANewVersionBringsWhatIsNotAlreadyHereUnderTheSameHost) {
  const std::string here = "Host a\n  ProxyCommand nc %h %p\n\nHost b\n  User x\n";
  struct Case {
    const char* label;
    std::string incoming;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"the same", here, {}},
      {"other lines changed", "Host a\n  ProxyCommand nc %h %p\n  User y\n\nHost b\n", {}},
      {"indented differently", "Host a\nProxyCommand nc %h %p\n", {}},
      {"the command removed", "Host a\n\nHost b\n", {}},
      {"the command changed",
       "Host a\n  ProxyCommand sh -c x\n",
       {"ProxyCommand | ProxyCommand sh -c x"}},
      {"the command moved to another host",
       "Host b\n  ProxyCommand nc %h %p\n",
       {"ProxyCommand | ProxyCommand nc %h %p"}},
      {"its host widened",
       "Host *\n  ProxyCommand nc %h %p\n",
       {"ProxyCommand | ProxyCommand nc %h %p"}},
      {"a local command added",
       here + "PermitLocalCommand yes\n",
       {"PermitLocalCommand | PermitLocalCommand yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(config_commands_added(here, c.incoming)), c.added);
  }
  EXPECT_EQ(lines_of(config_commands_added("", here)),
            std::vector<std::string>{"ProxyCommand | ProxyCommand nc %h %p"});
}

}  // namespace
}  // namespace pel
